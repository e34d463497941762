# The reader of a print server's answer about a queue: papers, margins, resolutions, colour,
# copies and state taken from a Get-Printer-Attributes response.
marlo_fuzz_target(cupsqueue SOURCES ${root}/src/platform/graphics/CupsConnection.cpp LIBS cups)

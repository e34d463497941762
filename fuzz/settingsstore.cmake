# The settings store over its machine, user and version files, over the instrumented engine
# library of engine.cmake.
marlo_fuzz_target(settingsstore LIBS fuzz_engine)

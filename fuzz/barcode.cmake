# The barcode encoder library over libzint, with arbitrary parameter blocks and data.
file(GLOB barcode_srcs CONFIGURE_DEPENDS ${root}/src/components/barcode/*.cpp)
marlo_fuzz_target(barcode SOURCES ${barcode_srcs} ${root}/src/platform/system/GlobalMemory.cpp LIBS zint)

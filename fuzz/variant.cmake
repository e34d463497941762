# Value conversions: texts from label files and clients to numbers, currency and dates, and
# doubles to currency and whole numbers.
file(GLOB automation_srcs CONFIGURE_DEPENDS ${root}/src/platform/automation/*.cpp)
file(GLOB system_srcs CONFIGURE_DEPENDS ${root}/src/platform/system/*.cpp)
marlo_fuzz_target(variant SOURCES ${automation_srcs} ${system_srcs} ${foundation_srcs} LIBS ${CMAKE_DL_LIBS})

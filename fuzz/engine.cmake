# The engine's readers of label-file streams: every engine and component source (and the platform
# layers under them) in one instrumented library, shared by the targets over the "Variables" and
# "Objects" streams.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui PrintSupport DBus)
file(GLOB_RECURSE fuzz_engine_srcs CONFIGURE_DEPENDS
  ${root}/src/platform/*.cpp ${root}/src/components/*.cpp ${root}/src/core/*.cpp ${root}/src/document/*.cpp
  ${root}/src/variables/*.cpp ${root}/src/drawing/*.cpp ${root}/src/printing/*.cpp ${root}/src/automation/*.cpp)
add_library(fuzz_engine STATIC ${fuzz_engine_srcs})
target_include_directories(fuzz_engine PUBLIC ${root}/src)
target_precompile_headers(fuzz_engine PRIVATE ${root}/cmake/pch.h)
target_compile_options(fuzz_engine PRIVATE -g -O1 -fno-omit-frame-pointer
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
target_link_libraries(fuzz_engine PUBLIC Qt6::Core Qt6::Gui Qt6::PrintSupport Qt6::DBus cups fontconfig odbc zint z ${CMAKE_DL_LIBS})

marlo_fuzz_target(objects LIBS fuzz_engine)
marlo_fuzz_target(variables LIBS fuzz_engine)

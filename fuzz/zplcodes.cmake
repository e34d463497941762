# The ZPL driver's barcodes: a selection record and data the engine hands over (label data from
# outside), measured, checked and written; compiled on its own (it needs nothing of the engine but
# its encoder, libzint, which gives PDF417 its shape).
add_executable(fuzz_zplcodes fuzz_zplcodes.cpp ${root}/drivers/zpl/ZplCodes.cpp)
target_include_directories(fuzz_zplcodes PRIVATE ${root}/include ${root}/drivers/zpl)
target_compile_options(fuzz_zplcodes PRIVATE ${fuzz_flags} -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_zplcodes PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_zplcodes PRIVATE zint)

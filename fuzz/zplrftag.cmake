# The ZPL driver's stored form of an RFID tag object (the bytes a label keeps in "RfTagObject"):
# the driver's own reader, compiled on its own (it needs nothing of the engine).
add_executable(fuzz_zplrftag fuzz_zplrftag.cpp ${root}/drivers/zpl/ZplRfid.cpp)
target_include_directories(fuzz_zplrftag PRIVATE ${root}/include ${root}/drivers/zpl)
target_compile_options(fuzz_zplrftag PRIVATE ${fuzz_flags} -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_zplrftag PRIVATE -fsanitize=fuzzer,address,undefined)

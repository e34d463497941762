# Text files of unknown encoding (the merge layer's text reader, query files, the engine's text
# file class), over the instrumented engine library of engine.cmake.
marlo_fuzz_target(textfiles LIBS fuzz_engine)

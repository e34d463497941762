# Whole label files opened from disk, saved and opened again, over the instrumented engine library
# of engine.cmake.
marlo_fuzz_target(labelfile LIBS fuzz_engine)

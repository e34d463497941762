# Value files of form and counted variables and accumulator files, over the instrumented engine
# library of engine.cmake.
marlo_fuzz_target(valuefiles LIBS fuzz_engine)

# Files of the shared folder (shared counters, form values, free values, pick lists), over the
# instrumented engine library of engine.cmake.
marlo_fuzz_target(sharedvalues LIBS fuzz_engine)

# The "Database" stream of label files with the older merge source objects, over the instrumented
# engine library of engine.cmake.
marlo_fuzz_target(database LIBS fuzz_engine)

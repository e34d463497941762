# The storage object's reader of the device definition file (text and compound-file forms), over
# the instrumented engine library of engine.cmake.
marlo_fuzz_target(devicedefs LIBS fuzz_engine)

# The printer record of label files: the "Printer" stream and its text form, over the
# instrumented engine library of engine.cmake.
marlo_fuzz_target(printerrecord LIBS fuzz_engine)

# Label text forms (INI) imported, saved as label files and opened again, over the instrumented
# engine library of engine.cmake.
marlo_fuzz_target(textlabel LIBS fuzz_engine)

# The product's settings files read from disk (string table, stock files, user rights, printer and
# device lists, registry file stand-in, raw private profiles), over the instrumented engine library
# of engine.cmake.
marlo_fuzz_target(settingsfiles LIBS fuzz_engine)

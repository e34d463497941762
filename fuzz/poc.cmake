# Print output description files (".poc"): their keys, substitution rules and command lines, over
# the instrumented engine library of engine.cmake. Commands are split and filled in, never run.
marlo_fuzz_target(poc LIBS fuzz_engine)

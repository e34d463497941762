# The engine's readers of label-file streams: the targets over the "Variables" and "Objects"
# streams, over every engine and component source (and the platform layers under them).
marlo_fuzz_target(objects LIBS fuzz_engine)
marlo_fuzz_target(variables LIBS fuzz_engine)

# Picture files loaded by the image object through the picture server, over the instrumented
# engine library of engine.cmake (Qt's image plugins are the system's, not instrumented).
marlo_fuzz_target(imagefile LIBS fuzz_engine)

# The RFID tag definitions of older labels (the tag record after the stock, the block list of the
# stream "RFTagData" and of the text form's sections), over the instrumented engine library of
# engine.cmake.
marlo_fuzz_target(rftag LIBS fuzz_engine)

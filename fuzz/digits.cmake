# Counter digit arithmetic: any texts, any alphabet (custom sets with any characters).
marlo_fuzz_target(digits SOURCES ${root}/src/variables/CDigitNumber.cpp ${foundation_srcs})

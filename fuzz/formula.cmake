# The formula library's parser and evaluator, with the system layer it reads separators through.
file(GLOB formula_srcs CONFIGURE_DEPENDS ${root}/src/components/formula/*.cpp)
file(GLOB system_srcs CONFIGURE_DEPENDS ${root}/src/platform/system/*.cpp)
marlo_fuzz_target(formula SOURCES ${formula_srcs} ${system_srcs} ${foundation_srcs} LIBS ${CMAKE_DL_LIBS})

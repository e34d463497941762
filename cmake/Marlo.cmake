# Helpers that keep the per-folder libraries and the test programs uniform.
set(MARLO_PCH ${CMAKE_SOURCE_DIR}/cmake/pch.h)
set(MARLO_TEST_PCH ${CMAKE_SOURCE_DIR}/cmake/test_pch.h)

# marlo_unity(<target>): a test program's sources are compiled eight to a file. Most of a test
# file's compile time goes to the headers it shares with its neighbours, so this halves the time
# to build the tests. Names private to a test file (anonymous namespaces, statics) must therefore
# differ from those of the other files of its folder. The product's libraries are compiled file by
# file: there a helper of one file could quietly take the calls of another's helper of the same
# name, a fault no test need show. MARLO_UNITY=OFF compiles the tests file by file too.
option(MARLO_UNITY "Compile the test programs eight sources to a file" ON)
function(marlo_unity target)
  if(MARLO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A test fixture in an anonymous namespace is used by the tests of its own file only; GCC
    # warns about it when the files are compiled together, as if they were headers.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# marlo_library(<target> <folder> [DEPS ...] [EXCLUDE <subfolder>...]): a static library of
# every .cpp in <folder>, but those of the excluded subfolders (libraries of their own).
function(marlo_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES_FROM;EXCLUDE" ${ARGN})
  set(srcs)
  foreach(dir ${folder} ${ARG_SOURCES_FROM})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND srcs ${s})
  endforeach()
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    # a folder not yet populated still gives a linkable library
    set(srcs ${CMAKE_BINARY_DIR}/marlo_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_precompile_headers(${target} PRIVATE ${MARLO_PCH})
endfunction()

# marlo_test(<target> <folder> [DEPS ...] [PCH <header>]): one GoogleTest program of every .cpp in
# <folder>, its files compiled with <header> precompiled (the tests' common one when not given).
function(marlo_test target folder)
  cmake_parse_arguments(ARG "" "PCH" "DEPS" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH ${MARLO_TEST_PCH})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  marlo_unity(${target})
  # The test code itself needs little optimisation (the code it tests keeps its own), and -O1
  # compiles the large test functions in three quarters of the time -O2 takes.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  target_compile_definitions(${target} PRIVATE
    MARLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MARLO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
include(GoogleTest)

# Build helpers shared by every layer.

set(KVX_WARNINGS -Wall -Wextra -Wshadow)
option(KVX_WERROR "Treat compiler warnings as errors (the test configuration does)" OFF)
if(KVX_WERROR)
  list(APPEND KVX_WARNINGS -Werror)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A unity unit includes its .cpp files, so the compiler takes a type of an
  # anonymous namespace used by another type as a header's: the warning says
  # nothing about the code in that build.
  list(APPEND KVX_WARNINGS -Wno-subobject-linkage)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports overlapping copies of 2^63 bytes inside std::string's own
  # assignment and replace, where its inlining loses the string's size
  # checks: a false report of that compiler version about the library.
  list(APPEND KVX_WARNINGS -Wno-restrict)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The test build is clang's (test.sh). These two have no counterpart in
  # g++'s -Wall -Wextra, and the code uses both on purpose: hiding overloads
  # of the system's virtual methods, and record layouts that keep fields.
  list(APPEND KVX_WARNINGS -Wno-overloaded-virtual -Wno-unused-private-field)
endif()

if(KVX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# KVX_FUZZ: the libraries the fuzzers link report their coverage to them;
# fuzz/CMakeLists.txt instruments exactly those (kvx_fuzz_coverage).

# kvx_layer(<target> DEPS <libs...>)
# One static library of every .cpp in the calling folder and its sub-folders.
# Includes are rooted at the source tree: #include "engine/foundation/X.h".
function(kvx_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps)
    # A layer that has only headers so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KVX_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# kvx_test_suite(<name> LABEL <label> DEPS <libs...> [OWN_MAIN] [ENV <VAR=value>...]
#                [DIRS <folders...>] [ALONE <suites...>] [CHILDREN <suites...>] [BELOW_ENGINE])
# One GoogleTest executable of every .cpp in the calling folder (and in the
# folders named by DIRS, so one link serves several mirrored trees). When
# ctest starts, cmake/GTestChunks.cmake lists its cases and registers them in
# runs of at most KVX_TEST_CHUNK cases of one suite, each run a CTest test of
# its own, so that ctest runs them in parallel without starting a sanitized
# program per case. Suites named by ALONE keep a process per case. Suites
# named by CHILDREN are the halves that a case of another suite runs in a
# child process (as another user): they are no tests of their own, where
# they would only skip and count as passed.
# OWN_MAIN: the suite brings its own main() (the Qt suites create the application);
# the others run tests/support/TestMain.cpp.
# BELOW_ENGINE: the suite's libraries lie under the engine's file layer.
set(KVX_TEST_CHUNK 8 CACHE STRING "Test cases of one suite that share one test process")
include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)
set(KVX_TEST_CODE_FLAGS "" CACHE STRING "Extra compile options of the test programs' own code (test.sh: -O0)")
function(kvx_test_suite name)
  cmake_parse_arguments(ARG "OWN_MAIN;BELOW_ENGINE" "LABEL" "DEPS;ENV;DIRS;ALONE;CHILDREN" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE more CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  # Every test program over the engine leaves the disk syncs to the tests
  # of what reaches the disk (tests/support/TestDiskSyncs.cpp).
  if(NOT ARG_BELOW_ENGINE)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/support/TestDiskSyncs.cpp)
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${KVX_WARNINGS} ${KVX_TEST_CODE_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kvx_testsupport GTest::gtest GTest::gmock)
  # The suite's main() gives the program a temporary folder of its own
  # (tests/support/TestMain.cpp).
  if(NOT ARG_OWN_MAIN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  # GoogleTest's headers are the bulk of every test unit: compile them once.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)

  # Listed when ctest starts, never during the build, so the build never runs
  # a sanitized test program.
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  list(JOIN ARG_ENV "|" env)
  list(JOIN ARG_ALONE "|" alone)
  list(JOIN ARG_CHILDREN "|" children)
  list(JOIN KVX_TEST_COSTS "|" costs)
  file(GENERATE OUTPUT ${include} CONTENT
"file(MAKE_DIRECTORY [=[${CMAKE_BINARY_DIR}/test-cwd]=])
if(NOT EXISTS [=[${listed}]=] OR [=[$<TARGET_FILE:${name}>]=] IS_NEWER_THAN [=[${listed}]=]
   OR [=[${include}]=] IS_NEWER_THAN [=[${listed}]=])
  execute_process(COMMAND [=[${CMAKE_COMMAND}]=] [=[-DEXE=$<TARGET_FILE:${name}>]=] [=[-DOUT=${listed}]=]
                  [=[-DLABEL=${ARG_LABEL}]=] [=[-DENV=${env}]=] [=[-DALONE=${alone}]=] [=[-DCHILDREN=${children}]=] [=[-DCOSTS=${costs}]=]
                  [=[-DCHUNK=${KVX_TEST_CHUNK}]=] -DTIMEOUT=600 [=[-DWORKDIR=${CMAKE_BINARY_DIR}/test-cwd]=] -P [=[${PROJECT_SOURCE_DIR}/cmake/GTestChunks.cmake]=])
endif()
include([=[${listed}]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# Run by ctest when it starts (see kvx_test_suite in KVX.cmake): lists the
# cases of one GoogleTest executable and registers them as CTest tests, a
# test for each run of at most CHUNK cases of one suite.
#
# A sanitized test program takes about half a second to start and to check
# its leaks at exit; with a process per case that was a third of the suite's
# time on two cores. Cases of one suite share their fixture's code and set
# up their own state, so a few of them run in one process; a suite named in
# ALONE (one that must not share its process) keeps a process per case.
# A suite named in CHILDREN is the half of a case that runs it in a child
# process (as another user); it is no test of its own: alone it could only
# skip, and ctest would count that as passed.
#
# Every test starts in WORKDIR, one empty folder that test.sh checks after
# the run: a test writes only into its own temporary folder, and a file
# that turns up there was written through a relative path.
#
# A run in which every case skipped ran nothing and is reported as skipped,
# not passed: each run is started with --kvx_skipped_exit_code=77, the code
# its main() then ends with (tests/support/SkippedRun.h), and ctest is told
# SKIP_RETURN_CODE 77.
#
# A suite named in COSTS (Suite=seconds, cmake/TestCosts.cmake) gives its
# runs that COST, so that ctest starts the long ones first.
#
# Input (-D): EXE, OUT (the file to write), LABEL, ENV (entries joined by
# "|"), CHUNK, ALONE and CHILDREN (suite names joined by "|"), COSTS (joined by "|"),
# TIMEOUT, WORKDIR.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc
                TIMEOUT 120)
if(NOT rc EQUAL 0)
  # A program that cannot list its cases is one failing test, not none.
  file(WRITE "${OUT}" "add_test([=[${LABEL}.ListingFailed]=] \"${EXE}\" --gtest_list_tests)\n"
                      "set_tests_properties([=[${LABEL}.ListingFailed]=] PROPERTIES LABELS ${LABEL})\n")
  return()
endif()

file(MAKE_DIRECTORY "${WORKDIR}")
string(REPLACE "|" ";" alone "${ALONE}")
string(REPLACE "|" ";" children "${CHILDREN}")
string(REPLACE "|" ";" environment "${ENV}")
string(REPLACE "|" ";" costs "${COSTS}")
foreach(entry IN LISTS costs)
  if(entry MATCHES "^(.+)=([0-9]+)$")
    set("cost_${CMAKE_MATCH_1}" ${CMAKE_MATCH_2})
  endif()
endforeach()
# Parameter comments may hold anything, semicolons included: cut them first.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(skipped_exit_code 77)
set(script "")
set(suite "")
set(cases "")

# Writes the tests of one suite: its cases in runs of at most CHUNK.
macro(kvx_flush_suite)
  if(suite IN_LIST children)
    set(cases "")
  endif()
  if(suite AND cases)
    list(LENGTH cases count)
    set(size ${CHUNK})
    if(suite IN_LIST alone)
      set(size 1)
    endif()
    set(cost "${cost_${suite}}")
    set(part 0)
    set(run "")
    set(index 0)
    foreach(c IN LISTS cases)
      list(APPEND run "${suite}.${c}")
      math(EXPR index "${index} + 1")
      list(LENGTH run n)
      if(n EQUAL size OR index EQUAL count)
        math(EXPR part "${part} + 1")
        if(size EQUAL 1)
          set(name "${suite}.${c}")
        elseif(count LESS_EQUAL size)
          set(name "${suite}")
        else()
          set(name "${suite}#${part}")
        endif()
        if(count LESS_EQUAL size AND NOT size EQUAL 1)
          set(filter "${suite}.*")
        else()
          list(JOIN run ":" filter)
        endif()
        string(APPEND script "add_test([=[${name}]=] \"${EXE}\" [=[--gtest_filter=${filter}]=]"
                             " --kvx_skipped_exit_code=${skipped_exit_code})\n")
        string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
                             " WORKING_DIRECTORY [=[${WORKDIR}]=] SKIP_RETURN_CODE ${skipped_exit_code}")
        if(environment)
          string(APPEND script " ENVIRONMENT [=[${environment}]=]")
        endif()
        if(cost)
          string(APPEND script " COST ${cost}")
        endif()
        string(APPEND script ")\n")
        set(run "")
      endif()
    endforeach()
  endif()
  set(cases "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    kvx_flush_suite()
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(c "${CMAKE_MATCH_1}")
    if(NOT c MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      list(APPEND cases "${c}")
    endif()
  endif()
endforeach()
kvx_flush_suite()

file(WRITE "${OUT}" "${script}")

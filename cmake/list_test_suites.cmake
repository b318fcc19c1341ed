# Run by the POST_BUILD step of tandrel_test_suites: writes a CTest script with the tests of the
# GoogleTest suites of EXECUTABLE into OUTPUT.
#   cmake -DEXECUTABLE=... -DOUTPUT=... -DLABEL=... -DWORKING_DIRECTORY=... [-DCOSTS=...]
#         [-DALONE=...] [-DGROUP=...] -P list_test_suites.cmake
# COSTS lists "<test>=<seconds>" for the slow suites, which CTest then starts first; ALONE names
# tests that must stay suites of their own; GROUP is how many of the other suites share a process.
cmake_policy(VERSION 3.25)
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# Suite lines start in column 0 and end in "." (a typed or parameterised suite may add
# "  # TypeParam = ..."); case lines are indented.
string(REGEX MATCHALL "(^|\n)[^ \n#][^\n]*" suite_lines "${listing}")
set(suites "")
foreach(line IN LISTS suite_lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^([^ ]+)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH suites count)
if(count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no test suites")
endif()

# One test: <name>, the gtest filter <filter>, and its COST (may be empty).
set(script "")
function(add_suite_test name filter cost)
  if(cost)
    set(cost " COST ${cost}")
  endif()
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] LABELS ${LABEL} SKIP_RETURN_CODE 77${cost})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# A slow suite (COSTS) and one named in ALONE is a test of its own. The others share a process,
# up to GROUP of them in the order the binary lists them: a test process of the dev build costs a
# fifth of a CPU-second or more to start and to check for leaks at its exit, most of what a small
# suite costs, and starting one per suite was a tenth of a two-core `make test`. Such a test is
# named <label>.<Suite>+<Suite>+..., so `ctest -R <Suite>` still picks the suite (with the
# others of its process); a failing case is named in its output as in any other.
set(group "")
set(group_filter "")
set(group_size 0)
function(flush_group)
  if(group_size GREATER 0)
    add_suite_test("${LABEL}.${group}" "${group_filter}" "")
    set(script "${script}" PARENT_SCOPE)
  endif()
  set(group "" PARENT_SCOPE)
  set(group_filter "" PARENT_SCOPE)
  set(group_size 0 PARENT_SCOPE)
endfunction()
foreach(suite IN LISTS suites)
  set(name "${LABEL}.${suite}")
  set(cost "")
  foreach(entry IN LISTS COSTS)
    if(entry MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(cost "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(cost OR name IN_LIST ALONE OR NOT GROUP GREATER 1)
    add_suite_test("${name}" "${suite}.*" "${cost}")
    continue()
  endif()
  if(group_size GREATER 0)
    string(APPEND group "+")
    string(APPEND group_filter ":")
  endif()
  string(APPEND group "${suite}")
  string(APPEND group_filter "${suite}.*")
  math(EXPR group_size "${group_size} + 1")
  if(group_size EQUAL GROUP)
    flush_group()
  endif()
endforeach()
flush_group()

# Rewrite only on change, so CTest's own bookkeeping stays put when a relink changed nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL script)
  file(WRITE "${OUTPUT}" "${script}")
endif()

# Run by the POST_BUILD step of tandrel_test_suites: writes a CTest script with one test per
# GoogleTest suite of EXECUTABLE into OUTPUT.
#   cmake -DEXECUTABLE=... -DOUTPUT=... -DLABEL=... -DWORKING_DIRECTORY=... [-DCOSTS=...]
#         -P list_test_suites.cmake
# COSTS lists "<test>=<seconds>" for the slow suites, which CTest then starts first.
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
set(script "")
set(count 0)
foreach(line IN LISTS suite_lines)
  string(STRIP "${line}" line)
  if(NOT line MATCHES "^([^ ]+)\\.( |$)")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  set(name "${LABEL}.${suite}")
  set(cost "")
  foreach(entry IN LISTS COSTS)
    if(entry MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(cost " COST ${CMAKE_MATCH_2}")
    endif()
  endforeach()
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] LABELS ${LABEL} SKIP_RETURN_CODE 77${cost})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no test suites")
endif()

# Rewrite only on change, so CTest's own bookkeeping stays put when a relink changed nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL script)
  file(WRITE "${OUTPUT}" "${script}")
endif()

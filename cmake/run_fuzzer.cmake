# Runs one libFuzzer target for a bounded time as a CTest test.
#
#   cmake -DFUZZER=<binary> -DCORPUS=<seed dir> -DWORK_DIR=<scratch dir> -DSECONDS=<n>
#         [-DMAX_LEN=<bytes>] -P run_fuzzer.cmake
#
# The fuzzer adds every input it finds interesting to its corpus folder, so it works on a fresh
# copy of the seeds in WORK_DIR and the source tree is never written to. Any finding (crash,
# sanitizer report, leak, timeout, memory blow-up) makes libFuzzer exit non-zero, and this
# script then fails and names the folder holding the reproducer.

foreach(var FUZZER CORPUS WORK_DIR SECONDS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${FUZZER}")
  message(FATAL_ERROR "run_fuzzer.cmake: no fuzzer at ${FUZZER}")
endif()
if(NOT IS_DIRECTORY "${CORPUS}")
  message(FATAL_ERROR "run_fuzzer.cmake: no seed corpus at ${CORPUS}")
endif()

# MAX_LEN, when given, caps the length of the inputs libFuzzer tries.
set(max_len_option)
if(DEFINED MAX_LEN AND NOT "${MAX_LEN}" STREQUAL "")
  set(max_len_option "-max_len=${MAX_LEN}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/corpus" "${WORK_DIR}/artifacts")
file(COPY "${CORPUS}/" DESTINATION "${WORK_DIR}/corpus")

execute_process(
  COMMAND "${FUZZER}"
    -max_total_time=${SECONDS}
    -timeout=10
    -rss_limit_mb=2048
    -print_final_stats=1
    ${max_len_option}
    "-artifact_prefix=${WORK_DIR}/artifacts/"
    "${WORK_DIR}/corpus"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result)

if(NOT result EQUAL 0)
  file(GLOB artifacts "${WORK_DIR}/artifacts/*")
  message(FATAL_ERROR "${FUZZER} failed (${result}); reproducer: ${artifacts}")
endif()

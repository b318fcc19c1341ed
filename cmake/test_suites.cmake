# CTest tests of the GoogleTest suites of a test executable: a slow suite is a test of its own, the
# others share a process in groups (see cmake/list_test_suites.cmake), instead of one per case.
#
# A test binary of the dev build is large (sanitizers, debug information), and starting one costs
# about as much as running a whole suite of its cases; a process per case spent most of the test
# stage starting processes. A suite runs as `<binary> --gtest_filter=<Suite>.*`, so its fixture's
# SetUpTestSuite (a Dovecot, a keyring) starts once for all its cases, a failing case is still
# named in the output, and `ctest -R <Suite>` still picks it.
#
# The list of suites is read from the binary after every link (--gtest_list_tests), so a new suite
# needs no re-configure. Tests are named <label>.<Suite>, or <label>.<Suite>+<Suite>+... for a
# group.
#
# CTest starts the tests it expects to take longest first. It learns their times from a first run
# (Testing/Temporary/CTestCostData.txt); a fresh clone has none and would run them in the order
# they are listed, so on two cores the stage ended waiting for a long suite started last. These
# are the slow ones, in seconds of a two-core run, as "<test>=<seconds>".
set(TANDREL_SUITE_COSTS
    core.MailSearchCorpus=90 app.MailboxPurgeThreads=75 app.ScriptedImap=63 app.RecordRaces=52
    app.DeleteBesideSend=33 app.SnapshotUpdateRows=29 mailwire.ImapResponseReader=25
    app.IngestCrash=25 core.StoreThreads=24 app.SmtpPeers=22 core.MailStore=20
    app.SnapshotKeptViews=14 desktop.WebServerTest=14 desktop.BubbleDeliveryTest=12
    app.ConcurrencyOverImap=10 app.DovecotImap=10 mailwire.MimeExtraction=9 app.ScriptedSync=8)
# Tests that stay suites of their own: make test runs the release start apart (scripts/test.sh).
set(TANDREL_SUITES_ALONE desktop.ReleaseStartTest)
# How many of the other suites share a process.
set(TANDREL_SUITE_GROUP 8)
function(tandrel_test_suites target label)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      "-DEXECUTABLE=$<TARGET_FILE:${target}>"
      "-DOUTPUT=${list_file}"
      "-DLABEL=${label}"
      "-DWORKING_DIRECTORY=${CMAKE_BINARY_DIR}"
      "-DCOSTS=${TANDREL_SUITE_COSTS}"
      "-DALONE=${TANDREL_SUITES_ALONE}"
      "-DGROUP=${TANDREL_SUITE_GROUP}"
      -P "${CMAKE_SOURCE_DIR}/cmake/list_test_suites.cmake"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  # Until the binary is built there is no list: CTest then shows one failing placeholder rather
  # than running nothing in silence.
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

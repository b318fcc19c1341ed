// The main() of every GoogleTest suite binary. CTest runs one process per suite (see
// cmake/test_suites.cmake) and reads exit status 77 as "skipped": a run whose cases all passed
// but some of which were skipped (a peer that could not start) says so instead of passing.
//
// Every suite runs in UTC, whatever the machine's time zone: the days and clock texts the user
// sees follow the local zone, and a test that is about them sets its own (TZ, then tzset()).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return status;
}

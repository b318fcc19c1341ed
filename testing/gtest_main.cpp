// The main() of every GoogleTest suite binary. CTest runs one process per suite (see
// cmake/test_suites.cmake) and reads exit status 77 as "skipped": a run whose cases all passed
// but some of which were skipped (a peer that could not start) says so instead of passing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return status;
}

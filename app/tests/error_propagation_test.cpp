// One-line error propagation (core/util/try.h): the value goes on, and an error leaves the
// function as the error type the function returns.
#include <gtest/gtest.h>

#include <string>

#include "app/error.h"
#include "core/error/core_error.h"
#include "core/util/try.h"

namespace tandrel {
namespace {

CoreResult<std::string> core_read(bool ok) {
  if (!ok) return unexpected(CoreError::Storage("disk full"));
  return std::string("row");
}

// Counts the steps after the propagation, which a failure must skip.
int steps_after = 0;

CoreResult<size_t> core_caller(bool ok) {
  TANDREL_TRY(row, core_read(ok));
  ++steps_after;
  return row.size();
}

AppResult<std::string> app_caller(bool ok) {
  TANDREL_TRY(row, core_read(ok));
  ++steps_after;
  TANDREL_TRY(length, core_caller(ok));
  return row + std::to_string(length);
}

AppResult<std::string> app_error(bool ok) {
  if (!ok) return unexpected(AppError::Validation("名字不能为空"));
  return std::string("名字");
}

AppResult<std::string> app_from_app(bool ok) {
  TANDREL_TRY(name, app_error(ok));
  ++steps_after;
  return name;
}

TEST(ErrorPropagation, ValueGoesOnAndErrorLeavesAsTheCallersType) {
  steps_after = 0;
  auto good = app_caller(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "row3");
  EXPECT_EQ(steps_after, 2);

  steps_after = 0;
  auto core = core_caller(false);
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), CoreError::Storage("disk full"));
  // A core failure reaches a service's caller as the Core kind, holding the core's error.
  auto lifted = app_caller(false);
  ASSERT_FALSE(lifted);
  EXPECT_EQ(lifted.error(), AppError::Core(CoreError::Storage("disk full")));
  auto app = app_from_app(false);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), AppError::Validation("名字不能为空"));
  EXPECT_EQ(steps_after, 0);
}

}  // namespace
}  // namespace tandrel

// Shared by the front-end record tests: the compact text of a record (a writer failure fails the
// test), and instants whose sub-second parts need each fraction length.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/time/utc_time.h"

namespace tandrel::records_test {

template <class T>
std::string text_of(const T& record) {
  auto text = record.to_json();
  EXPECT_TRUE(text) << text.error().to_string();
  return text ? *text : std::string();
}

inline constexpr UtcTime kT0{1778832000, 0};               // 2026-05-15T08:00:00Z
inline constexpr UtcTime kQuarter{1778832000, 250000000};  // 2026-05-15T08:00:00.250Z
inline constexpr UtcTime kMicro{1778832000, 1000};         // 2026-05-15T08:00:00.000001Z
inline constexpr UtcTime kOddNanos{1778832000, 1500};      // 2026-05-15T08:00:00.000001500Z

}  // namespace tandrel::records_test

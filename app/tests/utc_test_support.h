// Pieces of the tests of the dashboard and the views, whose days follow the user's local zone:
// UTC stamps of calendar dates, the process clock fixed at one stamp, and the local time zone
// set for a test's lifetime.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/time/utc_time.h"

namespace tandrel::testing_support {

// The UTC stamp of a calendar date and clock time.
inline UtcTime utc(int64_t year, unsigned month, unsigned day, unsigned hour = 0,
                   unsigned minute = 0, unsigned second = 0) {
  return UtcTime{days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second, 0};
}

inline UtcTime plus(UtcTime t, int64_t seconds) { return UtcTime{t.seconds + seconds, t.nanos}; }

// Zones on either side of UTC: UTC+8 all year, and UTC-5 (UTC-4 in its summer time), where a
// figure counted by the UTC date is wrong for part of every day.
inline constexpr const char* kShanghai = "Asia/Shanghai";
inline constexpr const char* kNewYork = "America/New_York";

// Sets TZ for its lifetime and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The process clock standing at `at` for the holder's lifetime.
class FixedNow {
 public:
  explicit FixedNow(UtcTime at) : clock_(at), scope_(clock_) {}
  ManualClock& clock() { return clock_; }

 private:
  ManualClock clock_;
  ScopedClock scope_;
};

}  // namespace tandrel::testing_support

// UTC time stamps: a point in time with nanosecond resolution, its RFC 3339 text form, and the
// clock that hands them out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/expected.h"

namespace tandrel {

// The seconds of one UTC day (no leap seconds).
inline constexpr int64_t kSecondsPerDay = 86'400;

// Seconds since 1970-01-01T00:00:00Z plus nanoseconds within the second (always < 1e9).
// 64-bit seconds reach far beyond years 0000-9999, which every stamp must round-trip.
struct UtcTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;

  static UtcTime from_unix_millis(int64_t ms);
  int64_t unix_millis() const;  // floor division, also for times before 1970
  auto operator<=>(const UtcTime&) const = default;
};

// Civil date and time of a stamp, for callers that need the calendar fields.
struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
  uint32_t nanos;
};
CivilTime to_civil(UtcTime t);
// Days since 1970-01-01 of a proleptic Gregorian date; the month and day are not checked.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// RFC 3339 with "Z": 0, 3, 6 or 9 fraction digits, whichever is the shortest exact one.
std::string format_rfc3339(UtcTime t);
// The same text appended to `out`.
void append_rfc3339(std::string& out, UtcTime t);

// The same, with "+00:00" in place of "Z": the store's timestamp columns, whose text order then
// equals time order.
std::string format_rfc3339_offset(UtcTime t);

// Lenient RFC 3339 reading: "T", "t" or a blank between date and time; an optional fraction;
// blanks before "-" and ":" and before the offset; offset "Z", "z", "UTC" in any case, or a sign
// (+, -, U+2212) with hours, an optional colon and minutes; blanks after the offset. On failure
// returns one of the fixed messages ("premature end of input", "input is out of range", ...).
Expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// Strict RFC 3339 reading, for date-times written by others (model replies): "YYYY-MM-DD", "T",
// "t" or one blank, "hh:mm:ss", an optional fraction, then "Z", "z" or "+hh:mm"/"-hh:mm";
// nothing before or after. Fails with the same fixed messages as parse_rfc3339.
Expected<UtcTime, std::string> parse_rfc3339_strict(std::string_view text);

// Where time comes from. Everything whose behaviour depends on time takes it from a Clock so that
// tests move time instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() const = 0;
};

// The system clock, with its full sub-second resolution.
const Clock& system_clock();

// A clock that stands still until moved; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start) : now_(start) {}
  UtcTime now() const override;
  void set(UtcTime t);
  void advance_seconds(int64_t s);
  void advance_nanos(int64_t ns);

 private:
  mutable std::mutex mu_;
  UtcTime now_;
};

// The process clock: the system clock unless a test has put another in place.
const Clock& current_clock();
// Replaces the process clock for its lifetime; for tests. Not nestable across threads.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

// The current time from the process clock.
UtcTime now_utc();

}  // namespace tandrel

// The user's local calendar as the dashboard and the views count and show it: local days and
// months, the instants where they begin, and the short clock texts of the rows. A period is a
// span of instants [from, until) between two local midnights, so a stamp is placed by comparing
// instants, without a zone lookup per record.
#pragma once

#include <cstdint>
#include <string>

#include "core/time/local_time.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
int64_t whole_seconds_between(UtcTime from, UtcTime to);

// A calendar month.
struct YearMonth {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12

  // The month `n` months earlier (n may be 0).
  YearMonth minus_months(int64_t n) const;
  auto operator<=>(const YearMonth&) const = default;
};

// The local year and month of the stamp.
YearMonth local_year_month(UtcTime t);

// A span of instants: `from` included, `until` not.
struct TimeSpan {
  UtcTime from;
  UtcTime until;

  bool contains(UtcTime t) const { return from <= t && t < until; }
  bool operator==(const TimeSpan&) const = default;
};

// The local day `day` (days since 1970-01-01), from its start to the next day's.
TimeSpan local_day_span(int64_t day);

// The local month, from the start of its first day to the start of the next month's.
TimeSpan local_month_span(YearMonth month);

// "%Y-%m": the year in at least four digits (leading zeros), a hyphen and the two-digit month.
std::string year_month_label(YearMonth ym);

// "%m-%d" of a day number (days since 1970-01-01).
std::string month_day_label(int64_t day);

// "%m-%d %H:%M" of the stamp in local time.
std::string month_day_minute_label(UtcTime t);

// "%H:%M" of the stamp in local time.
std::string local_clock_minute(UtcTime t);

}  // namespace tandrel

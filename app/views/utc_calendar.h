// The UTC calendar of the dashboard and the views: dates, months and the short clock texts they
// show. Nothing here reads the local time zone.
#pragma once

#include <cstdint>
#include <string>

#include "core/time/utc_time.h"

namespace tandrel {

// Days since 1970-01-01 of the stamp's UTC date (floor, also before 1970).
int64_t utc_day(UtcTime t);

// The whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
int64_t whole_seconds_between(UtcTime from, UtcTime to);

// A UTC calendar month.
struct YearMonth {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12

  // The month `n` months earlier (n may be 0).
  YearMonth minus_months(int64_t n) const;
  auto operator<=>(const YearMonth&) const = default;
};

// The UTC year and month of the stamp.
YearMonth utc_year_month(UtcTime t);

// "%Y-%m": the year in at least four digits (leading zeros), a hyphen and the two-digit month.
std::string year_month_label(YearMonth ym);

// "%m-%d" of a day number (days since 1970-01-01).
std::string month_day_label(int64_t day);

// "%m-%d %H:%M" of the stamp in UTC.
std::string month_day_minute_label(UtcTime t);

}  // namespace tandrel

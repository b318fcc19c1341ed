/*
 * Derives day numbers, months and zero-padded labels from UTC stamps with integer arithmetic and
 * to_civil, keeping no state between calls.
 */
#include "app/views/utc_calendar.h"

#include <fmt/format.h>

namespace tandrel {

namespace {

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one: -1
// over 86400 gives -1, not 0.
int64_t floored_quotient(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int64_t utc_day(UtcTime t) { return floored_quotient(t.seconds, 86400); }

int64_t whole_seconds_between(UtcTime from, UtcTime to) {
  const int64_t seconds = to.seconds - from.seconds;
  const int64_t nanos = static_cast<int64_t>(to.nanos) - static_cast<int64_t>(from.nanos);
  // The nanoseconds move the value by less than a second; they only matter when they pull it
  // back across a whole second toward zero.
  if (seconds > 0 && nanos < 0) return seconds - 1;
  // From 10 s to 8.5 s, seconds is -2 and nanos is positive, so the true -1.5 gives -1.
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

YearMonth YearMonth::minus_months(int64_t n) const {
  // One running month count lets the subtraction cross years: 2024-01 less 1 is 24287, which
  // splits into year 2023, month 12.
  const int64_t index = year * 12 + static_cast<int64_t>(month - 1) - n;
  const int64_t y = floored_quotient(index, 12);
  return YearMonth{y, static_cast<unsigned>(index - y * 12 + 1)};
}

YearMonth utc_year_month(UtcTime t) {
  const CivilTime c = to_civil(t);
  return YearMonth{c.year, c.month};
}

std::string year_month_label(YearMonth ym) { return fmt::format("{:04}-{:02}", ym.year, ym.month); }

std::string month_day_label(int64_t day) {
  const CivilTime c = to_civil(UtcTime{day * 86400, 0});
  return fmt::format("{:02}-{:02}", c.month, c.day);
}

std::string month_day_minute_label(UtcTime t) {
  const CivilTime c = to_civil(t);
  return fmt::format("{:02}-{:02} {:02}:{:02}", c.month, c.day, c.hour, c.minute);
}

}  // namespace tandrel

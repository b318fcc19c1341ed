/*
 * Turns instants into local calendar periods and fixed-width label texts. Stamps go through
 * to_local_civil before their fields are read; day numbers and months go the other way, through
 * local_day_start, to become instants. No state is kept, so calls need no order.
 */
#include "app/views/local_calendar.h"

#include <fmt/format.h>

namespace tandrel {

namespace {

// Rounds toward negative infinity where plain division rounds toward zero: -1 by 12 gives -1, not
// 0. b must not be 0.
int64_t floored_quotient(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t first_day_of(YearMonth ym) { return days_from_civil(ym.year, ym.month, 1); }

}  // namespace

int64_t whole_seconds_between(UtcTime from, UtcTime to) {
  const int64_t seconds = to.seconds - from.seconds;
  const int64_t nanos = static_cast<int64_t>(to.nanos) - static_cast<int64_t>(from.nanos);
  // The nanoseconds move the value by less than a second; they only matter when they pull it
  // back across a whole second toward zero.
  if (seconds > 0 && nanos < 0) return seconds - 1;
  // From 5.2 s to 3.7 s, seconds is -2 and nanos positive, so -1.5 becomes -1.
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

YearMonth YearMonth::minus_months(int64_t n) const {
  // Months counted from year 0: January 1970 less one is 23639, giving year 1969, remainder 11, so
  // month 12.
  const int64_t index = year * 12 + static_cast<int64_t>(month - 1) - n;
  const int64_t y = floored_quotient(index, 12);
  return YearMonth{y, static_cast<unsigned>(index - y * 12 + 1)};
}

YearMonth local_year_month(UtcTime t) {
  const CivilTime c = to_local_civil(t);
  return YearMonth{c.year, c.month};
}

TimeSpan local_day_span(int64_t day) { return {local_day_start(day), local_day_start(day + 1)}; }

TimeSpan local_month_span(YearMonth month) {
  // Minus one steps forward, so December ends at the next January.
  return {local_day_start(first_day_of(month)),
          local_day_start(first_day_of(month.minus_months(-1)))};
}

std::string year_month_label(YearMonth ym) { return fmt::format("{:04}-{:02}", ym.year, ym.month); }

std::string month_day_label(int64_t day) {
  // The day number is already local; a zone shift here could land on the neighbouring day.
  const CivilTime c = to_civil(UtcTime{day * kSecondsPerDay, 0});
  return fmt::format("{:02}-{:02}", c.month, c.day);
}

std::string month_day_minute_label(UtcTime t) {
  const CivilTime c = to_local_civil(t);
  return fmt::format("{:02}-{:02} {:02}:{:02}", c.month, c.day, c.hour, c.minute);
}

std::string local_clock_minute(UtcTime t) {
  const CivilTime c = to_local_civil(t);
  // Every feed row has one: five characters put in place, no format string read.
  const char text[5] = {static_cast<char>('0' + c.hour / 10), static_cast<char>('0' + c.hour % 10),
                        ':', static_cast<char>('0' + c.minute / 10),
                        static_cast<char>('0' + c.minute % 10)};
  return std::string(text, sizeof text);
}

}  // namespace tandrel

// The user's local calendar as the zone database gives it: offsets east and west of UTC, on the
// half hour and across a clock change, the start of a day whose midnight a clock change skips,
// and the texts of a local stamp.
#include "app/views/local_calendar.h"

#include <gtest/gtest.h>

#include "app/tests/utc_test_support.h"
#include "core/time/local_time.h"

namespace tandrel {
namespace {

using testing_support::kNewYork;
using testing_support::kShanghai;
using testing_support::ScopedTimeZone;
using testing_support::utc;

TEST(LocalCalendar, StampsInTheLocalZone) {
  struct Case {
    const char* zone;
    UtcTime at;
    const char* rfc3339;
    const char* minute;
  };
  const Case cases[] = {
      {"UTC", utc(2026, 12, 27, 21, 55), "2026-12-27T21:55:00+00:00", "12-27 21:55"},
      {kShanghai, utc(2026, 12, 27, 21, 55), "2026-12-28T05:55:00+08:00", "12-28 05:55"},
      {kNewYork, utc(2026, 1, 16, 2, 30), "2026-01-15T21:30:00-05:00", "01-15 21:30"},
      {kNewYork, utc(2026, 7, 16, 2, 30), "2026-07-15T22:30:00-04:00", "07-15 22:30"},
      {"Asia/Kolkata", utc(2026, 3, 1, 20), "2026-03-02T01:30:00+05:30", "03-02 01:30"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(format_local_rfc3339(c.at), c.rfc3339) << c.zone;
    EXPECT_EQ(month_day_minute_label(c.at), c.minute) << c.zone;
    EXPECT_EQ(local_clock_minute(c.at), std::string(c.minute).substr(6)) << c.zone;
  }
}

TEST(LocalCalendar, DaysAndMonthsBeginAtLocalMidnight) {
  {
    ScopedTimeZone tz(kShanghai);
    EXPECT_EQ(local_day_span(local_day(utc(2026, 12, 27, 22))),
              (TimeSpan{utc(2026, 12, 27, 16), utc(2026, 12, 28, 16)}));
    EXPECT_EQ(local_year_month(utc(2026, 11, 30, 16)), (YearMonth{2026, 12}));
    EXPECT_EQ(local_month_span(YearMonth{2026, 12}),
              (TimeSpan{utc(2026, 11, 30, 16), utc(2026, 12, 31, 16)}));
  }
  {
    // The day the clocks go forward has 23 hours.
    ScopedTimeZone tz(kNewYork);
    const TimeSpan day = local_day_span(local_day(utc(2026, 3, 8, 12)));
    EXPECT_EQ(day, (TimeSpan{utc(2026, 3, 8, 5), utc(2026, 3, 9, 4)}));
  }
  {
    // In 2018 São Paulo's summer time began at midnight: 4 November started at 01:00 local.
    ScopedTimeZone tz("America/Sao_Paulo");
    const TimeSpan day = local_day_span(local_day(utc(2018, 11, 4, 12)));
    EXPECT_EQ(day.from, utc(2018, 11, 4, 3));
    EXPECT_EQ(format_local_rfc3339(day.from), "2018-11-04T01:00:00-02:00");
    EXPECT_EQ(day.until, utc(2018, 11, 5, 2));
  }
}

}  // namespace
}  // namespace tandrel

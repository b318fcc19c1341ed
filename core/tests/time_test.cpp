// UTC stamps: their written form, the lenient reader, and the clock.
#include <gtest/gtest.h>

#include <string>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Whole seconds since 1970, the first half of a UtcTime. The tables pair it with a nanosecond
// part, so {kMarch1, 120000000} is 0.12 s later.
constexpr int64_t kMarch1 = 1709280000;  // 2024-03-01T08:00:00Z

// The fraction is written in groups of three digits, as few as lose nothing: 120000000 ns gives
// .120, 1000 ns gives .000001, 1234567 ns needs all nine, and zero gives no fraction or point at
// all.
TEST(UtcTime, WrittenForm) {
  // Nanoseconds count forward from the second even before 1970, so {-1, 999999999} is one
  // nanosecond before the epoch. The year has four digits from 0000 to 9999; one second beyond
  // either end it gains a sign, and 253402300800 becomes +10000.
  const std::pair<UtcTime, std::string> cases[] = {
      {{kMarch1, 0}, "2024-03-01T08:00:00Z"},
      {{kMarch1, 120000000}, "2024-03-01T08:00:00.120Z"},
      {{kMarch1, 500000000}, "2024-03-01T08:00:00.500Z"},
      {{kMarch1, 500001}, "2024-03-01T08:00:00.000500001Z"},
      {{kMarch1, 1234567}, "2024-03-01T08:00:00.001234567Z"},
      {{kMarch1, 1000}, "2024-03-01T08:00:00.000001Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 999999999}, "1969-12-31T23:59:59.999999999Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
      {{253402300800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62167219201, 0}, "-0001-12-31T23:59:59Z"},
  };
  // Each row is checked both ways, so a change to the written form must keep the lenient reader
  // able to read it back.
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(format_rfc3339(t), text);
    auto back = parse_rfc3339(text);
    // A failed read ends the test here, before the dereference below.
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, t) << text;
  }
  EXPECT_EQ(format_rfc3339_offset({kMarch1, 0}), "2024-03-01T08:00:00+00:00");
}

TEST(UtcTime, LenientReading) {
  // Digits outside a field's range (month 13, second 60) and fields that are each in range but
  // name no day (February 30) give different errors. The literal with the U+2212 minus is split in
  // two because a hex escape takes in every hex digit after it, so \x92 would otherwise swallow
  // the 04.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-01T08:00:00Z", "ok"},
      {"2024-03-01t08:00:00z", "ok"},
      {"2024-03-01 08:00:00 UTC", "ok"},
      {"2024-03-01 08:00:00 utc  ", "ok"},
      {"2024-03-01T16:00:00+08:00", "ok"},
      {"2024-03-01T16:00:00+0800", "ok"},
      {"2024-03-01T03:30:00-04:30", "ok"},
      {"2024-03-01T03:30:00\xE2\x88\x92"
       "04:30",
       "ok"},
      {"2024 -03 -01T08 :00 :00Z", "ok"},
      {"2024-03-01T08:00:00", "premature end of input"},
      {"2024-03-01", "premature end of input"},
      {"2024-03-01T08:00:00+08", "premature end of input"},
      {"2024-03-01T08:00:00+24:00", "input is out of range"},
      {"2024-03-01T08:00:00+08:60", "input is out of range"},
      {"2024-03-01T08:00:00Zx", "trailing input"},
      {"2024-03-01X08:00:00Z", "input contains invalid characters"},
      {"x2024-03-01T08:00:00Z", "input contains invalid characters"},
      {"2024-03-01T08:00:00+8:00", "input contains invalid characters"},
      {"2024-13-01T08:00:00Z", "input is out of range"},
      {"2024-03-01T24:00:00Z", "input is out of range"},
      {"2024-02-30T08:00:00Z", "no possible date and time matching input"},
      {"2023-02-29T08:00:00Z", "no possible date and time matching input"},
      {"2024-02-29T08:00:00Z", "ok"},
      {"2024-03-01T08:00:00.Z", "input contains invalid characters"},
      // Near the written form, which is read by a shorter path: each still read, or refused,
      // as above.
      {"2024-03-01T08:00:00.000Z", "ok"},
      {"2024-03-01T08:00:00.0000Z", "ok"},
      {"2024-03-01T08:00:60Z", "input is out of range"},
      {"2024-03-01T08:60:00Z", "input is out of range"},
      {"2024-04-31T08:00:00Z", "no possible date and time matching input"},
      {"2024-00-01T08:00:00Z", "input is out of range"},
      {"2024-03-00T08:00:00Z", "input is out of range"},
      {"2024-03-01T08:00:0xZ", "input contains invalid characters"},
      {"2024-03-01T08:00:00.00xZ", "input contains invalid characters"},
  };
  for (const auto& [text, expected] : cases) {
    auto t = parse_rfc3339(text);
    EXPECT_EQ(t ? "ok" : t.error(), expected) << text;
    // The February 29 row names another day. The 03:30 rows are left out too; the one with the
    // ASCII minus has its value checked below.
    if (t && text.find("-02-29") == std::string::npos && text.find("03:30") == std::string::npos) {
      EXPECT_EQ(*t, (UtcTime{kMarch1, 0})) << text;
    }
  }
  // Fraction and offset together: the offset moves whole seconds only, 16:00 less 8 hours being
  // 08:00, and .250 stays 250000000 ns.
  auto frac = parse_rfc3339("2024-03-01T16:00:00.250+08:00");
  ASSERT_TRUE(frac);
  EXPECT_EQ(*frac, (UtcTime{kMarch1, 250000000}));
  // A negative offset is added back: 03:30 plus 4:30 is 08:00 UTC.
  auto offset = parse_rfc3339("2024-03-01T03:30:00-04:30");
  EXPECT_EQ(*offset, (UtcTime{kMarch1, 0}));
}

// The strict reader still takes a lower-case t or z and a space between date and time, but it
// refuses zone names, stray blanks, one-digit fields, the U+2212 minus and offsets without a
// colon.
TEST(UtcTime, StrictReading) {
  // After the offset's hours a colon must come: +0800 has a 0 there and is invalid, while +08
  // simply ends too early.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-01T08:00:00Z", "ok"},
      {"2024-03-01t08:00:00z", "ok"},
      {"2024-03-01 16:00:00+08:00", "ok"},
      {"2024-03-01T03:30:00-04:30", "ok"},
      {"2024-03-01 08:00:00 UTC", "input contains invalid characters"},
      {"2024-03-01T08:00:00 Z", "input contains invalid characters"},
      {"2024-03-01T16:00:00+0800", "input contains invalid characters"},
      {"2024-03-01T16:00:00+08", "premature end of input"},
      {"2024-03-01T03:30:00\u221204:30", "input contains invalid characters"},
      {"2024 -03 -01T08 :00 :00Z", "input contains invalid characters"},
      {"2024-3-01T08:00:00Z", "input contains invalid characters"},
      {"+2024-03-01T08:00:00Z", "input contains invalid characters"},
      {" 2024-03-01T08:00:00Z", "input contains invalid characters"},
      {"2024-03-01T08:00:00Z ", "trailing input"},
      {"2024-03-01T08:00", "premature end of input"},
      {"2024-13-01T08:00:00Z", "input is out of range"},
  };
  for (const auto& [text, expected] : cases) {
    auto t = parse_rfc3339_strict(text);
    EXPECT_EQ(t ? "ok" : t.error(), expected) << text;
    if (t && text.find("03:30") == std::string::npos) {
      EXPECT_EQ(*t, (UtcTime{kMarch1, 0})) << text;
    }
  }
}

TEST(UtcTime, ClockCanBeFixedForTests) {
  ManualClock clock(UtcTime{kMarch1, 0});
  {
    // The override lasts as long as this object, so the inner block decides when now_utc returns
    // to system time. The manual clock is declared outside and outlives it.
    ScopedClock fixed(clock);
    EXPECT_EQ(now_utc(), (UtcTime{kMarch1, 0}));
    clock.advance_seconds(30);
    // Stepping back one nanosecond from a whole second has to borrow: 30 s less 1 ns is 29 s and
    // 999999999 ns, never a negative nanosecond part.
    clock.advance_nanos(-1);
    EXPECT_EQ(now_utc(), (UtcTime{kMarch1 + 29, 999999999}));
  }
  EXPECT_GT(now_utc().seconds, kMarch1);  // back on the system clock
}

}  // namespace
}  // namespace tandrel

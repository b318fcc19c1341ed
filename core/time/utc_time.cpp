/*
 * Converts between instants, held as seconds plus nanoseconds, and RFC 3339 text, and supplies the
 * process clock. Writing goes through to_civil, which splits off whole days and turns them into a
 * date, then append_with, which lays out the digits. Reading goes the other way: parse_rfc3339
 * tries the fixed layout first and falls back on TimeParser, and both end in days_from_civil. The
 * shared state is g_clock, an atomic pointer that ScopedClock swaps and current_clock reads;
 * ManualClock guards its own time with a mutex.
 */
#include "core/time/utc_time.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

namespace tandrel {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -1 / 86400
// gives 0, floor_div gives -1. Remainders taken from it are then non-negative before 1970 too.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Howard Hinnant's civil-from-days, on 64-bit day counts.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Day 0 becomes 0000-03-01. Years that start in March have their leap day last, so month lengths
  // need no leap case; 146097 is the days in 400 years.
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives a year of 0 to 399. For 1970-01-01, doe
  // is 135080, yoe is (135080 - 92 + 3 - 0) / 365 = 369 and, with era 4, y is 1969.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 in the example above.
  if (m <= 2) ++y;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table unchecked, so callers must have established 1 to 12 first.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Writes v as `digits` decimal digits, zero-padded, at p; gives the end.
char* put_digits(char* p, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + digits;
}

// Formats in a local buffer and appends once: the feed and every record write several times
// per row.
void append_with(std::string& out, UtcTime t, std::string_view zone) {
  const CivilTime c = to_civil(t);
  // Large enough for any 64-bit second count: a sign and 12 year digits, 15 characters up to the
  // seconds and 10 of fraction.
  char buf[64];
  char* p = buf;
  // Years outside four digits get a sign, which tells the lenient reader to take more digits:
  // 10000 is written "+10000" and -1 "-0001".
  if (c.year >= 0 && c.year <= 9999) {
    p = put_digits(p, static_cast<uint64_t>(c.year), 4);
  } else {
    p += std::snprintf(buf, 32, "%c%04llu", c.year < 0 ? '-' : '+',
                       static_cast<unsigned long long>(c.year < 0 ? -c.year : c.year));
  }
  *p++ = '-';
  p = put_digits(p, c.month, 2);
  *p++ = '-';
  p = put_digits(p, c.day, 2);
  *p++ = 'T';
  p = put_digits(p, c.hour, 2);
  *p++ = ':';
  p = put_digits(p, c.minute, 2);
  *p++ = ':';
  p = put_digits(p, c.second, 2);
  if (c.nanos != 0) {
    *p++ = '.';
    // Picks the shortest exact group: 120'000'000 ns gives "120", while 1'500 ns needs all nine
    // digits, "000001500".
    if (c.nanos % 1'000'000 == 0) {
      p = put_digits(p, c.nanos / 1'000'000, 3);
    } else if (c.nanos % 1'000 == 0) {
      p = put_digits(p, c.nanos / 1'000, 6);
    } else {
      p = put_digits(p, c.nanos, 9);
    }
  }
  out.append(buf, static_cast<size_t>(p - buf));
  out += zone;
}

std::string format_with(UtcTime t, std::string_view zone) {
  std::string out;
  out.reserve(40);
  append_with(out, t, zone);
  return out;
}

// The lenient RFC 3339 reader. Messages are fixed texts that callers show unchanged.
constexpr std::string_view kInvalidCharacters = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kImpossible = "no possible date and time matching input";

// The strict form (parse_rfc3339_strict) takes RFC 3339 as written: fixed-width fields, no
// blanks but the one that may stand for "T", and "Z" or a "+hh:mm"/"-hh:mm" offset.
class TimeParser {
 public:
  explicit TimeParser(std::string_view s, bool strict = false) : s_(s), strict_(strict) {}

  Expected<UtcTime, std::string> run() {
    int64_t year = 0;
    // The helpers return an error message, or nullopt on success, so a filled optional here means
    // failure.
    if (auto e = year_(year)) return fail(*e);
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (auto e = sep('-')) return fail(*e);
    if (auto e = number(2, month)) return fail(*e);
    if (month < 1 || month > 12) return fail(kOutOfRange);
    if (auto e = sep('-')) return fail(*e);
    if (auto e = number(2, day)) return fail(*e);
    if (day < 1 || day > 31) return fail(kOutOfRange);
    if (at_end()) return fail(kTooShort);
    if (s_[i_] != 'T' && s_[i_] != 't' && s_[i_] != ' ') return fail(kInvalidCharacters);
    ++i_;
    if (auto e = number(2, hour)) return fail(*e);
    if (hour > 23) return fail(kOutOfRange);
    if (auto e = sep(':')) return fail(*e);
    if (auto e = number(2, minute)) return fail(*e);
    if (minute > 59) return fail(kOutOfRange);
    if (auto e = sep(':')) return fail(*e);
    if (auto e = number(2, second)) return fail(*e);
    // A leap second cannot be held by UtcTime; it is refused rather than silently moved.
    if (second > 59) return fail(kOutOfRange);
    uint32_t nanos = 0;
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (at_end()) return fail(kTooShort);
      if (!is_digit(s_[i_])) return fail(kInvalidCharacters);
      int digits = 0;
      while (!at_end() && is_digit(s_[i_])) {
        // Digits past the ninth are below a nanosecond: read and dropped.
        if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(s_[i_] - '0');
        ++digits;
        ++i_;
      }
      // Scales a short fraction to nanoseconds: ".5" leaves 5 after one digit, and eight more
      // factors of ten make 500'000'000.
      for (; digits < 9; ++digits) nanos *= 10;
    }
    if (!strict_) skip_blanks();
    int64_t offset = 0;
    if (auto e = offset_(offset)) return fail(*e);
    if (!strict_) skip_blanks();
    if (!at_end()) return fail(kTooLong);
    // The month's length is tested last, so "2023-02-30" gets this message only when the rest of
    // the text reads well; a syntax error after the date is reported instead.
    if (day > days_in_month(year, month)) return fail(kImpossible);
    // The fields are local to the offset, so an offset east of UTC is subtracted: 06:27 at +08:00
    // is 22:27 UTC the day before.
    const int64_t secs =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return UtcTime{secs, nanos};
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  bool at_end() const { return i_ >= s_.size(); }
  void skip_blanks() {
    while (!at_end() && is_blank(s_[i_])) ++i_;
  }
  static Expected<UtcTime, std::string> fail(std::string_view m) {
    return unexpected(std::string(m));
  }

  // 1 to max_digits decimal digits (exactly max_digits when strict).
  std::optional<std::string_view> number(int max_digits, unsigned& out) {
    if (at_end()) return kTooShort;
    if (!is_digit(s_[i_])) return kInvalidCharacters;
    out = 0;
    int n = 0;
    // Stops at max_digits and leaves further digits unread, so an hour "123" fails at the
    // following separator.
    for (; n < max_digits && !at_end() && is_digit(s_[i_]); ++n, ++i_) {
      out = out * 10 + static_cast<unsigned>(s_[i_] - '0');
    }
    if (strict_ && n < max_digits) return at_end() ? kTooShort : kInvalidCharacters;
    return std::nullopt;
  }

  // Four digits, or a sign and any number of digits for years outside 0..9999.
  std::optional<std::string_view> year_(int64_t& out) {
    if (at_end()) return kTooShort;
    if (strict_) {
      unsigned v = 0;
      if (auto e = number(4, v)) return e;
      out = v;
      return std::nullopt;
    }
    bool negative = false, signed_form = false;
    if (s_[i_] == '+' || s_[i_] == '-') {
      negative = s_[i_] == '-';
      signed_form = true;
      ++i_;
    }
    if (at_end()) return kTooShort;
    if (!is_digit(s_[i_])) return kInvalidCharacters;
    uint64_t v = 0;
    int n = 0;
    while (!at_end() && is_digit(s_[i_]) && (signed_form || n < 4)) {
      v = v * 10 + static_cast<uint64_t>(s_[i_] - '0');
      // Checked after each digit, so a long signed year can't overflow v, and the later
      // multiplication into seconds stays within 64 bits.
      if (v > 1'000'000'000) return kOutOfRange;
      ++n;
      ++i_;
    }
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return std::nullopt;
  }

  // Lenient reading skips blanks before the separator but not after it: "2026 -05" passes, "2026-
  // 05" fails in number().
  std::optional<std::string_view> sep(char c) {
    if (!strict_) skip_blanks();
    if (at_end()) return kTooShort;
    if (s_[i_] != c) return kInvalidCharacters;
    ++i_;
    return std::nullopt;
  }

  // Offset fields need exactly two digits in both modes, unlike number(). A minute whose first
  // digit is above 5 is refused at once as out of range.
  std::optional<std::string_view> two_digits(unsigned& out, bool minutes) {
    out = 0;
    for (int n = 0; n < 2; ++n) {
      if (at_end()) return kTooShort;
      const char c = s_[i_];
      if (!is_digit(c)) return kInvalidCharacters;
      if (minutes && n == 0 && c > '5') return kOutOfRange;
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return std::nullopt;
  }

  std::optional<std::string_view> offset_(int64_t& out) {
    if (at_end()) return kTooShort;
    const char c = s_[i_];
    if (c == 'Z' || c == 'z') {
      ++i_;
      out = 0;
      return std::nullopt;
    }
    // The position hasn't moved yet, so the loop matches the "U" again along with "T" and "C",
    // each in either case.
    if (!strict_ && (c == 'U' || c == 'u')) {
      static constexpr std::string_view kUtc = "utc";
      for (char want : kUtc) {
        if (at_end()) return kTooShort;
        const char got = s_[i_];
        if (got != want && got != want - 'a' + 'A') return kInvalidCharacters;
        ++i_;
      }
      out = 0;
      return std::nullopt;
    }
    int sign;
    if (c == '+') {
      sign = 1;
      ++i_;
    } else if (c == '-') {
      sign = -1;
      ++i_;
    } else if (!strict_ && s_.substr(i_, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
      sign = -1;
      i_ += 3;
    } else {
      return kInvalidCharacters;
    }
    unsigned hours = 0, minutes = 0;
    if (auto e = two_digits(hours, false)) return e;
    if (strict_ && at_end()) return kTooShort;
    if (strict_ && s_[i_] != ':') return kInvalidCharacters;
    // The colon is optional in lenient mode, so "+0800" and "+08:00" read alike; strict mode has
    // already insisted on it.
    if (!at_end() && s_[i_] == ':') ++i_;
    if (auto e = two_digits(minutes, true)) return e;
    const int64_t total = static_cast<int64_t>(hours) * 3600 + minutes * 60;
    // Two hour digits can reach 99, so the sum is capped below one day: "+23:59" is 86340 and
    // passes, "+24:00" is 86400 and fails.
    if (total > 86399) return kOutOfRange;
    out = sign * total;
    return std::nullopt;
  }

  std::string_view s_;
  bool strict_ = false;
  size_t i_ = 0;
};

class SystemClock final : public Clock {
 public:
  UtcTime now() const override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const int64_t secs = floor_div(ns, kNanosPerSecond);
    return UtcTime{secs, static_cast<uint32_t>(ns - secs * kNanosPerSecond)};
  }
};

// Null stands for the system clock. The pointer doesn't own its target, so a clock put here must
// outlive the ScopedClock that installed it.
std::atomic<const Clock*> g_clock{nullptr};

}  // namespace

// Rounds down so that nanos stays non-negative: -1 ms becomes second -1 with 999'000'000 ns.
UtcTime UtcTime::from_unix_millis(int64_t ms) {
  const int64_t secs = floor_div(ms, 1000);
  return UtcTime{secs, static_cast<uint32_t>((ms - secs * 1000) * 1'000'000)};
}

int64_t UtcTime::unix_millis() const { return seconds * 1000 + nanos / 1'000'000; }

// The inverse of civil_from_days, with the same March-based years. For 2024-03-01, era is 5, yoe
// 24 and doy 0, so doe is 8766 and the result is 730485 + 8766 - 719468 = 19783.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = m > 2 ? m - 3 : m + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March as 0: 31 for
  // April, 61 for May.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Second -1 splits into day -1 and remainder 86399, which reads as 1969-12-31T23:59:59.
CivilTime to_civil(UtcTime t) {
  const int64_t days = floor_div(t.seconds, 86400);
  const int64_t rem = t.seconds - days * 86400;
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.nanos = t.nanos;
  return c;
}

std::string format_rfc3339(UtcTime t) { return format_with(t, "Z"); }

void append_rfc3339(std::string& out, UtcTime t) { append_with(out, t, "Z"); }

std::string format_rfc3339_offset(UtcTime t) { return format_with(t, "+00:00"); }

namespace {

// The form every writer here gives, "YYYY-MM-DDTHH:MM:SS" with 3, 6 or 9 fraction digits or
// none and "Z", read without the general reader's steps; none for any other text, which the
// general reader then reads (and gives the same time for this form).
std::optional<UtcTime> read_written_form(std::string_view s) {
  auto digits = [&](size_t at, size_t n, unsigned& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  // The length test must come first: the fixed positions below, and the digits lambda, index
  // without bounds checks.
  if (s.size() < 20 || s.back() != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  unsigned year, month, day, hour, minute, second;
  if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour) ||
      !digits(14, 2, minute) || !digits(17, 2, second)) {
    return std::nullopt;
  }
  uint32_t nanos = 0;
  // Wraps around for a 20-character text, which has no fraction; the value is used only inside the
  // next branch.
  const size_t fraction = s.size() - 21;  // digits between "SS." and "Z"
  if (s.size() > 20) {
    if (s[19] != '.' || (fraction != 3 && fraction != 6 && fraction != 9)) return std::nullopt;
    unsigned part;
    // Reads groups of three: "123456" gives 123 * 1000 + 456, and one more factor of 1000 below
    // makes 123'456'000 ns.
    for (size_t at = 20; at < s.size() - 1; at += 3) {
      if (!digits(at, 3, part)) return std::nullopt;
      nanos = nanos * 1000 + part;
    }
    for (size_t n = fraction; n < 9; n += 3) nanos *= 1000;
  }
  // The month is tested before days_in_month uses it as an index. A bad field yields none rather
  // than a message; TimeParser then reads the text again and words the error.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  return UtcTime{days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second,
                 nanos};
}

}  // namespace

Expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  if (auto t = read_written_form(text)) return *t;
  return TimeParser(text).run();
}

// Skips the fast path and lets TimeParser enforce the field widths.
Expected<UtcTime, std::string> parse_rfc3339_strict(std::string_view text) {
  return TimeParser(text, true).run();
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

// The lock keeps a reader from seeing the seconds of one time with the nanoseconds of another.
UtcTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::set(UtcTime t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void ManualClock::advance_seconds(int64_t s) {
  std::lock_guard lock(mu_);
  now_.seconds += s;
}

// Negative steps borrow from the seconds: from nanos 0, a step of -1 gives carry -1 and nanos
// 999'999'999.
void ManualClock::advance_nanos(int64_t ns) {
  std::lock_guard lock(mu_);
  const int64_t total = static_cast<int64_t>(now_.nanos) + ns;
  const int64_t carry = floor_div(total, kNanosPerSecond);
  now_.seconds += carry;
  now_.nanos = static_cast<uint32_t>(total - carry * kNanosPerSecond);
}

const Clock& current_clock() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock();
}

// Remembers the clock it replaces, null included, and the destructor puts that back; nested scopes
// must therefore end in reverse order.
ScopedClock::ScopedClock(const Clock& c) : previous_(g_clock.exchange(&c)) {}

ScopedClock::~ScopedClock() { g_clock.store(previous_); }

UtcTime now_utc() { return current_clock().now(); }

}  // namespace tandrel

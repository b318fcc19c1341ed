// The Date header, read by RFC 5322 with its obsolete syntax (section 4.3), which old and odd
// mailers still write: comments and white space between any two tokens, "09 : 55 : 06", years of
// two or three digits, alphabetic zones. GMime's reader loses the time of day on several of these
// (a comment inside the time, white space around its colons) or takes a comment for the zone, so
// it only reads what this one does not (asctime-like forms).
#include <gmime/gmime.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/text_helpers.h"
#include "mailwire/mime/gmime_global.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {
namespace {

struct DateToken {
  enum class Kind { Word, Number, Mark };
  Kind kind;
  std::string_view text;
};

bool date_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool date_digit(char c) { return c >= '0' && c <= '9'; }

// The tokens of the text with its comments (nested, with quoted pairs) left out: runs of
// letters, runs of digits, and every other visible character on its own. White space only
// separates. A comment still open at the end drops the rest.
std::vector<DateToken> date_tokens(std::string_view s) {
  std::vector<DateToken> out;
  size_t depth = 0;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (depth > 0) {
      if (c == '\\') {
        i += 2;
      } else {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        ++i;
      }
      continue;
    }
    if (c == '(') {
      ++depth;
      ++i;
    } else if (date_letter(c) || date_digit(c)) {
      const bool letters = date_letter(c);
      size_t j = i;
      while (j < s.size() && (letters ? date_letter(s[j]) : date_digit(s[j]))) ++j;
      out.push_back(
          {letters ? DateToken::Kind::Word : DateToken::Kind::Number, s.substr(i, j - i)});
      i = j;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else {
      out.push_back({DateToken::Kind::Mark, s.substr(i, 1)});
      ++i;
    }
  }
  return out;
}

// 1 to 12 for a month name (its first three letters, any case); 0 otherwise.
unsigned month_of(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return 0;
  const std::string lowered = ascii_lowercase(word.substr(0, 3));
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (lowered == kMonths[i]) return static_cast<unsigned>(i + 1);
  }
  return 0;
}

bool is_day_name(std::string_view word) {
  static constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu",
                                                            "fri", "sat", "sun"};
  if (word.size() < 3) return false;
  const std::string lowered = ascii_lowercase(word.substr(0, 3));
  for (std::string_view d : kDays) {
    if (lowered == d) return true;
  }
  return false;
}

std::optional<int64_t> number_of(const DateToken& t, size_t max_digits) {
  if (t.kind != DateToken::Kind::Number || t.text.size() > max_digits) return std::nullopt;
  int64_t n = 0;
  for (char c : t.text) n = n * 10 + (c - '0');
  return n;
}

// The offset east of UTC, in minutes, of an alphabetic zone; none for a word that is none. The
// military letters carry no reliable meaning (RFC 5322 4.3) and read as UTC.
std::optional<int64_t> named_zone(std::string_view word) {
  const std::string z = ascii_lowercase(word);
  if (z == "ut" || z == "utc" || z == "gmt" || z == "z") return 0;
  if (z == "est") return -5 * 60;
  if (z == "edt") return -4 * 60;
  if (z == "cst") return -6 * 60;
  if (z == "cdt") return -5 * 60;
  if (z == "mst") return -7 * 60;
  if (z == "mdt") return -6 * 60;
  if (z == "pst") return -8 * 60;
  if (z == "pdt") return -7 * 60;
  if (z.size() == 1 && z != "j") return 0;
  return std::nullopt;
}

unsigned date_days_in_month(int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<UtcTime> parse_rfc5322_date(std::string_view text) {
  const std::vector<DateToken> t = date_tokens(text);
  size_t i = 0;
  auto at = [&](size_t k) -> const DateToken* { return k < t.size() ? &t[k] : nullptr; };
  auto is_mark = [&](size_t k, char c) {
    const DateToken* tok = at(k);
    return tok && tok->kind == DateToken::Kind::Mark && tok->text.front() == c;
  };

  if (const DateToken* d = at(i); d && d->kind == DateToken::Kind::Word && is_day_name(d->text)) {
    ++i;
    if (is_mark(i, ',')) ++i;
  }
  const DateToken* day_token = at(i++);
  const DateToken* month_token = at(i++);
  const DateToken* year_token = at(i++);
  if (!day_token || !month_token || !year_token) return std::nullopt;
  const auto day = number_of(*day_token, 2);
  const unsigned month =
      month_token->kind == DateToken::Kind::Word ? month_of(month_token->text) : 0;
  auto year = number_of(*year_token, 4);
  if (!day || month == 0 || !year) return std::nullopt;
  // Two-digit years are 1950-2049, three-digit ones count from 1900 (RFC 5322 4.3).
  if (year_token->text.size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_token->text.size() == 3) *year += 1900;
  if (*day < 1 || *day > date_days_in_month(*year, month)) return std::nullopt;

  const DateToken* hour_token = at(i++);
  if (!hour_token || !is_mark(i++, ':')) return std::nullopt;
  const DateToken* minute_token = at(i++);
  if (!minute_token) return std::nullopt;
  const auto hour = number_of(*hour_token, 2);
  const auto minute = number_of(*minute_token, 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  int64_t second = 0;
  if (is_mark(i, ':')) {
    const DateToken* second_token = at(i + 1);
    const auto s = second_token ? number_of(*second_token, 2) : std::nullopt;
    if (!s || *s > 60) return std::nullopt;
    // A leap second is kept as the last second of its minute.
    second = *s == 60 ? 59 : *s;
    i += 2;
    // A fraction of a second, which a few mailers write, is dropped.
    if (is_mark(i, '.') && at(i + 1) && at(i + 1)->kind == DateToken::Kind::Number) i += 2;
  }
  // "GMT+0800": the offset after the name is the one meant.
  if (const DateToken* z = at(i); z && z->kind == DateToken::Kind::Word &&
                                  (is_mark(i + 1, '+') || is_mark(i + 1, '-')) &&
                                  named_zone(z->text) == 0) {
    ++i;
  }

  int64_t offset_minutes = 0;
  if (is_mark(i, '+') || is_mark(i, '-')) {
    const bool west = is_mark(i, '-');
    const DateToken* digits = at(i + 1);
    if (!digits || digits->kind != DateToken::Kind::Number) return std::nullopt;
    int64_t hh = 0;
    int64_t mm = 0;
    if (digits->text.size() == 4) {
      hh = (digits->text[0] - '0') * 10 + (digits->text[1] - '0');
      mm = (digits->text[2] - '0') * 10 + (digits->text[3] - '0');
    } else if (digits->text.size() <= 2 && is_mark(i + 2, ':') && at(i + 3) &&
               at(i + 3)->kind == DateToken::Kind::Number && at(i + 3)->text.size() == 2) {
      // "+08:00", which some mailers write.
      hh = *number_of(*digits, 2);
      mm = *number_of(*at(i + 3), 2);
    } else {
      return std::nullopt;
    }
    if (hh > 23 || mm > 59) return std::nullopt;
    offset_minutes = (west ? -1 : 1) * (hh * 60 + mm);
  } else if (const DateToken* zone = at(i); zone && zone->kind == DateToken::Kind::Word) {
    const auto named = named_zone(zone->text);
    if (!named) return std::nullopt;
    offset_minutes = *named;
  }
  // No zone at all: read as UTC, as GMime does.

  const int64_t days = days_from_civil(*year, month, static_cast<unsigned>(*day));
  UtcTime out;
  out.seconds = days * 86400 + *hour * 3600 + *minute * 60 + second - offset_minutes * 60;
  out.nanos = 0;
  return out;
}

}  // namespace

std::optional<UtcTime> parse_mail_date(std::string_view text) {
  if (auto parsed = parse_rfc5322_date(text)) return parsed;
  ensure_gmime_init();
  const std::string s(text);
  GDateTime* date = g_mime_utils_header_decode_date(s.c_str());
  if (date == nullptr) return std::nullopt;
  const gint64 seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  UtcTime out;
  out.seconds = seconds;
  out.nanos = 0;
  return out;
}

}  // namespace tandrel

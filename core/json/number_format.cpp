/*
 * Turns floating-point numbers into text in two steps. A shared helper splits the scientific
 * output of std::to_chars into sign, digits and exponent; each formatter then places the point by
 * its own thresholds. Zero is answered before the split, with signbit telling -0.0 from 0.0.
 */
#include "core/json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tandrel {
namespace {

// Shortest digits (without sign or point) and the decimal exponent of the first digit.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The to_chars overload follows F, so 0.1f yields the single digit 1 and not the longer digits of
// its value as a double.
template <class F>
Shortest shortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Shortest out;
  if (!s.empty() && s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  // atoi accepts the written sign and leading zeros: "-07" gives -7.
  out.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

}  // namespace

std::string format_f32(float v) {
  if (v == 0.0f) return std::signbit(v) ? "-0.0" : "0.0";
  const Shortest s = shortest(v);
  std::string out = s.negative ? "-" : "";
  const int e = s.exponent;
  const int n = static_cast<int>(s.digits.size());
  if (e >= 0 && e <= 12) {
    // 12.5 has digits 125 and exponent 1, so two digits go before the point; 1500 has digits 15
    // and exponent 3, so two zeros are appended.
    if (n > e + 1) {
      out += s.digits.substr(0, static_cast<size_t>(e + 1));
      out += '.';
      out += s.digits.substr(static_cast<size_t>(e + 1));
    } else {
      out += s.digits;
      out.append(static_cast<size_t>(e + 1 - n), '0');
      out += ".0";
    }
  } else if (e < 0 && e >= -6) {
    out += "0.";
    out.append(static_cast<size_t>(-e - 1), '0');
    out += s.digits;
  } else {
    out += s.digits[0];
    if (n > 1) {
      out += '.';
      out += s.digits.substr(1);
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}

std::string format_f64(double v) {
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  const Shortest s = shortest(v);
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  const int kk = s.exponent + 1;  // position of the decimal point relative to the digits
  if (n <= kk && kk <= 16) {
    out += s.digits;
    out.append(static_cast<size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += s.digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    // The last plain case below one is 1e-5 (kk is -4), written 0.00001; 1e-6 has kk -5 and takes
    // the exponent form, unlike in format_f32.
    out += s.digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += s.digits;
  } else {
    out += s.digits[0];
    if (n > 1) {
      out += '.';
      out += s.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace tandrel

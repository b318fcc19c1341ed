// Shortest-round-trip texts of floating-point numbers.
#pragma once

#include <string>

namespace tandrel {

// The stored-record form of a 32-bit float: shortest digits that read back to the same float;
// plain decimal for decimal exponents -6..12 (always a digit after the point: 1.0, 0.05), else
// exponent form with a written sign (1e-7, 2.5e+13). Zero is 0.0 or -0.0. The caller handles
// non-finite values.
std::string format_f32(float v);

// The form of a 64-bit float in JSON value texts and error messages: shortest digits; plain with
// ".0" up to 16 integer digits (5.0, 0.8500000238418579), exponent form beyond without "+"
// (1e20, 1e-7). The caller handles non-finite values.
std::string format_f64(double v);

}  // namespace tandrel

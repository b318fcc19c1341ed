// Percent-decoding of URL parts and MIME parameter values, and the hex digit it reads.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// The value of an ASCII hex digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// The bytes with every "%" followed by two hex digits replaced by the byte they spell and, when
// `plus_as_space`, every "+" by a space (the form encoding of a query). A "%" without two hex
// digits after it stays as it is. The result is bytes: it is not checked for UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace tandrel

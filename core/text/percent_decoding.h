// Percent-decoding of URL parts and MIME parameter values, the hex-escape decoding it shares with
// the "Q" encoding of MIME encoded words, and the hex digit they read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The value of an ASCII hex digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// The bytes with every `escape` followed by two hex digits replaced by the byte they spell and,
// when `space` is given, every `space` byte by a space. An escape without two hex digits after it
// stays as it is, and a decoded byte is never read again. The result is bytes: it is not checked
// for UTF-8.
std::string decode_hex_escapes(std::string_view text, char escape, std::optional<char> space);

// decode_hex_escapes with "%" and, when `plus_as_space`, "+" as the space (the form encoding of a
// query).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace tandrel

/*
 * Decodes hex escapes in a single forward pass, with percent_decode merely choosing the escape and
 * space bytes.
 */
#include "core/text/percent_decoding.h"

namespace tandrel {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_hex_escapes(std::string_view text, char escape, std::optional<char> space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested on the raw byte only, so with "+" as the space an escaped "%2B" still yields a plus
    // sign.
    if (space && c == *space) {
      out += ' ';
    } else if (c == escape && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter J. Skipping both digits makes "%2541" come out as
      // "%41".
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  return decode_hex_escapes(text, '%', plus_as_space ? std::optional<char>('+') : std::nullopt);
}

}  // namespace tandrel

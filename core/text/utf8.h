// The UTF-8 encoder and the check of one sequence, inline so that every reader can use them
// without linking the text library (the JSON reader's fuzzer links the JSON code alone).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel {

// Appends the UTF-8 form of a Unicode scalar value (a code point that is not a surrogate, at
// most U+10FFFF); the caller checks that it is one.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What starts at byte `at` (< text.size()) of a text read as UTF-8. `length` is the size of the
// well-formed sequence there (1 for a byte below 0x80; no overlong form, surrogate or code
// point above U+10FFFF), or 0 when it is none; `cut_off` then says whether every byte up to the
// end of the text was right and only the end came too soon.
struct Utf8Sequence {
  size_t length = 0;
  bool cut_off = false;
};

inline Utf8Sequence utf8_sequence_at(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {1, false};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= text.size()) return {0, true};
    const auto b = static_cast<unsigned char>(text[at + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {};
  }
  return {need + 1, false};
}

}  // namespace tandrel

#include "core/records/mail_preview.h"

#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The code point at `pos`, advancing `pos` past it. A byte that starts no valid UTF-8 sequence
// is one character of its own, returned as U+FFFD (not white space).
char32_t next_code_point(std::string_view s, size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  const size_t len = (lead >= 0xC2 && lead <= 0xDF)   ? 2
                     : (lead >= 0xE0 && lead <= 0xEF) ? 3
                     : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                      : 0;
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t c = lead & (0x7F >> len);
  bool ok = len != 0 && pos + len <= s.size();
  for (size_t i = 1; ok && i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    ok = (b & 0xC0) == 0x80;
    c = (c << 6) | (b & 0x3F);
  }
  ok = ok && c >= kMin[len] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  pos += ok ? len : 1;
  return ok ? c : 0xFFFD;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank_due = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_unicode_whitespace(next_code_point(text, pos))) {
      blank_due = !out.empty();
      continue;
    }
    if (blank_due) out += ' ';
    blank_due = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

std::string truncate_preview(std::string_view text) { return truncate_chars(text, kPreviewChars); }

std::optional<std::string> body_preview(std::string_view text, std::string_view fallback) {
  for (std::string_view source : {text, fallback}) {
    std::string collapsed = collapse_whitespace(source);
    if (!collapsed.empty()) return truncate_preview(collapsed);
  }
  return std::nullopt;
}

}  // namespace tandrel

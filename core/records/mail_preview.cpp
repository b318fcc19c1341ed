#include "core/records/mail_preview.h"

#include "core/text/text_helpers.h"

namespace tandrel {

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank_due = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_unicode_whitespace(next_char(text, pos))) {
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

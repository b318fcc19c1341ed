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

namespace {

// How many characters decide whether a text is clean.
constexpr size_t kNoiseWindowChars = 160;
// A score from this on marks style-sheet or template noise.
constexpr int kNoiseThreshold = 3;

// The text's first `n` characters.
std::string_view first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
  return text.substr(0, pos);
}

bool is_clean(std::string_view text) {
  return css_noise_score(first_chars(text, kNoiseWindowChars)) < kNoiseThreshold;
}

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the readable part of a noisy body starts: its first CJK ideograph, else the first ASCII
// letter followed by a clean window; the whole text when neither exists.
std::string_view readable_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_cjk_ideograph(next_char(text, pos))) return text.substr(at);
  }
  pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_ascii_letter(next_char(text, pos)) && is_clean(text.substr(at))) return text.substr(at);
  }
  return text;
}

}  // namespace

int css_noise_score(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "._email_template_style_wrapper",
      "{font-family:",
      "font-family:",
      "font-size:",
      "line-height:",
      "@media",
      "-webkit-",
      "</style>",
      "<style",
      "!important",
  };
  const std::string lowered = ascii_lowercase(text);
  int score = 0;
  for (std::string_view marker : kMarkers) {
    if (lowered.find(marker) != std::string::npos) ++score;
  }
  return score;
}

std::optional<std::string> body_preview(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (!trimmed.empty()) {
    const std::string_view start = is_clean(trimmed) ? trimmed : readable_start(trimmed);
    std::string collapsed = collapse_whitespace(start);
    if (!collapsed.empty() && is_clean(collapsed)) return truncate_preview(collapsed);
  }
  // The subject is shown as it is, noise or not.
  std::string collapsed = collapse_whitespace(fallback);
  if (!collapsed.empty()) return truncate_preview(collapsed);
  return std::nullopt;
}

}  // namespace tandrel

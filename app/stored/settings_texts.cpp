/*
 * Turns settings values into display text: secrets are masked by character rather than by byte,
 * and language codes are looked up in a fixed table after trimming.
 */
#include "app/stored/settings_texts.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text/text_helpers.h"

namespace tandrel {

std::string mask_api_key(std::string_view secret) {
  const auto trimmed = trim_unicode_whitespace(secret);
  if (trimmed.empty()) return "未配置";
  // Byte offsets of every character start, so the cut never splits a character.
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < trimmed.size();) {
    starts.push_back(pos);
    next_char(trimmed, pos);
  }
  const size_t n = starts.size();
  // With 9 characters, 3 + 4 show and 2 are hidden; with 8 or fewer none show. The constant 24
  // asterisks keep the length out of the mask.
  if (n > 8) {
    return std::string(trimmed.substr(0, starts[3])) + std::string(24, '*') +
           std::string(trimmed.substr(starts[n - 4]));
  }
  return std::string(std::max<size_t>(n, 4), '*');
}

std::string language_label(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames = {{
      {"zh-CN", "中文（简体）"},
      {"zh-TW", "中文（繁体）"},
      {"en", "English"},
      {"ja", "日本語"},
      {"ko", "한국어"},
      {"fr", "Français"},
      {"de", "Deutsch"},
      {"es", "Español"},
  }};
  const std::string_view trimmed = trim_unicode_whitespace(code);
  for (const auto& [known, name] : kNames) {
    if (trimmed == known) return std::string(name);
  }
  // The untrimmed input is returned, so an unknown " xx " keeps its blanks.
  return std::string(code);
}

}  // namespace tandrel

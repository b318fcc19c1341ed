/*
 * Trims the form text with the Unicode-aware helper before judging it, so a text of blanks alone
 * counts as empty.
 */
#include "app/stored/form_rules.h"

#include <fmt/format.h>

#include "core/text/text_helpers.h"

namespace tandrel::form_rules {

AppResult<std::string> require_non_empty(std::string_view text, std::string_view label) {
  const auto trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return unexpected(AppError::Validation(fmt::format("{}不能为空", label)));
  return std::string(trimmed);
}

std::string trim_or_default(std::string_view text, std::string_view fallback) {
  const auto trimmed = trim_unicode_whitespace(text);
  // Only the text is trimmed: a fallback with outer blanks keeps them.
  return std::string(trimmed.empty() ? fallback : trimmed);
}

bool is_local_ai_provider(std::string_view provider) {
  // " Offline " becomes "offline" and matches; a blank provider matches no name and so is not
  // local.
  const std::string p = ascii_lowercase(trim_unicode_whitespace(provider));
  return p == "local" || p == "offline" || p == "heuristic" || p == "local_heuristic";
}

}  // namespace tandrel::form_rules

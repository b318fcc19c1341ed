/*
 * Compares a rule's sender text with a message's sender, ignoring ASCII letter case. The message
 * side is first reduced to the address in angle brackets where there is one, and the rule side to
 * trimmed text or nothing.
 */
#include "core/pipeline/rule_sender_match.h"

#include "core/text/text_helpers.h"

namespace tandrel {

std::string_view sender_match_text(std::string_view sender) {
  const std::string_view t = trim_unicode_whitespace(sender);
  // The last opening bracket is used, so brackets inside a display name before the address are
  // passed over.
  const size_t lt = t.rfind('<');
  if (lt == std::string_view::npos) return t;
  const size_t gt = t.find('>', lt + 1);
  if (gt == std::string_view::npos) return t;
  const std::string_view inner = trim_unicode_whitespace(t.substr(lt + 1, gt - lt - 1));
  return inner.empty() ? t : inner;
}

std::optional<std::string> normalize_rule_sender(const std::optional<std::string>& rule_sender) {
  if (!rule_sender) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*rule_sender);
  if (t.empty() || t == "@") return std::nullopt;
  return std::string(t);
}

bool rule_sender_matches(std::string_view rule_sender, std::string_view message_sender) {
  const auto wanted = normalize_rule_sender(std::string(rule_sender));
  // Without this return, an empty wanted text would be found in every sender.
  if (!wanted) return false;
  return ascii_lowercase(sender_match_text(message_sender)).find(ascii_lowercase(*wanted)) !=
         std::string::npos;
}

}  // namespace tandrel

/*
 * Turns stored UID text into numbers by strict digit parsing; the retired form splits at "@" and
 * puts both halves through the same parser.
 */
#include "core/records/mailbox_account.h"

#include <limits>

#include "core/json/codec_impl.h"

namespace tandrel {

std::optional<uint32_t> parse_mail_uid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from wrapping however long the text is:
    // "4294967295" passes, "4294967296" fails at its last digit.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<RetiredMailUid> parse_retired_mail_uid(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto uid = parse_mail_uid(text.substr(0, at));
  const auto validity = parse_mail_uid(text.substr(at + 1));
  if (!uid || !validity) return std::nullopt;
  return RetiredMailUid{*uid, *validity};
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailboxAccount);

}  // namespace tandrel

// Mailbox accounts: one mailbox that the system fetches over IMAP and sends from over SMTP, with
// the enumerations of its provider, login, state, body caching and SMTP security.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/outgoing_message.h"

namespace tandrel {

// The kind of mail service.
enum class MailProvider { Imap, Gmail, Outlook, Custom };
// How the IMAP login authenticates.
enum class AuthType { Password, AppPassword, OAuth };
// Connected after a successful sync, error after a failed fetch, paused by the user.
enum class MailboxStatus { Connected, Error, Paused };

template <>
struct EnumNames<MailProvider> {
  static constexpr std::string_view name = "MailProvider";
  static constexpr std::array<std::string_view, 4> names = {"imap", "gmail", "outlook", "custom"};
};

template <>
struct EnumNames<AuthType> {
  static constexpr std::string_view name = "AuthType";
  static constexpr std::array<std::string_view, 3> names = {"password", "app_password", "o_auth"};
};

template <>
struct EnumNames<MailboxStatus> {
  static constexpr std::string_view name = "MailboxStatus";
  static constexpr std::array<std::string_view, 3> names = {"connected", "error", "paused"};
};

struct MailboxAccount {
  // "mailbox_" and a random UUID, given at creation.
  std::string id;
  MailProvider provider = MailProvider::Imap;
  // The mailbox address; also the IMAP login name.
  std::string email;
  // The name shown for the account and used as the sender's display name.
  std::optional<std::string> display_name;
  std::optional<std::string> imap_host;
  // Absent means 993.
  std::optional<uint16_t> imap_port;
  AuthType auth_type = AuthType::Password;
  // Where the IMAP password lives: "keychain://service/category/account". The secret itself
  // never enters the record.
  std::optional<std::string> credential_ref;
  MailboxStatus status = MailboxStatus::Connected;
  // The highest INBOX UID already fetched, as decimal digits; none before the first fetch.
  std::optional<std::string> last_seen_uid;
  BodyCachePolicy body_cache_policy = BodyCachePolicy::StoreFull;
  std::optional<std::string> smtp_host;
  // Absent means the default port of the security mode.
  std::optional<uint16_t> smtp_port;
  SmtpSecurity smtp_security = SmtpSecurity::StartTls;
  // The credential-store reference of the SMTP password.
  std::optional<std::string> smtp_credential_ref;
  UtcTime created_at;
  UtcTime updated_at;
  // The UIDVALIDITY the server announced for INBOX when the last seen UID was taken; none
  // before a sync has seen one. Another value means the server numbered the mailbox anew, and
  // the UIDs known of it name nothing any more.
  std::optional<uint32_t> uid_validity;
  // How many older messages of INBOX a sync left on the server, as far as it knows: a first sync
  // takes only the newest mail, and a sync since a day only what came since then. None (or 0)
  // when nothing is known to be left.
  std::optional<uint64_t> mail_left_on_server;

  bool operator==(const MailboxAccount&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailboxAccount)
};

// Stored accounts predate some members: those read back with their defaults when left out. In
// the array form the display name, credential reference and last seen UID must still be given.
template <>
struct Fields<MailboxAccount> {
  static constexpr std::string_view name = "MailboxAccount";
  template <class T = MailboxAccount>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("provider", &T::provider),
      required("email", &T::email),
      optional("display_name", &T::display_name),
      defaulted("imap_host", &T::imap_host, std::nullopt),
      defaulted("imap_port", &T::imap_port, std::nullopt),
      required("auth_type", &T::auth_type),
      optional("credential_ref", &T::credential_ref),
      required("status", &T::status),
      optional("last_seen_uid", &T::last_seen_uid),
      defaulted("body_cache_policy", &T::body_cache_policy, BodyCachePolicy::StoreFull),
      defaulted("smtp_host", &T::smtp_host, std::nullopt),
      defaulted("smtp_port", &T::smtp_port, std::nullopt),
      defaulted("smtp_security", &T::smtp_security, SmtpSecurity::StartTls),
      defaulted("smtp_credential_ref", &T::smtp_credential_ref, std::nullopt),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      defaulted("uid_validity", &T::uid_validity, std::nullopt),
      defaulted("mail_left_on_server", &T::mail_left_on_server, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailboxAccount);

// A UID as stored: decimal digits with an optional leading "+" that fit in 32 bits; none for any
// other text.
std::optional<uint32_t> parse_mail_uid(std::string_view text);

// The stored UID of mail that a renumbering of its mailbox (another UIDVALIDITY) did not find on
// the server again: "{uid}@{uidvalidity}", the UID it had under the numbering it was fetched in.
// No server UID can equal it, so it never names a message of the mailbox as it is numbered now.
struct RetiredMailUid {
  uint32_t uid = 0;
  uint32_t uid_validity = 0;
  bool operator==(const RetiredMailUid&) const = default;
};
// The retired UID a stored text holds; none for any other text (a UID in force among them).
std::optional<RetiredMailUid> parse_retired_mail_uid(std::string_view text);

// A message of INBOX as the server numbers it now: its UID and its Message-ID as the header gives
// it (none when it has none).
struct ServerMessage {
  uint32_t uid = 0;
  std::optional<std::string> message_id;
  bool operator==(const ServerMessage&) const = default;
};

}  // namespace tandrel

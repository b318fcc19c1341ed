// The records the account screen and the outbox exchange with the service: the mailbox account
// view and the account forms, the outgoing message view and the draft form. Written and read with
// camelCase keys in the order given here; a view never carries a password, only references.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/field_defaults.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mailbox_account.h"
#include "core/records/outgoing_message.h"

namespace tandrel {

// The page's names of the IMAP login kinds: the OAuth login is "oauth" there, not the stored
// "o_auth".
struct AuthTypeWireNames {
  static constexpr std::string_view name = "AuthType";
  static constexpr std::array<std::string_view, 3> names = {"password", "app_password", "oauth"};
};

// One mailbox account as the page shows it.
struct MailboxAccountDto {
  std::string id;
  std::string email;
  MailProvider provider = MailProvider::Imap;
  std::optional<std::string> display_name;
  std::optional<std::string> imap_host;
  std::optional<uint16_t> imap_port;
  AuthType auth_type = AuthType::AppPassword;  // written by its page name (AuthTypeWireNames)
  // Only a "keychain://" reference. Older accounts may hold the password itself in this
  // column; their view carries none, so the password never reaches the page.
  std::optional<std::string> credential_ref;
  MailboxStatus status = MailboxStatus::Connected;
  std::optional<std::string> last_seen_uid;
  BodyCachePolicy body_cache_policy = BodyCachePolicy::StoreFull;
  UtcTime updated_at;
  std::optional<std::string> smtp_host;
  std::optional<uint16_t> smtp_port;
  SmtpSecurity smtp_security = SmtpSecurity::StartTls;
  // True when the account has an SMTP credential reference of its own.
  bool smtp_has_dedicated_credential = false;
  // Older messages of INBOX that the syncs left on the server (MailboxAccount); none or 0: none
  // known.
  std::optional<uint64_t> mail_left_on_server;

  // The view of a stored account; a credential reference that does not start with
  // "keychain://" (after white space) is left out (none). Never fails.
  static MailboxAccountDto from_record(const MailboxAccount& account);

  bool operator==(const MailboxAccountDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailboxAccountDto)
};

template <>
struct Fields<MailboxAccountDto> {
  static constexpr std::string_view name = "MailboxAccountDto";
  template <class T = MailboxAccountDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("email", &T::email),
      required("provider", &T::provider),
      optional("displayName", &T::display_name),
      optional("imapHost", &T::imap_host),
      optional("imapPort", &T::imap_port),
      required<EnumCodec<AuthType, AuthTypeWireNames>>("authType", &T::auth_type),
      optional("credentialRef", &T::credential_ref),
      required("status", &T::status),
      optional("lastSeenUid", &T::last_seen_uid),
      required("bodyCachePolicy", &T::body_cache_policy),
      required("updatedAt", &T::updated_at),
      optional("smtpHost", &T::smtp_host),
      optional("smtpPort", &T::smtp_port),
      required("smtpSecurity", &T::smtp_security),
      required("smtpHasDedicatedCredential", &T::smtp_has_dedicated_credential),
      defaulted("mailLeftOnServer", &T::mail_left_on_server, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailboxAccountDto);

// The form of a new mailbox account. Passwords arrive here in the clear (or as references) and
// go to the credential store; they never reach the record. Read for shape only: provider, email
// and authType are required; displayName to credentialRef may be null or left out but are
// elements the array form must hold (at least 7); the SMTP members and bodyCachePolicy may also
// be left off its end. bodyCachePolicy and smtpSecurity take no null. The choices are texts, read
// loosely (parse_mail_provider and the others below); the page sends the names of the view's.
struct MailboxDraftDto {
  std::string provider;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> imap_host;
  std::optional<uint16_t> imap_port;
  std::string auth_type;
  // The IMAP password or a "keychain://" reference.
  std::optional<std::string> credential_ref;
  std::string body_cache_policy;
  std::optional<std::string> smtp_host;
  std::optional<uint16_t> smtp_port;
  std::string smtp_security;
  // The SMTP password or a "keychain://" reference.
  std::optional<std::string> smtp_credential;

  bool operator==(const MailboxDraftDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailboxDraftDto)
};

// The members of the account form under the page's keys, for the new-account form and, after its
// id, for the edited one.
template <class T>
inline const auto mailbox_form_fields = std::tuple{
    required<EnumTextCodec<MailProvider>>("provider", &T::provider),
    required("email", &T::email),
    optional("displayName", &T::display_name),
    optional("imapHost", &T::imap_host),
    optional("imapPort", &T::imap_port),
    required<EnumTextCodec<AuthType, AuthTypeWireNames>>("authType", &T::auth_type),
    optional("credentialRef", &T::credential_ref),
    defaulted<EnumTextCodec<BodyCachePolicy>>("bodyCachePolicy", &T::body_cache_policy,
                                              default_body_cache_policy()),
    defaulted("smtpHost", &T::smtp_host, std::nullopt),
    defaulted("smtpPort", &T::smtp_port, std::nullopt),
    defaulted<EnumTextCodec<SmtpSecurity>>("smtpSecurity", &T::smtp_security,
                                           default_smtp_security()),
    defaulted("smtpCredential", &T::smtp_credential, std::nullopt),
};

template <>
struct Fields<MailboxDraftDto> {
  static constexpr std::string_view name = "MailboxDraftDto";
  template <class T = MailboxDraftDto>
  static inline const auto list = mailbox_form_fields<T>;
};
TANDREL_JSON_EXTERN_CODEC(MailboxDraftDto);

// The form of an edited account: the new-account form with the account's id, which its readers
// take first.
struct MailboxUpdateDto : MailboxDraftDto {
  std::string id;

  bool operator==(const MailboxUpdateDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailboxUpdateDto)
};

template <>
struct Fields<MailboxUpdateDto> {
  static constexpr std::string_view name = "MailboxUpdateDto";
  template <class T = MailboxUpdateDto>
  static inline const auto list = std::tuple_cat(std::tuple{required("id", &T::id)},
                                                 mailbox_form_fields<T>);
};
TANDREL_JSON_EXTERN_CODEC(MailboxUpdateDto);

// One attachment of an outgoing message, as the page sends it and sees it.
struct OutgoingAttachmentDto : OutgoingAttachment {
  static OutgoingAttachmentDto from_record(const OutgoingAttachment& a) { return {a}; }

  bool operator==(const OutgoingAttachmentDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(OutgoingAttachmentDto)
};

template <>
struct Fields<OutgoingAttachmentDto> : CamelCaseView<OutgoingAttachment> {
  static constexpr std::string_view name = "OutgoingAttachmentDto";
};
TANDREL_JSON_EXTERN_CODEC(OutgoingAttachmentDto);

// The placeholder address of a message whose mailbox account no longer exists.
inline constexpr std::string_view kUnknownMailboxEmail = "未知邮箱";

// One outgoing message as the page shows it: the record's fields, its attachments in their view,
// and the sending address after the mailbox id.
struct OutgoingMessageDto : OutgoingMessage {
  std::string mailbox_email;

  // The view of a message; `mailbox_email` none gives "未知邮箱". Never fails.
  static OutgoingMessageDto from_record(const OutgoingMessage& message,
                                        const std::optional<std::string>& mailbox_email);

  bool operator==(const OutgoingMessageDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(OutgoingMessageDto)
};

template <>
struct Fields<OutgoingMessageDto> : CamelCaseView<OutgoingMessage> {
  static constexpr std::string_view name = "OutgoingMessageDto";
  static constexpr auto codecs = std::tuple{
      member_codec<AsView<std::vector<OutgoingAttachmentDto>>>(&OutgoingMessage::attachments)};
  template <class T = OutgoingMessageDto>
  static inline const auto extras = std::tuple{
      placed_after(&OutgoingMessage::mailbox_id, required("mailbox_email", &T::mailbox_email)),
  };
};
TANDREL_JSON_EXTERN_CODEC(OutgoingMessageDto);

// One view per message, in order, each with the e-mail of the first account whose id equals
// the message's mailbox id exactly, or "未知邮箱". Never fails.
std::vector<OutgoingMessageDto> build_outgoing_message_dtos(
    const std::vector<OutgoingMessage>& messages, const std::vector<MailboxAccount>& accounts);

// The draft form of cmd_save_outgoing_draft and of the chat tool that drafts fresh mail: a draft
// under camelCase keys, its attachments in their view. Only mailboxId, subject, bodyText and
// recipientsTo are required; the other members may be left out (as may the trailing elements of
// the array form after recipientsTo), but a list given as null is refused.
struct OutgoingDraftInputDto : OutgoingDraft {
  bool operator==(const OutgoingDraftInputDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(OutgoingDraftInputDto)
};

template <>
struct Fields<OutgoingDraftInputDto> : CamelCaseView<OutgoingDraft> {
  static constexpr std::string_view name = "OutgoingDraftInputDto";
  static constexpr auto codecs = std::tuple{
      member_codec<AsView<std::vector<OutgoingAttachmentDto>>>(&OutgoingDraft::attachments)};
};
TANDREL_JSON_EXTERN_CODEC(OutgoingDraftInputDto);

// The request of cmd_generate_reply_draft: the mail event to answer, the user's intent in free
// text and the draft's language (overriding the user's preference). Only eventId is required;
// other keys are ignored.
struct GenerateReplyRequestDto {
  std::string event_id;
  std::optional<std::string> instructions;
  std::optional<std::string> language;

  bool operator==(const GenerateReplyRequestDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(GenerateReplyRequestDto)
};

template <>
struct Fields<GenerateReplyRequestDto> {
  static constexpr std::string_view name = "GenerateReplyRequestDto";
  template <class T = GenerateReplyRequestDto>
  static inline const auto list = std::tuple{
      required("eventId", &T::event_id),
      defaulted("instructions", &T::instructions, std::nullopt),
      defaulted("language", &T::language, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(GenerateReplyRequestDto);

// Form choices, read loosely: never fail.
// Trimmed, lower-cased: "gmail", "outlook", "custom" give that provider, anything else imap.
MailProvider parse_mail_provider(std::string_view text);
// Trimmed, lower-cased: "password" gives password, "oauth" o_auth, anything else app_password.
AuthType parse_auth_type(std::string_view text);
// Trimmed, lower-cased: "tls", "ssl", "ssltls", "ssl_tls" give tls; "none", "plain", "off"
// give none; anything else (the empty text too) start_tls.
SmtpSecurity parse_smtp_security_loose(std::string_view text);
// Trimmed, lower-cased: draft, sending, sent and failed give that status; anything else none.
std::optional<OutgoingStatus> parse_outgoing_status_filter(std::string_view text);

}  // namespace tandrel

/*
 * Turns stored mail records into the views the page reads, and the page's free-text choices into
 * enum values. The from_record functions copy a record and hold back or add what the page needs,
 * and build_outgoing_message_dtos joins messages with their accounts to find the sending address.
 * The parsers share one normalising step and do not fail: three fall back to a default, and the
 * status filter gives none. No state is kept between calls.
 */
#include "app/mail/mail_dtos.h"

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {

MailboxAccountDto MailboxAccountDto::from_record(const MailboxAccount& a) {
  MailboxAccountDto dto;
  dto.id = a.id;
  dto.email = a.email;
  dto.provider = a.provider;
  dto.display_name = a.display_name;
  dto.imap_host = a.imap_host;
  dto.imap_port = a.imap_port;
  dto.auth_type = a.auth_type;
  // Anything but a reference is a password kept in the clear by an older version; the view
  // drops it rather than showing a masked copy: the update form reads the same key, and a
  // placeholder sent back would replace the working password.
  if (a.credential_ref && trim_unicode_whitespace(*a.credential_ref).starts_with("keychain://")) {
    // Trimming serves only the test; the reference is passed on exactly as stored, outer white
    // space included.
    dto.credential_ref = a.credential_ref;
  }
  dto.status = a.status;
  dto.last_seen_uid = a.last_seen_uid;
  dto.body_cache_policy = a.body_cache_policy;
  dto.updated_at = a.updated_at;
  dto.smtp_host = a.smtp_host;
  dto.smtp_port = a.smtp_port;
  dto.smtp_security = a.smtp_security;
  // Only the existence of a separate SMTP credential is told; the reference itself stays out of
  // the view.
  dto.smtp_has_dedicated_credential = a.smtp_credential_ref.has_value();
  dto.mail_left_on_server = a.mail_left_on_server;
  return dto;
}

OutgoingMessageDto OutgoingMessageDto::from_record(
    const OutgoingMessage& m, const std::optional<std::string>& mailbox_email) {
  OutgoingMessageDto dto;
  // Assigns the whole base part at once, so a field added to OutgoingMessage reaches the view
  // without a change here.
  static_cast<OutgoingMessage&>(dto) = m;
  dto.mailbox_email = mailbox_email.value_or(std::string(kUnknownMailboxEmail));
  return dto;
}

std::vector<OutgoingMessageDto> build_outgoing_message_dtos(
    const std::vector<OutgoingMessage>& messages, const std::vector<MailboxAccount>& accounts) {
  std::vector<OutgoingMessageDto> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    // Declared inside the loop so that a message without a matching account starts from none, and
    // gets the placeholder rather than the address of the message before it.
    std::optional<std::string> email;
    for (const auto& a : accounts) {
      if (a.id == m.mailbox_id) {
        email = a.email;
        // The first match wins if an id occurs twice. An account with an empty address still
        // counts as found, so the view shows the empty text, not the placeholder.
        break;
      }
    }
    out.push_back(OutgoingMessageDto::from_record(m, email));
  }
  return out;
}

namespace {

std::string trimmed_lower(std::string_view text) {
  return ascii_lowercase(trim_unicode_whitespace(text));
}

}  // namespace

// "  Gmail " becomes "gmail" and gives Gmail; "imap", an empty text and an unknown name all reach
// the last return.
MailProvider parse_mail_provider(std::string_view text) {
  const auto t = trimmed_lower(text);
  if (t == "gmail") return MailProvider::Gmail;
  if (t == "outlook") return MailProvider::Outlook;
  if (t == "custom") return MailProvider::Custom;
  return MailProvider::Imap;
}

AuthType parse_auth_type(std::string_view text) {
  const auto t = trimmed_lower(text);
  if (t == "password") return AuthType::Password;
  if (t == "oauth") return AuthType::OAuth;
  // "app_password" has no test of its own and arrives here with the unknown texts. So does the
  // stored spelling "o_auth", as only the page's "oauth" is matched.
  return AuthType::AppPassword;
}

SmtpSecurity parse_smtp_security_loose(std::string_view text) {
  const auto t = trimmed_lower(text);
  if (t == "tls" || t == "ssl" || t == "ssltls" || t == "ssl_tls") return SmtpSecurity::Tls;
  if (t == "none" || t == "plain" || t == "off") return SmtpSecurity::None;
  // An unrecognised choice becomes StartTls, never None: encryption is turned off only by one of
  // the three words above.
  return SmtpSecurity::StartTls;
}

// Has no default status, unlike the parsers above: "all", an empty text or a misspelling gives
// none.
std::optional<OutgoingStatus> parse_outgoing_status_filter(std::string_view text) {
  const auto t = trimmed_lower(text);
  if (t == "draft") return OutgoingStatus::Draft;
  if (t == "sending") return OutgoingStatus::Sending;
  if (t == "sent") return OutgoingStatus::Sent;
  if (t == "failed") return OutgoingStatus::Failed;
  return std::nullopt;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailboxAccountDto);
// Each type the header marks with TANDREL_JSON_EXTERN_CODEC has its pair of lines here; a new one
// needs the same.
TANDREL_JSON_INSTANTIATE_SHAPE(MailboxAccountDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailboxDraftDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MailboxDraftDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailboxUpdateDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MailboxUpdateDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(OutgoingAttachmentDto);
TANDREL_JSON_INSTANTIATE_SHAPE(OutgoingAttachmentDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(OutgoingMessageDto);
TANDREL_JSON_INSTANTIATE_SHAPE(OutgoingMessageDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(OutgoingDraftInputDto);
TANDREL_JSON_INSTANTIATE_SHAPE(OutgoingDraftInputDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(GenerateReplyRequestDto);
TANDREL_JSON_INSTANTIATE_SHAPE(GenerateReplyRequestDto);

}  // namespace tandrel

// Outgoing messages: mails the user writes or has sent from a mailbox account, their
// attachments, their send and Sent-folder states, and the SMTP security of an account.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"

namespace tandrel {

// Only a draft or a failed message may be edited or sent.
enum class OutgoingStatus { Draft, Sending, Sent, Failed };
// The state of the copy filed in the mailbox's Sent folder.
enum class SentArchiveStatus { NotAttempted, Archived, Failed };
// The connection security of a mailbox account's SMTP server.
enum class SmtpSecurity { Tls, StartTls, None };

template <>
struct EnumNames<OutgoingStatus> {
  static constexpr std::string_view name = "OutgoingStatus";
  static constexpr std::array<std::string_view, 4> names = {"draft", "sending", "sent", "failed"};
};

template <>
struct EnumNames<SentArchiveStatus> {
  static constexpr std::string_view name = "SentArchiveStatus";
  static constexpr std::array<std::string_view, 3> names = {"not_attempted", "archived", "failed"};
};

template <>
struct EnumNames<SmtpSecurity> {
  static constexpr std::string_view name = "SmtpSecurity";
  static constexpr std::array<std::string_view, 3> names = {"tls", "start_tls", "none"};
};

// One file to send with a message.
struct OutgoingAttachment {
  // Given by whoever adds the attachment.
  std::string id;
  // The name shown to recipients.
  std::string filename;
  // The MIME type.
  std::string content_type;
  // The size of the decoded content.
  uint64_t size_bytes = 0;
  // The content in Base64; decoded only when the message is sent.
  std::string data_base64;

  bool operator==(const OutgoingAttachment&) const = default;
  TANDREL_JSON_ENTRY_POINTS(OutgoingAttachment)
};

template <>
struct Fields<OutgoingAttachment> {
  static constexpr std::string_view name = "OutgoingAttachment";
  template <class T = OutgoingAttachment>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("filename", &T::filename),
      required("content_type", &T::content_type),
      required("size_bytes", &T::size_bytes),
      required("data_base64", &T::data_base64),
  };
};
TANDREL_JSON_EXTERN_CODEC(OutgoingAttachment);

// The content of a message as its author gives it; the id is absent when a new one is wanted.
struct OutgoingDraft {
  std::optional<std::string> id;
  std::string mailbox_id;
  std::optional<std::string> source_event_id;
  std::optional<std::string> source_run_id;
  std::optional<std::string> source_assignment_id;
  std::string subject;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  std::vector<std::string> recipients_bcc;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> language;
  std::vector<OutgoingAttachment> attachments;

  bool operator==(const OutgoingDraft&) const = default;
};

// The rows a draft and its message share: everything the user writes, between the id (which a
// draft may leave out) and the send's outcome (which only a message has).
template <class T>
inline const auto outgoing_content_fields = std::tuple{
    required("mailbox_id", &T::mailbox_id),
    defaulted("source_event_id", &T::source_event_id, std::nullopt),
    defaulted("source_run_id", &T::source_run_id, std::nullopt),
    defaulted("source_assignment_id", &T::source_assignment_id, std::nullopt),
    required("subject", &T::subject),
    required("body_text", &T::body_text),
    defaulted("body_html", &T::body_html, std::nullopt),
    required("recipients_to", &T::recipients_to),
    defaulted("recipients_cc", &T::recipients_cc, std::vector<std::string>{}),
    defaulted("recipients_bcc", &T::recipients_bcc, std::vector<std::string>{}),
    defaulted("in_reply_to", &T::in_reply_to, std::nullopt),
    defaulted("references", &T::references, std::vector<std::string>{}),
    defaulted("language", &T::language, std::nullopt),
    defaulted("attachments", &T::attachments, std::vector<OutgoingAttachment>{}),
};

// The members of a draft as the message keeps them: a draft form is read by this table (under
// the form's keys, app/mail/mail_dtos.h). A draft is never stored, so no codec of its own is
// compiled.
template <>
struct Fields<OutgoingDraft> {
  static constexpr std::string_view name = "OutgoingDraft";
  template <class T = OutgoingDraft>
  static inline const auto list = std::tuple_cat(std::tuple{defaulted("id", &T::id, std::nullopt)},
                                                 outgoing_content_fields<T>);
};

struct OutgoingMessage {
  // Record id with the prefix "outgoing", or the id the draft carried.
  std::string id;
  // The mailbox account that sends it.
  std::string mailbox_id;
  // The mail event it answers.
  std::optional<std::string> source_event_id;
  // The harness run that drafted it.
  std::optional<std::string> source_run_id;
  // The user assignment it follows up.
  std::optional<std::string> source_assignment_id;
  std::string subject;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  std::vector<std::string> recipients_bcc;
  // Message-ID of the mail answered.
  std::optional<std::string> in_reply_to;
  // Message-IDs of the conversation.
  std::vector<std::string> references;
  std::optional<std::string> language;
  std::vector<OutgoingAttachment> attachments;
  OutgoingStatus status = OutgoingStatus::Draft;
  // The error text of the last failed send.
  std::optional<std::string> last_error;
  // Failed send attempts.
  uint32_t retry_count = 0;
  UtcTime created_at;
  UtcTime updated_at;
  // When SMTP accepted it.
  std::optional<UtcTime> sent_at;
  SentArchiveStatus sent_archive_status = SentArchiveStatus::NotAttempted;
  // The folder that received the copy.
  std::optional<std::string> sent_archive_mailbox;
  std::optional<std::string> sent_archive_error;
  std::optional<UtcTime> sent_archived_at;

  // A draft message from the draft's fields, taken over unchanged: the draft's id or a fresh
  // "outgoing" id, status draft, no send or archive outcome, created_at and updated_at from one
  // clock reading. Validates nothing and never fails.
  static OutgoingMessage create(OutgoingDraft draft);

  bool operator==(const OutgoingMessage&) const = default;
  TANDREL_JSON_ENTRY_POINTS(OutgoingMessage)
};

template <>
struct Fields<OutgoingMessage> {
  static constexpr std::string_view name = "OutgoingMessage";
  template <class T = OutgoingMessage>
  static inline const auto list =
      std::tuple_cat(std::tuple{required("id", &T::id)}, outgoing_content_fields<T>,
                     std::tuple{
                         required("status", &T::status),
                         defaulted("last_error", &T::last_error, std::nullopt),
                         defaulted("retry_count", &T::retry_count, uint32_t{0}),
                         required("created_at", &T::created_at),
                         required("updated_at", &T::updated_at),
                         defaulted("sent_at", &T::sent_at, std::nullopt),
                         defaulted("sent_archive_status", &T::sent_archive_status,
                                   SentArchiveStatus::NotAttempted),
                         defaulted("sent_archive_mailbox", &T::sent_archive_mailbox, std::nullopt),
                         defaulted("sent_archive_error", &T::sent_archive_error, std::nullopt),
                         defaulted("sent_archived_at", &T::sent_archived_at, std::nullopt),
                     });
};
TANDREL_JSON_EXTERN_CODEC(OutgoingMessage);

}  // namespace tandrel

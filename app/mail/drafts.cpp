// Outgoing drafts: saving, reading, listing and deleting the messages the user sends. A send may
// run meanwhile, so the status is checked where the change is written (modify_outgoing_message):
// a message a send has taken is never turned back into a draft, nor deleted.
#include <fmt/format.h>

#include "app/audit_note.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/smtp/outgoing_mime.h"
#include "app/service_context.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

bool is_locked(OutgoingStatus s) {
  return s == OutgoingStatus::Sending || s == OutgoingStatus::Sent;
}

// The body keeps its leading white space (indentation may be meant) and loses the trailing.
std::string trim_end(std::string_view text) {
  while (!text.empty()) {
    size_t pos = text.size() - 1;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    size_t p = pos;
    if (!is_unicode_whitespace(next_char(text, p))) break;
    text = text.substr(0, pos);
  }
  return std::string(text);
}

std::optional<std::string> html_or_none(const std::optional<std::string>& html) {
  if (!html) return std::nullopt;
  const auto t = trim_unicode_whitespace(*html);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The recipients as stored: each entry as the send reads it, so the outbox shows the address
// that goes out, not the full-width forms it was typed with.
std::vector<std::string> stored_recipients(const std::vector<std::string>& entries) {
  std::vector<std::string> folded;
  folded.reserve(entries.size());
  for (const std::string& entry : entries) folded.push_back(fold_full_width_recipient(entry));
  return collect_unique_addresses(folded);
}

// The stamp of a rewrite: the clock's reading, or just after the stored one where the clock has
// not moved past it (a coarse or stepped-back clock), so that every save is a version a page can
// tell from the one it opened.
UtcTime rewrite_stamp(UtcTime stored, UtcTime now) {
  if (now > stored) return now;
  if (stored.nanos + 1 < 1'000'000'000) return UtcTime{stored.seconds, stored.nanos + 1};
  return UtcTime{stored.seconds + 1, 0};
}

AppResult<std::optional<std::string>> email_of_mailbox(SqliteStore& db, const std::string& id) {
  auto accounts = db.list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  for (const auto& a : *accounts) {
    if (a.id == id) return std::optional<std::string>(a.email);
  }
  return std::optional<std::string>{};
}

}  // namespace

AppResult<OutgoingMessageDto> MailService::save_outgoing_draft(const OutgoingDraftInputDto& input) {
  return save_outgoing_draft_since(input, std::nullopt);
}

AppResult<OutgoingMessageDto> MailService::save_outgoing_draft_since(
    const OutgoingDraftInputDto& input, const std::optional<std::string>& base_updated_at) {
  SqliteStore& db = *context_->core->store();
  std::optional<UtcTime> base;
  if (base_updated_at) {
    auto read = parse_rfc3339(*base_updated_at);
    if (!read) {
      return unexpected(
          AppError::Validation(fmt::format("草稿的修改时间无法识别：{}", read.error())));
    }
    base = *read;
  }
  if (trim_unicode_whitespace(input.subject).empty()) {
    return unexpected(AppError::Validation("邮件主题不能为空"));
  }
  if (trim_unicode_whitespace(input.body_text).empty()) {
    return unexpected(AppError::Validation("邮件正文不能为空"));
  }
  bool has_to = false;
  for (const auto& r : input.recipients_to) has_to = has_to || !trim_unicode_whitespace(r).empty();
  if (!has_to) return unexpected(AppError::Validation("至少需要一个收件人"));
  for (const auto& [list, label] :
       {std::pair{&input.recipients_to, "收件人"}, std::pair{&input.recipients_cc, "抄送"},
        std::pair{&input.recipients_bcc, "密送"}}) {
    if (auto r = check_recipient_entries(*list, label); !r) return unexpected(r.error());
  }
  std::vector<OutgoingAttachment> attachments = input.attachments;
  if (auto r = check_attachment_limits(attachments); !r) return unexpected(r.error());

  // Held until the draft is written: a deletion of the account cannot come between the check
  // that it exists and the write, which would leave a draft of no account behind.
  const MailboxHolds::Hold in_use = mailbox_account_holds_.use(input.mailbox_id);
  auto account = db.get_mailbox_account(input.mailbox_id);
  if (!account) return unexpected(core_error(std::move(account).error()));
  if (!*account) return unexpected(AppError::NotFound(fmt::format("mailbox {}", input.mailbox_id)));
  const UtcTime now = now_utc();

  std::string subject(trim_unicode_whitespace(input.subject));
  std::string body = trim_end(input.body_text);
  // A rewrite keeps the stored message's mailbox, sources, retry count and send time.
  const auto rewrite_fields = [&](OutgoingMessage& message) {
    message.subject = subject;
    message.body_text = body;
    message.body_html = html_or_none(input.body_html);
    message.recipients_to = stored_recipients(input.recipients_to);
    message.recipients_cc = stored_recipients(input.recipients_cc);
    message.recipients_bcc = stored_recipients(input.recipients_bcc);
    message.source_assignment_id = input.source_assignment_id;
    message.in_reply_to = input.in_reply_to;
    message.references = input.references;
    message.attachments = attachments;
    if (input.language) message.language = input.language;
    message.status = OutgoingStatus::Draft;
    message.last_error = std::nullopt;
    message.sent_archive_status = SentArchiveStatus::NotAttempted;
    message.sent_archive_mailbox = std::nullopt;
    message.sent_archive_error = std::nullopt;
    message.sent_archived_at = std::nullopt;
    message.updated_at = rewrite_stamp(message.updated_at, now);
  };

  std::optional<OutgoingMessage> rewritten;
  const bool has_id = input.id && !input.id->empty();
  if (has_id) {
    bool locked = false, changed_elsewhere = false;
    // Checked in the same hold as the write: of two pages saving at once, the later is told.
    auto changed = db.modify_outgoing_message(
        *input.id, [&](OutgoingMessage& live) -> CoreResult<ChangeAction> {
          if (is_locked(live.status)) {
            locked = true;
            return ChangeAction::Keep;
          }
          if (base && live.updated_at != *base) {
            changed_elsewhere = true;
            return ChangeAction::Keep;
          }
          rewrite_fields(live);
          return ChangeAction::Write;
        });
    if (!changed) return unexpected(core_error(std::move(changed).error()));
    if (locked) return unexpected(AppError::Validation("该邮件已发送或正在发送，不能再编辑"));
    if (changed_elsewhere) {
      return unexpected(AppError::Validation(std::string(kDraftChangedElsewhere)));
    }
    rewritten = std::move(*changed);
  }

  OutgoingMessage message;
  const bool rewrite = rewritten.has_value();
  if (rewrite) {
    message = std::move(*rewritten);
  } else {
    OutgoingDraft draft;
    if (has_id) draft.id = *input.id;
    draft.mailbox_id = input.mailbox_id;
    draft.source_event_id = input.source_event_id;
    draft.source_run_id = input.source_run_id;
    draft.source_assignment_id = input.source_assignment_id;
    draft.subject = std::move(subject);
    draft.body_text = std::move(body);
    draft.body_html = html_or_none(input.body_html);
    draft.recipients_to = stored_recipients(input.recipients_to);
    draft.recipients_cc = stored_recipients(input.recipients_cc);
    draft.recipients_bcc = stored_recipients(input.recipients_bcc);
    draft.in_reply_to = input.in_reply_to;
    draft.references = input.references;
    draft.language = input.language;
    draft.attachments = std::move(attachments);
    message = OutgoingMessage::create(std::move(draft));
    if (auto r = db.upsert_outgoing_message(message); !r) {
      return unexpected(core_error(std::move(r).error()));
    }
  }

  if (auto r = record_audit_note(db, "note", rewrite ? "保存发件草稿" : "新建发件草稿",
                                 message.subject, message.id);
      !r) {
    return unexpected(r.error());
  }
  // The view names the mailbox the stored message will send from, which for a rewrite is the
  // stored one, not the form's.
  std::optional<std::string> email;
  if (message.mailbox_id == (*account)->id) {
    email = (*account)->email;
  } else {
    auto found = email_of_mailbox(db, message.mailbox_id);
    if (!found) return unexpected(std::move(found).error());
    email = std::move(*found);
  }
  return OutgoingMessageDto::from_record(message, email);
}

AppResult<std::optional<OutgoingMessageDto>> MailService::get_outgoing_message(
    const std::string& id) {
  SqliteStore& db = *context_->core->store();
  auto found = db.get_outgoing_message(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return std::optional<OutgoingMessageDto>{};
  auto email = email_of_mailbox(db, (*found)->mailbox_id);
  if (!email) return unexpected(std::move(email).error());
  return std::optional<OutgoingMessageDto>(OutgoingMessageDto::from_record(**found, *email));
}

AppResult<std::vector<OutgoingMessageDto>> MailService::list_outgoing_messages(
    const std::optional<std::string>& status_filter) {
  SqliteStore& db = *context_->core->store();
  std::optional<OutgoingStatus> status;
  if (status_filter) {
    const auto t = trim_unicode_whitespace(*status_filter);
    if (!t.empty() && ascii_lowercase(t) != "all") status = parse_outgoing_status_filter(t);
  }
  auto messages = db.list_outgoing_messages(status);
  if (!messages) return unexpected(core_error(std::move(messages).error()));
  auto accounts = db.list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  return build_outgoing_message_dtos(*messages, *accounts);
}

AppResult<void> MailService::delete_outgoing_message(const std::string& id) {
  SqliteStore& db = *context_->core->store();
  std::optional<std::string> subject;
  bool locked = false;
  auto deleted =
      db.modify_outgoing_message(id, [&](OutgoingMessage& live) -> CoreResult<ChangeAction> {
        if (is_locked(live.status)) {
          locked = true;
          return ChangeAction::Keep;
        }
        subject = live.subject;
        return ChangeAction::Delete;
      });
  if (!deleted) return unexpected(core_error(std::move(deleted).error()));
  if (locked) return unexpected(AppError::Validation("已发送或正在发送中的邮件不能删除"));
  if (!subject) return unexpected(AppError::NotFound(fmt::format("outgoing {}", id)));
  return record_audit_note(db, "note", "删除发件草稿", *subject, id);
}

}  // namespace tandrel

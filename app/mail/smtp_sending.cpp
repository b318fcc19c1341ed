// Sending one stored outgoing message over SMTP and filing it in the Sent folder. The user may
// edit or delete the message meanwhile, so every write of the send goes through
// modify_outgoing_message: the claim checks the status in the same hold as it sets "sending",
// and no later write re-creates a message that is gone. The send holds its account (a deletion
// of the account waits for it).
#include "app/mail/smtp_sending.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/reply_drafting.h"
#include "app/mail/smtp/outgoing_mime.h"
#include "app/mail/transport_adapters.h"
#include "app/service_context.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

void count_failed_attempt(OutgoingMessage& m) {
  if (m.retry_count != UINT32_MAX) ++m.retry_count;
}

// Holds a message id in the service's in-flight set for the time of one send.
class SendGuard {
 public:
  SendGuard(RwLock<std::set<std::string>>& set, std::string id) : set_(set), id_(std::move(id)) {
    held_ = set_.write([&](std::set<std::string>& s) { return s.insert(id_).second; });
  }
  ~SendGuard() {
    if (held_) set_.write([&](std::set<std::string>& s) { s.erase(id_); });
  }
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;
  bool held() const { return held_; }

 private:
  RwLock<std::set<std::string>>& set_;
  std::string id_;
  bool held_ = false;
};

// Whether the message names a thread: an In-Reply-To or a reference that is not blank.
bool has_thread_fields(const OutgoingMessage& m) {
  if (m.in_reply_to && !normalize_message_id(*m.in_reply_to).empty()) return true;
  return std::any_of(m.references.begin(), m.references.end(),
                     [](const std::string& id) { return !normalize_message_id(id).empty(); });
}

AppError already_sending() {
  return AppError::Validation("该邮件已发送或正在发送中，不能重复发送");
}

// Applies `change` to the stored message in one hold of the store; the message as stored then.
// A message deleted meanwhile is not brought back: `fallback` with the change is returned.
template <class F>
AppResult<OutgoingMessage> write_back(SqliteStore& db, OutgoingMessage fallback, F&& change) {
  auto stored = db.modify_outgoing_message(fallback.id,
                                           [&](OutgoingMessage& live) -> CoreResult<ChangeAction> {
                                             change(live);
                                             return ChangeAction::Write;
                                           });
  if (!stored) return unexpected(core_error(std::move(stored).error()));
  if (*stored) return std::move(**stored);
  change(fallback);
  return fallback;
}

}  // namespace

AppResult<std::string> resolve_smtp_password(CredentialStore& credentials, std::string_view ref) {
  const auto trimmed = trim_unicode_whitespace(ref);
  if (trimmed.empty()) return std::string();
  if (!trimmed.starts_with(kCredentialRefPrefix)) return std::string(trimmed);
  auto key = parse_credential_ref(trimmed);
  if (!key) {
    return unexpected(
        AppError::Validation(fmt::format("钥匙串凭据引用无效：{}", key.error().to_string())));
  }
  auto secret = credentials.read(*key);
  if (!secret) return unexpected(core_error(std::move(secret).error()));
  if (!*secret || trim_unicode_whitespace(**secret).empty()) {
    return unexpected(AppError::Validation("钥匙串中找不到该凭据，请在邮箱账户中重新填写密码"));
  }
  return std::move(**secret);
}

AppResult<size_t> fail_interrupted_sends(SqliteStore& store) {
  auto sending = store.list_outgoing_messages(OutgoingStatus::Sending);
  if (!sending) return unexpected(core_error(std::move(sending).error()));
  size_t repaired = 0;
  for (const auto& listed : *sending) {
    const UtcTime now = now_utc();
    auto failed = store.modify_outgoing_message(
        listed.id, [&](OutgoingMessage& m) -> CoreResult<ChangeAction> {
          if (m.status != OutgoingStatus::Sending) return ChangeAction::Keep;
          m.status = OutgoingStatus::Failed;
          m.last_error = std::string(kInterruptedSendError);
          count_failed_attempt(m);
          m.updated_at = now;
          return ChangeAction::Write;
        });
    if (!failed) return unexpected(core_error(std::move(failed).error()));
    if (!*failed || (*failed)->status != OutgoingStatus::Failed) continue;
    ++repaired;
    if (auto r = record_audit_note(store, "block", "发送中断标记为失败", kInterruptedSendError,
                                   listed.id);
        !r) {
      return unexpected(r.error());
    }
  }
  return repaired;
}

AppResult<OutgoingMessageDto> MailService::send_outgoing_message(const std::string& id) {
  SqliteStore& db = *context_->core->store();
  // A second send of the same message (a double click) is refused while the first runs; the
  // stored status alone cannot tell, since it is read before it is set to sending.
  SendGuard guard(outgoing_in_flight_, id);

  auto found = db.get_outgoing_message(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound(fmt::format("outgoing {}", id)));
  OutgoingMessage message = std::move(**found);
  if (!guard.held() || message.status == OutgoingStatus::Sending ||
      message.status == OutgoingStatus::Sent) {
    return unexpected(already_sending());
  }

  // The account stays until the send has ended: a deletion of it waits, and a send that waited
  // for one finds no account (nor message) and sends nothing.
  const MailboxHolds::Hold in_use = mailbox_account_holds_.use(message.mailbox_id);
  auto loaded = db.get_mailbox_account(message.mailbox_id);
  if (!loaded) return unexpected(core_error(std::move(loaded).error()));
  if (!*loaded) {
    return unexpected(AppError::NotFound(fmt::format("mailbox {}", message.mailbox_id)));
  }
  const MailboxAccount account = std::move(**loaded);
  if (!account.smtp_host || trim_unicode_whitespace(*account.smtp_host).empty()) {
    return unexpected(AppError::Validation("该邮箱尚未配置 SMTP 服务器，请到邮箱账户里填写"));
  }
  const uint16_t port = account.smtp_port.value_or(default_smtp_port(account.smtp_security));
  if (port == 0) return unexpected(AppError::Validation("SMTP 端口必须大于 0"));
  const std::optional<std::string>& ref =
      account.smtp_credential_ref ? account.smtp_credential_ref : account.credential_ref;
  if (!ref) {
    return unexpected(
        AppError::Validation("未找到 SMTP 凭据：请在邮箱账户中配置 IMAP / SMTP 密码"));
  }
  auto password = resolve_smtp_password(*context_->credentials, *ref);
  if (!password) return unexpected(std::move(password).error());

  SmtpSendSettings settings;
  settings.host = std::string(trim_unicode_whitespace(*account.smtp_host));
  settings.port = port;
  settings.security = account.smtp_security;
  settings.username = account.email;
  settings.password = std::move(*password);
  // Whatever the server or the filing step echoes of the login is cleaned wherever it is kept.
  db.secrets()->add_login(settings.username, settings.password);
  settings.from_address = account.email;
  settings.display_name = account.display_name;
  settings.timeout_seconds = 30;

  // A reply carries its parent's thread however its draft was made (the page's reply form sets
  // no thread fields): the claim gives them to a reply that has none.
  std::optional<ReplyThread> thread;
  if (message.source_event_id && !has_thread_fields(message)) {
    auto parent = db.get_mail_event(*message.source_event_id);
    if (!parent) return unexpected(core_error(std::move(parent).error()));
    if (*parent) thread = reply_thread(**parent);
  }

  // The claim: only a draft or failed message becomes "sending", checked in the same hold, and
  // what is sent is the message as stored at that moment (an edit saved meanwhile included).
  bool taken = false;
  const UtcTime claimed_at = now_utc();
  auto claimed =
      db.modify_outgoing_message(id, [&](OutgoingMessage& live) -> CoreResult<ChangeAction> {
        if (live.status == OutgoingStatus::Sending || live.status == OutgoingStatus::Sent) {
          taken = true;
          return ChangeAction::Keep;
        }
        live.status = OutgoingStatus::Sending;
        live.last_error = std::nullopt;
        live.updated_at = claimed_at;
        if (thread && !has_thread_fields(live)) {
          live.in_reply_to = thread->in_reply_to;
          live.references = thread->references;
        }
        return ChangeAction::Write;
      });
  if (!claimed) return unexpected(core_error(std::move(claimed).error()));
  if (!*claimed) return unexpected(AppError::NotFound(fmt::format("outgoing {}", id)));
  if (taken) return unexpected(already_sending());
  message = std::move(**claimed);
  const std::string plan =
      fmt::format("to={}, cc={}, source={}", message.recipients_to.size(),
                  message.recipients_cc.size(), message.source_event_id.value_or("(none)"));
  if (auto r = record_audit_note(db, "note", "发送邮件", plan, message.id); !r) {
    return unexpected(r.error());
  }

  // The server has the message from the moment it accepts it: "sent" is stored then, while the
  // connection is still being closed, so that a process that ends meanwhile (a slow farewell, the
  // Sent-folder filing) never leaves it looking unsent and inviting a second send.
  std::optional<SentMail> accepted;
  std::optional<AppResult<OutgoingMessage>> stored_sent;
  const MailAccepted record_sent = [&](const SentMail& mail) {
    if (accepted) return;
    accepted = mail;
    const UtcTime sent_at = now_utc();
    stored_sent = write_back(db, message, [&](OutgoingMessage& m) {
      m.status = OutgoingStatus::Sent;
      m.sent_at = sent_at;
      m.updated_at = sent_at;
    });
  };
  auto sent = senders_.mail_sender->send(settings, message, record_sent);
  if (!sent && !accepted) {
    const std::string text = sent.error().to_string();
    const UtcTime failed_at = now_utc();
    auto failed = write_back(db, message, [&](OutgoingMessage& m) {
      m.status = OutgoingStatus::Failed;
      m.last_error = text;
      count_failed_attempt(m);
      m.updated_at = failed_at;
    });
    if (!failed) return unexpected(std::move(failed).error());
    if (auto r = record_audit_note(db, "block", "邮件发送失败", text, message.id); !r) {
      return unexpected(r.error());
    }
    return unexpected(std::move(sent).error());
  }
  // A sender that did not say when the server took the message has it taken now.
  if (!accepted) record_sent(*sent);
  if (!*stored_sent) return unexpected(std::move(*stored_sent).error());
  message = std::move(**stored_sent);

  auto folder =
      senders_.sent_archiver->archive_sent(account, *context_->credentials, accepted->raw);
  const UtcTime filed_at = now_utc();
  auto filed = write_back(db, message, [&](OutgoingMessage& m) {
    if (folder) {
      m.sent_archive_status = SentArchiveStatus::Archived;
      m.sent_archive_mailbox = *folder;
      m.sent_archive_error = std::nullopt;
      m.sent_archived_at = filed_at;
    } else {
      m.sent_archive_status = SentArchiveStatus::Failed;
      m.sent_archive_mailbox = "Sent";
      m.sent_archive_error = folder.error().to_string();
      m.sent_archived_at = std::nullopt;
    }
    m.updated_at = filed_at;
  });
  if (!filed) return unexpected(std::move(filed).error());
  message = std::move(*filed);
  if (auto r = record_audit_note(db, folder ? "allow" : "block",
                                 folder ? "Sent 归档成功" : "Sent 归档失败",
                                 folder ? *folder : *message.sent_archive_error, message.id);
      !r) {
    return unexpected(r.error());
  }
  if (auto r = record_audit_note(db, "allow", "邮件发送成功", accepted->message_id, message.id);
      !r) {
    return unexpected(r.error());
  }
  return OutgoingMessageDto::from_record(message, account.email);
}

}  // namespace tandrel

// Mail bodies and attachments fetched from the server when they are asked for: the missing
// bodies of a mailbox, one event's body on request, and one attachment by its part path. The AI
// may classify an event while its body is fetched, so a fetched body is written onto the event as
// stored then (modify_mail_event): only the body fields change, the decision stays.
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/mail/imap_fetch.h"
#include "app/mail/mail_service.h"
#include "app/mail/mailbox_sync.h"
#include "app/rules/first_scan_rules.h"
#include "app/service_context.h"
#include "core/text/encoding.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

bool missing_body(const MailEvent& e) {
  return !e.body_text && !e.body_preview && e.body_images.empty();
}

// Mail a renumbering of its mailbox did not find on the server again has no UID there.
constexpr std::string_view kLeftTheServer =
    "这封邮件已不在服务器的收件箱里（邮箱重新编号后没有再找到它），无法再下载正文或附件";

// The event's UID on the server, or the refusal: mail that left the server says so, any other
// text is not a UID.
AppResult<uint32_t> server_uid(const MailEvent& event) {
  if (const auto uid = parse_mail_uid(event.message_uid)) return *uid;
  if (parse_retired_mail_uid(event.message_uid)) {
    return unexpected(AppError::Validation(std::string(kLeftTheServer)));
  }
  return unexpected(AppError::Validation("邮件 UID 非法：" + event.message_uid));
}

AppResult<MailboxAccount> load_account(const ServiceContext& context, const std::string& id) {
  auto account = context.core->store()->get_mailbox_account(id);
  if (!account) return unexpected(AppError::Core(std::move(account).error()));
  if (!*account) return unexpected(AppError::NotFound("mailbox " + id));
  return std::move(**account);
}

AppResult<MailEvent> load_event(const ServiceContext& context, const std::string& id) {
  auto event = context.core->store()->get_mail_event(id);
  if (!event) return unexpected(AppError::Core(std::move(event).error()));
  if (!*event) return unexpected(AppError::NotFound("mail event " + id));
  return std::move(**event);
}

// The body fields of the stored event set from the fetched parts, in one hold of the store;
// the event as stored then, none when it was deleted meanwhile.
AppResult<std::optional<MailEvent>> store_fetched_body(const ServiceContext& context,
                                                       const std::string& id,
                                                       const MailBodyParts& parts) {
  auto stored = context.core->store()->modify_mail_event(
      id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
        live.apply_fetched_body(parts);
        return ChangeAction::Write;
      });
  if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
  // The preview the suggestions read may have changed.
  if (*stored) first_scan_tally(context.core->store())->fold(**stored);
  return std::move(*stored);
}

}  // namespace

AppResult<RefetchSummaryDto> MailService::refetch_mailbox_bodies(const std::string& mailbox_id) {
  auto account = load_account(*context_, mailbox_id);
  if (!account) return unexpected(std::move(account).error());
  SqliteStore& store = *context_->core->store();
  // Only mail without a stored body can be missing one: at tens of thousands of mails, reading
  // every event here had held the start-up for seconds.
  auto without = store.list_mailbox_events_without_stored_body(mailbox_id);
  if (!without) return unexpected(AppError::Core(std::move(without).error()));
  std::vector<MailEvent> kept;
  for (auto& e : *without) {
    if (missing_body(e)) kept.push_back(std::move(e));
  }

  RefetchSummaryDto summary;
  summary.mailbox_id = account->id;
  summary.mailbox_email = account->email;
  const uint64_t n = kept.size();
  if (account->body_cache_policy == BodyCachePolicy::StoreHeadersOnly) {
    summary.scanned = n;
    summary.skipped = n;
    summary.message = "该邮箱启用了高隐私模式，仅缓存邮件头";
    return summary;
  }
  if (n == 0) {
    summary.message = "没有需要补抓正文的邮件";
    return summary;
  }

  std::vector<uint32_t> uids;
  // After a renumbering of the mailbox a UID may name another message: a body is taken only
  // when the fetched Message-ID is the event's.
  std::map<uint32_t, std::string> expected_ids;
  uint64_t left_the_server = 0;
  for (const auto& e : kept) {
    const auto uid = parse_mail_uid(e.message_uid);
    if (!uid) {
      if (parse_retired_mail_uid(e.message_uid)) ++left_the_server;
      continue;
    }
    uids.push_back(*uid);
    if (e.message_id) expected_ids[*uid] = *e.message_id;
  }
  auto bodies = backfill_message_bodies(*account, uids, discarding_sync_sink(),
                                        *context_->credentials, expected_ids);
  if (!bodies) {
    if (auto r = record_audit_note(store, "note", "正文补抓失败", bodies.error(), account->id);
        !r) {
      return unexpected(r.error());
    }
    summary.scanned = n;
    summary.skipped = n;
    summary.ok = false;
    summary.message = bodies.error();
    return summary;
  }

  for (auto& e : kept) {
    auto it = bodies->find(e.message_uid);
    if (it == bodies->end()) {
      ++summary.skipped;
      continue;
    }
    auto stored = store_fetched_body(*context_, e.id, it->second);
    if (!stored) return unexpected(std::move(stored).error());
    if (!*stored) {
      ++summary.skipped;
      continue;
    }
    ++summary.updated;
  }
  summary.scanned = summary.updated + summary.skipped;
  summary.message =
      fmt::format("正文补抓完成：更新 {} 封，跳过 {} 封", summary.updated, summary.skipped);
  if (left_the_server > 0) {
    summary.message += fmt::format("（其中 {} 封已不在服务器上）", left_the_server);
  }
  if (auto r = record_audit_note(store, "note", "正文补抓", summary.message, account->id); !r) {
    return unexpected(r.error());
  }
  return summary;
}

AppResult<bool> MailService::reveal_event_body(const std::string& event_id) {
  auto event = load_event(*context_, event_id);
  if (!event) return unexpected(std::move(event).error());
  if (event->decision == MailDecision::Ignored || event->decision == MailDecision::Protected) {
    return unexpected(AppError::Validation("该邮件已被拦截/保护，不支持读取正文"));
  }
  auto account = load_account(*context_, event->mailbox_id);
  if (!account) return unexpected(std::move(account).error());
  const auto uid = server_uid(*event);
  if (!uid) return unexpected(uid.error());

  std::map<uint32_t, std::string> expected_ids;
  if (event->message_id) expected_ids[*uid] = *event->message_id;
  auto bodies = backfill_message_bodies(*account, {*uid}, discarding_sync_sink(),
                                        *context_->credentials, expected_ids);
  if (!bodies) return unexpected(AppError::Validation(bodies.error()));

  if (auto it = bodies->find(event->message_uid); it != bodies->end()) {
    SqliteStore& store = *context_->core->store();
    auto stored = store_fetched_body(*context_, event->id, it->second);
    if (!stored) return unexpected(std::move(stored).error());
    if (!*stored) return unexpected(AppError::NotFound("mail event " + event_id));
    event = std::move(**stored);
    if (auto r = record_audit_note(store, "note", "按需授权读取正文", event->subject, event->id);
        !r) {
      return unexpected(r.error());
    }
  }
  return event->body_text.has_value() && !trim_unicode_whitespace(*event->body_text).empty();
}

AppResult<FetchedAttachment> MailService::load_event_attachment(
    const std::string& event_id, const std::string& part_path,
    const std::function<bool(std::string_view)>* sink) {
  auto event = load_event(*context_, event_id);
  if (!event) return unexpected(std::move(event).error());
  const MailAttachment* stored = nullptr;
  for (const auto& a : event->body_attachments) {
    if (a.part_path == part_path) {
      stored = &a;
      break;
    }
  }
  if (!stored) return unexpected(AppError::NotFound("attachment " + part_path));
  auto account = load_account(*context_, event->mailbox_id);
  if (!account) return unexpected(std::move(account).error());
  const auto uid = server_uid(*event);
  if (!uid) return unexpected(uid.error());

  auto fetched =
      fetch_attachment(*account, *uid, part_path, *context_->credentials, event->message_id, sink);
  if (!fetched) return unexpected(AppError::Validation(fetched.error()));
  FetchedAttachment out = std::move(*fetched);
  if (out.content_type.empty()) out.content_type = stored->mime_type;
  if (!out.filename) out.filename = stored->filename;
  return out;
}

AppResult<AttachmentBytesDto> MailService::fetch_event_attachment(const std::string& event_id,
                                                                  const std::string& part_path) {
  auto loaded = load_event_attachment(event_id, part_path);
  if (!loaded) return unexpected(std::move(loaded).error());
  AttachmentBytesDto dto;
  dto.filename = loaded->filename;
  dto.mime_type = loaded->content_type;
  dto.data_base64 = base64_standard(loaded->data);
  return dto;
}

}  // namespace tandrel

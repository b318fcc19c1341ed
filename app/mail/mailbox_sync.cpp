#include "app/mail/mailbox_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/mail/imap_fetch.h"
#include "app/mail/mail_intake.h"
#include "app/service_context.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

constexpr std::string_view kStartupRefetchTarget = "body-refetch-startup-once";
// A delivery after several mailboxes belongs to none of them: its failure is noted against the
// dispatch.
constexpr std::string_view kSyncAllDispatchTarget = "notify-dispatch";

bool missing(const std::optional<std::string>& text) {
  return !text || trim_unicode_whitespace(*text).empty();
}

AppResult<void> note(const ServiceContext& context, std::string_view action,
                     std::string_view emphasis, std::string_view target) {
  return record_audit_note(*context.core->store(), "note", action, emphasis, target);
}

// Writes the sync's status and last seen UID back onto the account as stored now, in one hold of
// the store, so that an edit made while the sync ran (a new host, a password) is kept; an account
// deleted meanwhile is not brought back. The status is the sync's to set only while nobody
// changed it since the sync began: a pause or resume meanwhile stays. The last seen UID never
// goes down.
AppResult<void> store_account(const ServiceContext& context, const MailboxAccount& mine,
                              MailboxStatus status_at_start) {
  Store& store = *context.core->store();
  auto stored =
      store.modify_mailbox_account(mine.id, [&](MailboxAccount& fresh) -> CoreResult<ChangeAction> {
        fresh.updated_at = mine.updated_at;
        if (fresh.status == status_at_start) fresh.status = mine.status;
        const auto stored_uid =
            fresh.last_seen_uid ? parse_mail_uid(*fresh.last_seen_uid) : std::optional<uint32_t>{};
        const auto my_uid =
            mine.last_seen_uid ? parse_mail_uid(*mine.last_seen_uid) : std::optional<uint32_t>{};
        if (my_uid && (!stored_uid || *my_uid > *stored_uid)) {
          fresh.last_seen_uid = mine.last_seen_uid;
        }
        return ChangeAction::Write;
      });
  if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
  return {};
}

MailboxSyncDto failed_result(const MailboxAccount& account, std::string text) {
  MailboxSyncDto dto;
  dto.mailbox_id = account.id;
  dto.mailbox_email = account.email;
  dto.ok = false;
  dto.message = std::move(text);
  return dto;
}

// The sync's last report, completed or failed with `text` as its detail, and then the end of its
// intake, which carries the text of a failure.
void report_end(const SyncSinks& sinks, const MailboxAccount& account, const std::string& text,
                bool ok) {
  report_sync_stage(sinks.stages, account,
                    ok ? MailboxSyncStage::Completed : MailboxSyncStage::Failed, text, true, ok);
  if (!sinks.mail_changed) return;
  MailChangedDto changed;
  changed.mailbox_id = account.id;
  if (!ok) changed.error = text;
  sinks.mail_changed(std::move(changed));
}

// The sync itself, after "queued", while it holds the account. Its status is written only while
// the stored one is still `status_at_start`. A sync that is a command of its own (`own_dispatch`)
// delivers the reminders of its new mail before it reports "completed".
AppResult<MailboxSyncRun> sync_held_account(const MailSyncParts& parts, MailboxAccount account,
                                            MailboxStatus status_at_start,
                                            std::optional<std::chrono::year_month_day> day,
                                            const SyncSinks& sinks, bool own_dispatch) {
  const ServiceContext& context = parts.context;
  // Until it ends, the sync leaves the status as it found it.
  account.status = status_at_start;
  const bool no_host = missing(account.imap_host);
  const bool no_credentials = missing(account.credential_ref);
  account.updated_at = now_utc();
  if (auto r = store_account(context, account, status_at_start); !r) return unexpected(r.error());

  if (no_host || no_credentials) {
    const std::string text = no_host && no_credentials ? "未配置 IMAP 服务器和凭据，无法同步"
                             : no_host                 ? "未配置 IMAP 服务器，无法同步"
                                                       : "未配置凭据，无法同步";
    if (auto r = note(context, "邮箱同步失败", text, account.id); !r) return unexpected(r.error());
    report_end(sinks, account, text, false);
    return MailboxSyncRun{failed_result(account, text), 0};
  }

  // A failed session or pass: the account in error, a note, and the failed result. Passes
  // stored before it stay, with the last seen UID they moved.
  auto failed_sync = [&](const std::string& text) -> AppResult<MailboxSyncRun> {
    account.status = MailboxStatus::Error;
    account.updated_at = now_utc();
    if (auto r = store_account(context, account, status_at_start); !r) {
      return unexpected(r.error());
    }
    if (auto r = note(context, "邮箱同步失败", text, account.id); !r) return unexpected(r.error());
    report_end(sinks, account, text, false);
    return MailboxSyncRun{failed_result(account, text), 0};
  };

  // One session for the whole backlog; each pass is stored, and moves the last seen UID, before
  // the next one is taken.
  auto passes = NewMailPasses::start(account, day, sinks.stages, *context.credentials, true);
  if (!passes) return failed_sync(passes.error());
  // A mailbox the server numbered anew starts over: its stored UIDs are retired before any mail
  // is taken in, so that the mail comes back known by its Message-ID and new mail under a reused
  // UID is new.
  if (const std::optional<uint32_t> validity = (*passes)->uid_validity()) {
    auto renumbered = context.core->store()->adopt_mailbox_uid_validity(account.id, *validity);
    if (!renumbered) return unexpected(AppError::Core(std::move(renumbered).error()));
    if (*renumbered) {
      const std::string text = fmt::format("UIDVALIDITY {} → {}，从头核对新邮件",
                                           account.uid_validity.value_or(0), *validity);
      if (auto r = note(context, "邮箱已重新编号", text, account.id); !r) {
        return unexpected(r.error());
      }
      account.last_seen_uid.reset();
    }
    account.uid_validity = validity;
  }

  uint64_t fetched_count = 0;
  uint64_t imported = 0;
  uint64_t skipped = 0;
  uint64_t ai_processed = 0;
  MailIntake intake(context, parts.ai_runtime, parts.ports);
  bool first_pass = true;
  while (first_pass || (*passes)->has_next()) {
    first_pass = false;
    auto fetched = (*passes)->next();
    if (!fetched) return failed_sync(fetched.error());

    std::vector<FetchedMessage>& messages = fetched->messages;
    const uint64_t pass_count = messages.size() + fetched->skipped.size();
    fetched_count += pass_count;
    report_sync_stage(sinks.stages, account, MailboxSyncStage::Processing,
                      fmt::format("待处理 {} 封", pass_count));

    // The UIDs that moved the sync on, and the lowest one the store could not keep: the last
    // seen UID must stay below it so that the next sync fetches that message again.
    std::vector<uint32_t> handled;
    std::optional<uint32_t> refused_by_store;

    for (const SkippedMessage& s : fetched->skipped) {
      handled.push_back(s.uid);
      ++skipped;
      if (auto r = note(context, "邮件同步处理失败", s.text, std::to_string(s.uid)); !r) {
        return unexpected(r.error());
      }
    }

    for (FetchedMessage& m : messages) {
      const std::string message_uid = m.headers.message_uid;
      const auto uid = parse_mail_uid(message_uid);
      // The messages come in UID order: the account's progress is stored with each mail while
      // none before it was refused, so a sync cut short fetches only what it had not stored.
      const std::optional<std::string> progress =
          uid && !refused_by_store ? std::optional<std::string>(message_uid) : std::nullopt;
      auto outcome = intake.take(std::move(m), progress);
      if (!outcome) {
        if (uid && outcome.error().kind() == CoreError::Kind::Storage) {
          refused_by_store = std::min(refused_by_store.value_or(*uid), *uid);
        } else if (uid) {
          handled.push_back(*uid);
        }
        if (auto r = note(context, "邮件同步处理失败", outcome.error().to_string(), message_uid);
            !r) {
          return unexpected(r.error());
        }
        ++skipped;
        continue;
      }
      if (uid) handled.push_back(*uid);
      if (!outcome->imported) {
        ++skipped;
        continue;
      }
      ++imported;
      if (outcome->ai_processed) ++ai_processed;
    }

    uint32_t highest =
        account.last_seen_uid ? parse_mail_uid(*account.last_seen_uid).value_or(0) : 0;
    for (uint32_t uid : handled) {
      if (refused_by_store && uid >= *refused_by_store) continue;
      highest = std::max(highest, uid);
    }
    if (highest != 0) account.last_seen_uid = std::to_string(highest);
    // The status stays as the sync found it until the last pass.
    account.updated_at = now_utc();
    if (auto r = store_account(context, account, status_at_start); !r) {
      return unexpected(r.error());
    }
    // The pass's mail is searchable as soon as the pass ends, and the candidates it proposed
    // are asked about.
    if (auto r = intake.end_pass(); !r) return unexpected(r.error());
    // Later passes lie above the message the store refused; the next sync fetches from it.
    if (refused_by_store) break;
  }

  account.status = MailboxStatus::Connected;
  account.updated_at = now_utc();
  if (auto r = store_account(context, account, status_at_start); !r) return unexpected(r.error());

  if (auto r = intake.finish(
          imported, own_dispatch ? std::optional<std::string_view>(account.id) : std::nullopt);
      !r) {
    return unexpected(r.error());
  }

  MailboxSyncDto dto;
  dto.mailbox_id = account.id;
  dto.mailbox_email = account.email;
  dto.ok = true;
  dto.fetched = fetched_count;
  dto.imported = imported;
  dto.skipped = skipped;
  dto.message = fmt::format("已同步 {} 封新邮件", imported);
  report_end(sinks, account, dto.message, true);
  return MailboxSyncRun{std::move(dto), ai_processed};
}

// The sync of the account once no other sync of it runs; none when the account was deleted
// while this one waited.
AppResult<std::optional<MailboxSyncRun>> sync_in_turn(
    const MailSyncParts& parts, const MailboxAccount& listed,
    std::optional<std::chrono::year_month_day> day, const SyncSinks& sinks, bool own_dispatch) {
  report_sync_stage(sinks.stages, listed, MailboxSyncStage::Queued);
  const MailboxHolds::Hold hold = parts.holds.hold_alone(listed.id);
  // A sync that ran meanwhile moved the last seen UID on, and the user may have edited the
  // account: this sync starts from the record as it is now.
  auto fresh = parts.context.core->store()->get_mailbox_account(listed.id);
  if (!fresh) return unexpected(AppError::Core(std::move(fresh).error()));
  if (!*fresh) return std::optional<MailboxSyncRun>();
  // The status an earlier sync left is where this one starts; a pause the user made after this
  // sync was asked for stays.
  const MailboxStatus status_at_start =
      (*fresh)->status == MailboxStatus::Paused && listed.status != MailboxStatus::Paused
          ? listed.status
          : (*fresh)->status;
  auto synced =
      sync_held_account(parts, std::move(**fresh), status_at_start, day, sinks, own_dispatch);
  if (!synced) return unexpected(std::move(synced).error());
  return std::optional<MailboxSyncRun>(std::move(*synced));
}

}  // namespace

AppResult<MailboxSyncRun> sync_mailbox_account(const MailSyncParts& parts,
                                               const MailboxAccount& account,
                                               std::optional<std::chrono::year_month_day> day,
                                               const SyncSinks& sinks) {
  auto synced = sync_in_turn(parts, account, day, sinks, true);
  if (!synced) return unexpected(std::move(synced).error());
  if (!*synced) return unexpected(AppError::NotFound("mailbox " + account.id));
  return std::move(**synced);
}

MailService::MailService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime,
                         Senders senders, Ports ports)
    : context_(std::move(context)),
      ai_runtime_(std::move(ai_runtime)),
      senders_(std::move(senders)),
      ports_(std::move(ports)) {}

AppResult<MailboxSyncDto> MailService::sync_mailbox_account_by_id(const std::string& id,
                                                                  const SyncSinks& sinks) {
  auto account = context_->core->store()->get_mailbox_account(id);
  if (!account) return unexpected(AppError::Core(std::move(account).error()));
  if (!*account) return unexpected(AppError::NotFound("mailbox " + id));
  auto run = sync_mailbox_account({*context_, ai_runtime_, ports_, mailbox_sync_holds_}, **account,
                                  std::nullopt, sinks);
  if (!run) return unexpected(std::move(run).error());
  return std::move(run->result);
}

AppResult<MailboxSyncDto> MailService::sync_mailbox_since(const std::string& id,
                                                          std::chrono::year_month_day day,
                                                          const SyncSinks& sinks) {
  auto account = context_->core->store()->get_mailbox_account(id);
  if (!account) return unexpected(AppError::Core(std::move(account).error()));
  if (!*account) return unexpected(AppError::NotFound("mailbox " + id));
  auto run = sync_mailbox_account({*context_, ai_runtime_, ports_, mailbox_sync_holds_}, **account,
                                  day, sinks);
  if (!run) return unexpected(std::move(run).error());
  return std::move(run->result);
}

AppResult<std::vector<MailboxSyncRun>> MailService::sync_watched_mailboxes(const SyncSinks& sinks,
                                                                           SyncDispatch dispatch) {
  const MailSyncParts parts{*context_, ai_runtime_, ports_, mailbox_sync_holds_};
  auto accounts = context_->core->store()->list_mailbox_accounts();
  if (!accounts) return unexpected(AppError::Core(std::move(accounts).error()));
  std::vector<MailboxSyncRun> runs;
  for (const auto& account : *accounts) {
    // A paused account is not watched; syncing it by id brings it (and a new account) to
    // connected.
    if (account.status == MailboxStatus::Paused) continue;
    auto r = sync_in_turn(parts, account, std::nullopt, sinks, false);
    if (!r) return unexpected(std::move(r).error());
    if (*r) runs.push_back(std::move(**r));
  }
  // Only a sync that brought its mail in has reminders to deliver; a failed one delivered none.
  const bool any_ok =
      std::any_of(runs.begin(), runs.end(), [](const MailboxSyncRun& r) { return r.result.ok; });
  if (dispatch == SyncDispatch::AtEnd && any_ok) {
    if (auto r = dispatch_after_intake(*context_, ports_, kSyncAllDispatchTarget); !r) {
      return unexpected(r.error());
    }
  }
  return runs;
}

AppResult<std::vector<MailboxSyncDto>> MailService::sync_all_mailboxes(const SyncSinks& sinks) {
  auto runs = sync_watched_mailboxes(sinks, SyncDispatch::AtEnd);
  if (!runs) return unexpected(std::move(runs).error());
  std::vector<MailboxSyncDto> results;
  results.reserve(runs->size());
  for (MailboxSyncRun& run : *runs) results.push_back(std::move(run.result));
  return results;
}

AppResult<std::string> MailService::run_manual_scan() {
  auto runs = sync_watched_mailboxes({}, SyncDispatch::AtEnd);
  if (!runs) return unexpected(std::move(runs).error());
  if (runs->empty()) return std::string("没有可同步的邮箱账户");
  uint64_t new_mail = 0;
  uint64_t attention = 0;
  // The mail the syncs sent through the AI, then what the batch after them did: the scan
  // reports all of its own AI work.
  uint64_t ai_total = 0;
  for (const auto& r : *runs) {
    new_mail += r.result.imported;
    ai_total += r.ai_processed;
    if (!r.result.ok) ++attention;
  }
  auto batch = ports_.auto_process_pending_with_ai("manual-scan", {});
  if (!batch) return unexpected(std::move(batch).error());
  ai_total += *batch;

  const bool ai_enabled = ai_runtime_.read([](const AiRuntime& ai) { return ai.enabled; });
  std::string thread_part;
  if (!ai_enabled) {
    if (auto r = record_audit_note(*context_->core->store(), "note", "自动刷新主线跳过",
                                   "AI 未启用", "manual-scan");
        !r) {
      return unexpected(r.error());
    }
  } else if (auto refresh = ports_.refresh_thread_lines(); !refresh) {
    if (auto r = record_audit_note(*context_->core->store(), "note", "自动刷新主线失败",
                                   refresh.error().to_string(), "manual-scan");
        !r) {
      return unexpected(r.error());
    }
  } else {
    thread_part = fmt::format("，主线刷新 {} 条主线 / {} 组暂无主线 / {} 簇", refresh->succeeded,
                              refresh->no_thread_line, refresh->cluster_total);
  }
  return fmt::format("同步完成：新增 {} 封，AI 处理 {} 封{}，{} 个邮箱需要处理配置", new_mail,
                     ai_total, thread_part, attention);
}

AppResult<std::vector<RefetchSummaryDto>> MailService::refetch_bodies_once_at_startup() {
  SqliteStore& store = *context_->core->store();
  auto recent = store.list_audit_logs(500);
  if (!recent) return unexpected(AppError::Core(std::move(recent).error()));
  for (const auto& row : *recent) {
    const JsonValue* target = row.metadata.find("target");
    const std::string* text = target ? target->as_string() : nullptr;
    if (text && *text == kStartupRefetchTarget) return std::vector<RefetchSummaryDto>{};
  }
  if (auto r = record_audit_note(*context_->core->store(), "note", "启动正文补抓", "queued",
                                 kStartupRefetchTarget);
      !r) {
    return unexpected(r.error());
  }
  auto accounts = store.list_mailbox_accounts();
  if (!accounts) return unexpected(AppError::Core(std::move(accounts).error()));
  std::vector<RefetchSummaryDto> summaries;
  for (const auto& account : *accounts) {
    if (account.body_cache_policy != BodyCachePolicy::StoreFull) continue;
    auto summary = refetch_mailbox_bodies(account.id);
    if (!summary) return unexpected(std::move(summary).error());
    summaries.push_back(std::move(*summary));
  }
  return summaries;
}

}  // namespace tandrel

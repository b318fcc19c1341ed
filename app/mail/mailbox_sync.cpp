#include "app/mail/mailbox_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/mail/imap_fetch.h"
#include "app/mail/mail_intake.h"
#include "app/service_context.h"
#include "core/pipeline/ingest.h"
#include "core/text/text_helpers.h"
#include "mailwire/imap/tls_stream.h"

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
        fresh.mail_left_on_server = mine.mail_left_on_server;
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

// The failure of a sync that stored new mail before it: the failure's sentence says so, and its
// detail stays behind "。详情：".
std::string with_stored_mail(const std::string& text, uint64_t imported) {
  if (imported == 0) return text;
  const std::string kept = fmt::format("；本次已保存 {} 封新邮件，下次同步接着收", imported);
  constexpr std::string_view kDetail = "。详情：";
  const size_t at = text.find(kDetail);
  if (at == std::string::npos) return text + kept;
  return text.substr(0, at) + kept + text.substr(at);
}

// Where a sync stands among the new mail its search found above the last seen UID: the last seen
// UID moves over each found UID once it and every one below it are handled (stored, already
// stored, or refused by the pipeline), so that the mail of a pass may be handled in any order and
// a sync cut short leaves it below the first one it did not handle.
class SyncCursor {
 public:
  SyncCursor(uint32_t last_seen, const std::vector<uint32_t>& found) : start_(last_seen) {
    for (uint32_t uid : found) {
      if (uid > last_seen) above_.push_back(uid);
    }
    handled_.assign(above_.size(), false);
  }
  // The last seen UID as it stands.
  uint32_t at() const { return next_ == 0 ? start_ : above_[next_ - 1]; }
  // The last seen UID once `uid` is handled too.
  uint32_t at_with(uint32_t uid) const {
    if (next_ >= above_.size() || above_[next_] != uid) return at();
    size_t next = next_ + 1;
    while (next < above_.size() && handled_[next]) ++next;
    return above_[next - 1];
  }
  void handle(uint32_t uid) {
    const auto it = std::lower_bound(above_.begin(), above_.end(), uid);
    if (it == above_.end() || *it != uid) return;
    handled_[static_cast<size_t>(it - above_.begin())] = true;
    while (next_ < above_.size() && handled_[next_]) ++next_;
  }

 private:
  uint32_t start_;
  std::vector<uint32_t> above_;  // ascending
  std::vector<bool> handled_;
  size_t next_ = 0;  // the first not handled
};

// One sync of an account it holds, in its steps: the account as the sync moves it, the session's
// passes of new mail, where the sync stands among them and what it counted. Its status is written
// only while the stored one is still `status_at_start`. A step that ends the sync early hands back
// its end: the result of a sync that cannot run or failed, or an error of the store or the audit
// log.
class HeldSync {
 public:
  using End = std::optional<AppResult<MailboxSyncRun>>;

  HeldSync(const ServiceContext& context, MailboxAccount account, MailboxStatus status_at_start,
           const SyncSinks& sinks)
      : context_(context),
        store_(*context.core->store()),
        account_(std::move(account)),
        status_at_start_(status_at_start),
        sinks_(sinks) {}

  // Stores the account as the sync found it; a sync without a host or credentials ends here.
  End begin();
  End open_session();
  End adopt_numbering();
  End plan_fetch(std::optional<std::chrono::year_month_day> day);
  End take_passes(MailIntake& intake);
  AppResult<MailboxSyncRun> finish(MailIntake& intake, bool own_dispatch);

 private:
  AppResult<void> take_mail(NewMail& arrived, MailIntake& intake);
  AppResult<MailboxSyncRun> fail(const std::string& failure);
  AppResult<void> store_progress() { return store_account(context_, account_, status_at_start_); }

  const ServiceContext& context_;
  SqliteStore& store_;
  MailboxAccount account_;
  const MailboxStatus status_at_start_;
  const SyncSinks& sinks_;
  std::unique_ptr<NewMailPasses> passes_;
  SyncCursor cursor_{0, {}};
  std::vector<uint32_t> to_fetch_;
  uint64_t fetched_count_ = 0;
  uint64_t imported_ = 0;
  uint64_t skipped_ = 0;
  uint64_t ai_processed_ = 0;
  uint64_t handled_ = 0;
  // A message the store could not keep: the last seen UID stays below it, so that the next sync
  // fetches it again, and no later pass is taken.
  bool refused_by_store_ = false;
};

HeldSync::End HeldSync::begin() {
  // Until it ends, the sync leaves the status as it found it.
  account_.status = status_at_start_;
  const bool no_host = missing(account_.imap_host);
  const bool no_credentials = missing(account_.credential_ref);
  account_.updated_at = now_utc();
  if (auto r = store_progress(); !r) return unexpected(r.error());
  if (!no_host && !no_credentials) return std::nullopt;
  const std::string text = no_host && no_credentials ? "未配置 IMAP 服务器和凭据，无法同步"
                           : no_host                 ? "未配置 IMAP 服务器，无法同步"
                                                     : "未配置凭据，无法同步";
  if (auto r = note(context_, "邮箱同步失败", text, account_.id); !r) return unexpected(r.error());
  report_end(sinks_, account_, text, false);
  return MailboxSyncRun{failed_result(account_, text), 0};
}

// A failed session or pass: the account in error, a note, and the failed result with what the
// sync stored before it, which stays, with the last seen UID it moved.
AppResult<MailboxSyncRun> HeldSync::fail(const std::string& failure) {
  const std::string text = with_stored_mail(failure, imported_);
  account_.status = MailboxStatus::Error;
  account_.updated_at = now_utc();
  if (auto r = store_progress(); !r) return unexpected(r.error());
  if (auto r = note(context_, "邮箱同步失败", text, account_.id); !r) return unexpected(r.error());
  report_end(sinks_, account_, text, false);
  MailboxSyncDto dto = failed_result(account_, text);
  dto.fetched = fetched_count_;
  dto.imported = imported_;
  dto.skipped = skipped_;
  return MailboxSyncRun{std::move(dto), ai_processed_};
}

// One session for the whole backlog; each mail is stored as it comes in.
HeldSync::End HeldSync::open_session() {
  auto passes = NewMailPasses::open(account_, sinks_.stages, *context_.credentials);
  if (!passes) return fail(passes.error());
  passes_ = std::move(*passes);
  return std::nullopt;
}

// The server's numbering of the mailbox, taken before any mail is: on a renumbering the stored
// mail is found again by its Message-ID and takes its new UID, mail not found any more keeps a
// retired one, and the new mail above the stored mail comes in as new.
HeldSync::End HeldSync::adopt_numbering() {
  const std::optional<uint32_t> validity = passes_->uid_validity();
  if (!validity) return std::nullopt;
  auto needs_ids = store_.mailbox_numbering_needs_ids(account_.id, *validity);
  if (!needs_ids) return unexpected(AppError::Core(std::move(needs_ids).error()));
  std::vector<ServerMessage> inbox;
  if (*needs_ids) {
    auto listed = passes_->inbox();
    if (!listed) return fail(listed.error());
    inbox = std::move(*listed);
  }
  auto numbering = store_.adopt_mailbox_numbering(account_.id, *validity, inbox);
  if (!numbering) return unexpected(AppError::Core(std::move(numbering).error()));
  if (numbering->renumbered) {
    const std::string text = fmt::format(
        "UIDVALIDITY {} → {}：{} 封已存的邮件按 Message-ID 找到了新的 UID，{} 封已不在服务器上",
        account_.uid_validity.value_or(0), *validity, numbering->matched, numbering->gone);
    if (auto r = note(context_, "邮箱已重新编号", text, account_.id); !r) {
      return unexpected(r.error());
    }
  }
  auto adopted = store_.get_mailbox_account(account_.id);
  if (!adopted) return unexpected(AppError::Core(std::move(adopted).error()));
  if (*adopted) {
    account_.uid_validity = (*adopted)->uid_validity;
    account_.last_seen_uid = (*adopted)->last_seen_uid;
    account_.mail_left_on_server = (*adopted)->mail_left_on_server;
  }
  return std::nullopt;
}

// Searches the new mail (since the day, if given), notes what stays on the server and plans the
// mail to fetch.
HeldSync::End HeldSync::plan_fetch(std::optional<std::chrono::year_month_day> day) {
  auto found = passes_->search(account_, day, true);
  if (!found) return fail(found.error());
  const uint32_t last_seen =
      account_.last_seen_uid ? parse_mail_uid(*account_.last_seen_uid).value_or(0) : 0;
  // What stayed on the server: a first sync takes only the newest mail; a sync since a day
  // brings older mail in, so less may be left.
  if (!day && last_seen == 0) {
    account_.mail_left_on_server = passes_->left_out();
  } else if (day && account_.mail_left_on_server.value_or(0) > 0) {
    auto before = passes_->count_before(*day);
    if (!before) return fail(before.error());
    account_.mail_left_on_server =
        std::min<uint64_t>(*account_.mail_left_on_server, *before + passes_->left_out());
  }
  // New mail already stored (by a sync cut short, or before a renumbering) is not fetched again,
  // unless its ingest was cut short before its decision: it comes again and goes on from there.
  cursor_ = SyncCursor(last_seen, *found);
  std::vector<uint32_t> above;
  for (uint32_t uid : *found) {
    if (uid > last_seen) above.push_back(uid);
  }
  auto kept = store_.list_mailbox_events_by_uid(account_.id, above);
  if (!kept) return unexpected(AppError::Core(std::move(kept).error()));
  std::vector<uint32_t> stored;
  for (const MailEvent& e : *kept) {
    const auto uid = parse_mail_uid(e.message_uid);
    if (uid && !ingest_left_undecided(e)) stored.push_back(*uid);
  }
  std::sort(stored.begin(), stored.end());
  for (uint32_t uid : *found) {
    if (std::binary_search(stored.begin(), stored.end(), uid)) {
      cursor_.handle(uid);
    } else {
      to_fetch_.push_back(uid);
    }
  }
  // A sync cut after it stored its last mail left the last seen UID below that mail: it moves
  // over it now, also when there is nothing left to fetch.
  if (cursor_.at() != 0) account_.last_seen_uid = std::to_string(cursor_.at());
  if (auto planned = passes_->plan(to_fetch_); !planned) return fail(planned.error());
  return std::nullopt;
}

// Takes the planned mail pass by pass, until the plan is done, a pass is cut short or the store
// refuses a message.
HeldSync::End HeldSync::take_passes(MailIntake& intake) {
  // The text of a pass cut short (the line went down, the session ran out of time).
  std::optional<std::string> cut;
  bool any_pass = false;
  while (!refused_by_store_ && !cut) {
    auto started = passes_->next_pass();
    if (!started) {
      cut = started.error();
      break;
    }
    if (!*started) break;
    any_pass = true;
    report_sync_stage(sinks_.stages, account_, MailboxSyncStage::Processing,
                      fmt::format("待处理 {} 封", passes_->pass_size()));
    while (true) {
      auto arrived = passes_->next_mail();
      if (!arrived) {
        cut = arrived.error();
        break;
      }
      if (!*arrived) break;
      if (auto r = take_mail(**arrived, intake); !r) return unexpected(r.error());
    }
    // The status stays as the sync found it until the end.
    account_.updated_at = now_utc();
    if (auto r = store_progress(); !r) return unexpected(r.error());
    // The pass's mail is searchable as soon as the pass ends, and the candidates it proposed
    // are asked about.
    if (auto r = intake.end_pass(); !r) return unexpected(r.error());
  }
  if (!any_pass && !cut) {
    report_sync_stage(sinks_.stages, account_, MailboxSyncStage::Processing, "待处理 0 封");
    // Mail a sync cut short stored without making it searchable is made so now.
    if (auto r = intake.end_pass(); !r) return unexpected(r.error());
  }
  // A line too slow for the whole backlog in one session: what came in is kept and the rest waits
  // for the next sync, as a pass not started for want of time does. Nothing in at all is a
  // failure like any other.
  if (cut && !(cut->ends_with(imap::kDeadlinePassed) && handled_ > 0)) return fail(*cut);
  return std::nullopt;
}

// One mail of a pass: a message that could not be parsed is skipped with a note, a fetched one
// goes through the intake; the last seen UID moves over it once it is handled.
AppResult<void> HeldSync::take_mail(NewMail& arrived, MailIntake& intake) {
  ++fetched_count_;
  const uint32_t uid = new_mail_uid(arrived);
  if (const auto* s = std::get_if<SkippedMessage>(&arrived)) {
    cursor_.handle(uid);
    ++handled_;
    ++skipped_;
    if (auto r = note(context_, "邮件同步处理失败", s->text, std::to_string(uid)); !r) {
      return unexpected(r.error());
    }
  } else {
    FetchedMessage& m = std::get<FetchedMessage>(arrived);
    const std::string message_uid = m.headers.message_uid;
    // The account's progress is stored with the mail when the mail moves it.
    const uint32_t moved = cursor_.at_with(uid);
    const std::optional<std::string> progress =
        moved != cursor_.at() ? std::optional<std::string>(std::to_string(moved)) : std::nullopt;
    auto outcome = intake.take(std::move(m), progress);
    if (!outcome) {
      if (outcome.error().kind() == CoreError::Kind::Storage) {
        refused_by_store_ = true;
      } else {
        cursor_.handle(uid);
        ++handled_;
      }
      if (auto r = note(context_, "邮件同步处理失败", outcome.error().to_string(), message_uid);
          !r) {
        return unexpected(r.error());
      }
      ++skipped_;
    } else {
      cursor_.handle(uid);
      ++handled_;
      if (!outcome->imported) {
        ++skipped_;
      } else {
        ++imported_;
        if (outcome->ai_processed) ++ai_processed_;
      }
    }
  }
  if (cursor_.at() != 0) account_.last_seen_uid = std::to_string(cursor_.at());
  return {};
}

// The account connected, the intake's end (the reminders of its new mail when the sync is a
// command of its own) and the completed result.
AppResult<MailboxSyncRun> HeldSync::finish(MailIntake& intake, bool own_dispatch) {
  account_.status = MailboxStatus::Connected;
  account_.updated_at = now_utc();
  if (auto r = store_progress(); !r) return unexpected(r.error());

  if (auto r = intake.finish(
          imported_, own_dispatch ? std::optional<std::string_view>(account_.id) : std::nullopt);
      !r) {
    return unexpected(r.error());
  }

  MailboxSyncDto dto;
  dto.mailbox_id = account_.id;
  dto.mailbox_email = account_.email;
  dto.ok = true;
  dto.fetched = fetched_count_;
  dto.imported = imported_;
  dto.skipped = skipped_;
  dto.message = fmt::format("已同步 {} 封新邮件", imported_);
  const uint64_t left = to_fetch_.size() > handled_ ? to_fetch_.size() - handled_ : 0;
  if (left > 0) dto.message += fmt::format("，其余 {} 封下次同步接着收", left);
  report_end(sinks_, account_, dto.message, true);
  return MailboxSyncRun{std::move(dto), ai_processed_};
}

// The sync itself, after "queued", while it holds the account. Its status is written only while
// the stored one is still `status_at_start`. A sync that is a command of its own (`own_dispatch`)
// delivers the reminders of its new mail before it reports "completed".
AppResult<MailboxSyncRun> sync_held_account(const MailSyncParts& parts, MailboxAccount account,
                                            MailboxStatus status_at_start,
                                            std::optional<std::chrono::year_month_day> day,
                                            const SyncSinks& sinks, bool own_dispatch) {
  HeldSync sync(parts.context, std::move(account), status_at_start, sinks);
  if (auto end = sync.begin()) return std::move(*end);
  if (auto end = sync.open_session()) return std::move(*end);
  if (auto end = sync.adopt_numbering()) return std::move(*end);
  if (auto end = sync.plan_fetch(day)) return std::move(*end);
  MailIntake intake(parts.context, parts.ai_runtime, parts.ports);
  if (auto end = sync.take_passes(intake)) return std::move(*end);
  return sync.finish(intake, own_dispatch);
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
    if (auto r =
            deliver_after_triage(*context_, ports_.dispatch_notifications, kSyncAllDispatchTarget);
        !r) {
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

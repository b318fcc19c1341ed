// Random changes to a running service's state, and the snapshot after each as the page puts it
// together from a re-read (ViewService::snapshot_update naming the answer it holds) beside a full
// build of the same state, both as text, row by row: what the snapshot keeps between reads must
// never make its answer differ from one built from every stored record. Shared by the app tests
// (a short fixed seed) and the snapshot bench (a longer run). Header only: the suite or program
// that includes it links the app library.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/compose/app_services.h"
#include "app/mail/mail_service.h"
#include "app/service_context.h"
#include "app/settings/settings_service.h"
#include "app/views/snapshot.h"
#include "app/views/snapshot_update.h"
#include "app/views/view_service.h"
#include "core/json/writer.h"
#include "core/records/audit_log.h"
#include "core/records/decision_item.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/records/reminder_task.h"
#include "core/store/sqlite.h"
#include "core/store/sqlite_store.h"
#include "core/time/utc_time.h"

namespace tandrel::testing_support {

// The snapshot as text: each row of the feed alone, and everything else with the feed written
// as an empty list.
struct SnapshotText {
  std::string rest;
  std::vector<std::string> rows;
  bool operator==(const SnapshotText&) const = default;
};

// The text of one row as the feed writes it in a list.
inline std::string feed_row_text(const DecisionRowFeed& feed, uint32_t position) {
  JsonWriter w;
  const uint32_t one[] = {position};
  feed.write_rows(w, one);
  return w.text().substr(1, w.text().size() - 2);
}

inline std::string snapshot_rest_text(const AppSnapshot& snapshot) {
  JsonWriter w;
  const std::vector<uint32_t> none;
  snapshot.write(w, &none);
  return w.take();
}

// The text of a snapshot built whole.
inline SnapshotText whole_snapshot_text(const AppSnapshot& snapshot) {
  SnapshotText text{snapshot_rest_text(snapshot), {}};
  for (uint32_t i = 0; i < snapshot.decisions.size(); ++i) {
    text.rows.push_back(feed_row_text(snapshot.decisions, i));
  }
  return text;
}

// A page's copy of the snapshot: the rows it holds and the tag of the answer they came in.
class ReadingPage {
 public:
  // Re-reads through `views` naming the answer held (none the first time) and puts the snapshot
  // together as the page does; an error text when the answer does not fit what is held.
  std::optional<std::string> reread(ViewService& views, SnapshotText& out) {
    auto update = views.snapshot_update(tag_);
    if (!update) return "snapshot_update: " + update.error().to_string();
    // Written as the command writes it, so that its digests go where the answer leaves them.
    if (auto json = update->to_json(); !json) return "to_json: " + json.error().to_string();
    if (update->base != tag_ && update->base) return "the answer names another base";
    const bool held = update->base.has_value();
    std::vector<std::string> rows;
    size_t next = 0;
    for (size_t i = 0; i + 1 < update->rows.size(); i += 2) {
      const int64_t from = update->rows[i];
      const int64_t count = update->rows[i + 1];
      for (int64_t k = 0; k < count; ++k) {
        if (from < 0) {
          if (next >= update->written_rows.size()) return "more rows named than written";
          rows.push_back(feed_row_text(update->snapshot.decisions, update->written_rows[next++]));
        } else {
          const size_t at = static_cast<size_t>(from + k);
          if (!held || at >= rows_.size()) return "a row named that the page does not hold";
          rows.push_back(rows_[at]);
        }
      }
    }
    if (next != update->written_rows.size()) return "rows written that no run names";
    // The rows a first read left for pieces, asked for as the page does.
    for (const size_t total = rows.size() + update->rest; rows.size() < total;) {
      auto piece = views.snapshot_rows(update->tag, rows.size());
      if (!piece) return "snapshot_rows: " + piece.error().to_string();
      if (auto json = piece->to_json(); !json) return "to_json: " + json.error().to_string();
      if (piece->positions.empty()) return "an empty piece";
      for (const uint32_t at : piece->positions) rows.push_back(feed_row_text(piece->rows, at));
    }
    rows_ = rows;
    tag_ = update->tag;
    written_ = update->written_rows.size();
    out = SnapshotText{snapshot_rest_text(update->snapshot), std::move(rows)};
    return std::nullopt;
  }

  // The rows the last answer wrote out.
  size_t written() const { return written_; }

 private:
  std::optional<std::string> tag_;
  std::vector<std::string> rows_;
  size_t written_ = 0;
};

// Applies random changes of the kinds a user and a tick make: new mail, a mail decided or read by
// the AI, a body fetched or dropped, a mail deleted, a rule written or deleted, the settings
// saved, a mailbox's cache cleared or everything reset, what a cloud pull brings (memory items and
// reminders of mails, rules), an account renamed, the used memory of a classification, and the
// decision items of a mail with a deadline found or not, or one whose deadline goes. Each
// change goes through `services`' store or services; settings go to `mirror` too, a second run
// over the same file that must see them.
class SnapshotChanges {
 public:
  SnapshotChanges(AppServices& services, AppServices& mirror, uint32_t seed)
      : services_(services), mirror_(mirror), rng_(seed) {}

  // Puts three accounts in place; call once first.
  void start() {
    for (int i = 0; i < 3; ++i) add_account(i);
  }

  // One change; what it was. A change a check refused (a deleted mail, an empty store) is still
  // a change that did nothing.
  std::string apply_one() {
    const int roll = pick(0, 99);
    if (roll < 22) return new_mail(pick(1, 3));
    if (roll < 40) return decide();
    if (roll < 48) return body();
    if (roll < 56) return delete_mail();
    if (roll < 64) return rule();
    if (roll < 68) return settings();
    if (roll < 70) return clear();
    if (roll < 78) return cloud_pull();
    if (roll < 86) return decision_item();
    if (roll < 90) return used_memory();
    if (roll < 94) return rename_account();
    return new_mail(pick(20, 60));
  }

 private:
  SqliteStore& store() { return *services_.context->core->store(); }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void add_account(int i) {
    MailboxAccount a;
    a.id = fmt::format("mbx_{}", i);
    a.email = fmt::format("me{}@corp.example", i);
    a.imap_host = "127.0.0.1";
    a.imap_port = 993;
    a.status = i == 1 ? MailboxStatus::Paused : MailboxStatus::Connected;
    (void)store().upsert_mailbox_account(a);
  }

  std::optional<MailEvent> some_mail() {
    auto listed = store().list_mail_events_without_bodies();
    if (!listed || listed->empty()) return std::nullopt;
    return (*listed)[static_cast<size_t>(pick(0, static_cast<int>(listed->size()) - 1))];
  }

  std::string new_mail(int count) {
    static const char* kSenders[] = {"Alice <alice@example.com>", "billing@acme.test",
                                     "陈伟 <chen.wei@公司.cn>", "noreply@mail.test",
                                     "BOSS <Boss@Corp.Example>"};
    static const char* kSubjects[] = {
        "Invoice #{} due Friday", "周报 第{}周", "验证码 {}", "Re: plan {}", "会议纪要 {}",
        "deadline for item {}"};
    const UtcTime now = now_utc();
    for (int n = 0; n < count; ++n) {
      IncomingMessage m;
      m.mailbox_id = fmt::format("mbx_{}", pick(0, 3));
      m.message_uid = std::to_string(++uid_);
      // A few senders with much mail, and many with one or two, whose counts cross two.
      m.sender = pick(0, 1) == 0 ? std::string(kSenders[pick(0, 4)])
                                 : fmt::format("Guest {0} <guest{0}@Example.com>", pick(0, 40));
      m.subject = fmt::format(fmt::runtime(kSubjects[pick(0, 5)]), pick(0, 99));
      if (pick(0, 2) == 0) m.recipients_cc = {"team@corp.example"};
      // Mostly recent, within the spark's hours and today, some from months and a year back;
      // some in the future, and some at the same second as another.
      const int64_t back = pick(0, 9) < 6    ? pick(-3'600, 40'000)
                           : pick(0, 1) == 0 ? pick(0, 70 * 86'400)
                                             : 365 * 86'400 + pick(-86'400, 86'400);
      m.received_at = UtcTime{now.seconds - back, pick(0, 3) == 0 ? 500'000'000u : 0u};
      if (pick(0, 9) == 0) m.received_at = last_received_;
      last_received_ = m.received_at;
      MailEvent e = MailEvent::create(m);
      // Some mail holds no hint word, so that only a deadline found in it makes it hinted.
      if (pick(0, 4) != 0) {
        e.body_preview =
            pick(0, 1) == 0 ? "Please reply before Friday; the numbers are in." : "数字在附件里。";
      }
      if (pick(0, 1) == 0) e.body_text = "正文 " + std::to_string(pick(0, 999));
      if (pick(0, 3) == 0) e.body_html = "<p>html</p>";
      mark(e);
      (void)store().insert_mail_event(e);
    }
    return fmt::format("{} new mail", count);
  }

  // A decision and AI outcome of the kinds the pipeline gives.
  void mark(MailEvent& e) {
    static const MailDecision kDecisions[] = {MailDecision::Pending, MailDecision::Normal,
                                              MailDecision::Important, MailDecision::Ignored,
                                              MailDecision::Protected};
    const MailDecision decision = kDecisions[pick(0, 4)];
    std::optional<std::string> reason;
    switch (pick(0, 3)) {
      case 0:
        reason = "matched rule " +
                 (rules_.empty()
                      ? std::string("rule_x")
                      : rules_[static_cast<size_t>(pick(0, static_cast<int>(rules_.size()) - 1))]);
        break;
      case 1:
        reason = "no allow rule matched";
        break;
      case 2:
        reason = "未发现重要性信号";
        break;
      default:
        break;
    }
    static const PrivacyLevel kLevels[] = {PrivacyLevel::S3MailHeader, PrivacyLevel::S4MailBody,
                                           PrivacyLevel::S5Attachment};
    e.set_decision(decision, reason, kLevels[pick(0, 2)]);
    if (pick(0, 2) == 0) {
      e.ai_processed_at = now_utc();
      e.ai_summary = "摘要 " + std::to_string(pick(0, 99));
    } else {
      e.ai_processed_at.reset();
    }
    e.ai_failed_attempts = static_cast<uint32_t>(pick(0, 4));
  }

  std::string decide() {
    auto e = some_mail();
    if (!e) return "decision: no mail";
    (void)store().modify_mail_event(e->id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
      mark(live);
      return ChangeAction::Write;
    });
    return "decision";
  }

  std::string body() {
    auto e = some_mail();
    if (!e) return "body: no mail";
    const int how = pick(0, 2);
    (void)store().modify_mail_event(e->id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
      if (how == 0) {
        live.body_preview.reset();
        live.body_text = "只有正文 " + std::to_string(pick(0, 99));
      } else if (how == 1) {
        live.body_text.reset();
        live.body_html.reset();
        live.body_images.clear();
      } else {
        live.body_preview = "新的预览 " + std::to_string(pick(0, 99));
        live.subject = "改过的主题 截止 " + std::to_string(pick(0, 99));
      }
      return ChangeAction::Write;
    });
    return "body";
  }

  std::string delete_mail() {
    auto e = some_mail();
    if (!e) return "deletion: no mail";
    (void)store().modify_mail_event(
        e->id, [](MailEvent&) -> CoreResult<ChangeAction> { return ChangeAction::Delete; });
    return "deletion";
  }

  std::string rule() {
    if (!rules_.empty() && pick(0, 3) == 0) {
      const size_t at = static_cast<size_t>(pick(0, static_cast<int>(rules_.size()) - 1));
      (void)store().delete_mail_rule(rules_[at]);
      rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(at));
      return "rule deleted";
    }
    static const RuleType kTypes[] = {RuleType::Allow, RuleType::Block, RuleType::Protect,
                                      RuleType::Keyword};
    RulePredicate predicate;
    predicate.sender = "alice@example.com";
    MailRule r = MailRule::create(kTypes[pick(0, 3)], "alice@example.com", predicate,
                                  RuleAction::AiJudge, pick(0, 10));
    (void)store().upsert_mail_rule(r);
    rules_.push_back(r.id);
    return "rule written";
  }

  std::string settings() {
    for (AppServices* run : {&services_, &mirror_}) {
      const SettingsDto view = run->settings->settings_view();
      SettingsUpdateDto form;
      static_cast<SettingsScreenFields&>(form) = view;
      form.body_cache_policy = std::string(enum_name(view.body_cache_policy));
      form.webhook_kind = std::string(enum_name(view.webhook_kind));
      form.poll_seconds = 60 + 30 * static_cast<uint32_t>(settings_turn_ % 5);
      form.ai_enabled = settings_turn_ % 2 == 0;
      (void)run->settings->update_settings(form);
    }
    ++settings_turn_;
    return "settings";
  }

  std::string clear() {
    if (pick(0, 3) == 0) {
      (void)store().reset_all_data();
      rules_.clear();
      start();
      return "everything reset";
    }
    (void)services_.mail->clear_mailbox_cache(fmt::format("mbx_{}", pick(0, 2)));
    return "mailbox cache cleared";
  }

  std::string cloud_pull() {
    auto e = some_mail();
    if (!e) return "cloud pull: no mail";
    if (pick(0, 1) == 0) {
      MemoryItem m;
      m.id = fmt::format("memory_{}", ++records_);
      static const MemoryKind kKinds[] = {MemoryKind::Todo, MemoryKind::Contact, MemoryKind::Risk};
      m.kind = kKinds[pick(0, 2)];
      m.title = "记忆 " + std::to_string(records_);
      m.summary = "摘要";
      m.source_event_id = pick(0, 3) == 0 ? std::string("manual") : e->id;
      if (pick(0, 2) == 0) m.source_event_ids = {e->id};
      m.confidence = 0.5f + 0.1f * static_cast<float>(pick(0, 5));
      m.status = pick(0, 4) == 0 ? MemoryStatus::Done : MemoryStatus::Active;
      m.created_at = m.updated_at = now_utc();
      (void)store().insert_memory_item(m);
      memories_.push_back(m.id);
      return "cloud pull: memory";
    }
    ReminderTask t = ReminderTask::create(e->id, ReminderDraft::bubble_now("提醒", "正文"));
    t.status = pick(0, 1) == 0 ? ReminderStatus::Sent : ReminderStatus::Failed;
    (void)store().insert_reminder_task(t);
    return "cloud pull: reminder";
  }

  std::string decision_item() {
    if (!decision_items_.empty() && pick(0, 2) == 0) {
      const std::string& id = decision_items_[static_cast<size_t>(
          pick(0, static_cast<int>(decision_items_.size()) - 1))];
      auto held = store().get_decision_item(id);
      if (!held || !*held) return "decision item: gone";
      DecisionItem d = **held;
      if (d.deadline) {
        d.deadline.reset();
      } else {
        d.deadline = now_utc();
      }
      if (pick(0, 1) == 0) d.resolve();
      (void)store().update_decision_item(d);
      return "decision item: deadline changed";
    }
    auto e = some_mail();
    if (!e) return "decision item: no mail";
    std::optional<UtcTime> deadline;
    if (pick(0, 1) == 0) deadline = UtcTime{now_utc().seconds + 86'400 * pick(-2, 5), 0};
    DecisionItem d = DecisionItem::create(e->id, "请确认 " + std::to_string(pick(0, 99)), "周五前",
                                          DecisionUrgency::Normal, deadline, "run_x");
    (void)store().insert_decision_item(d);
    decision_items_.push_back(d.id);
    return deadline ? "decision item with a deadline" : "decision item";
  }

  std::string used_memory() {
    auto e = some_mail();
    if (!e) return "used memory: no mail";
    JsonValue metadata = JsonValue::object();
    metadata.set("event_id", e->id);
    metadata.set("task_type", "classify_importance");
    JsonValue used = JsonValue::array();
    if (!memories_.empty()) {
      used.push(memories_[static_cast<size_t>(pick(0, static_cast<int>(memories_.size()) - 1))]);
    }
    used.push("memory_missing");
    metadata.set("used_memory_ids", std::move(used));
    (void)store().insert_audit_log(
        AuditLog::create(AuditAction::AiCall, AuditTargetType::Event, e->id, std::move(metadata)));
    return "used memory";
  }

  std::string rename_account() {
    auto accounts = store().list_mailbox_accounts();
    if (!accounts || accounts->empty()) return "account: none";
    MailboxAccount a =
        (*accounts)[static_cast<size_t>(pick(0, static_cast<int>(accounts->size()) - 1))];
    a.email = fmt::format("renamed{}@corp.example", ++records_);
    (void)store().upsert_mailbox_account(a);
    return "account renamed";
  }

  AppServices& services_;
  AppServices& mirror_;
  std::mt19937 rng_;
  uint64_t uid_ = 0;
  uint64_t records_ = 0;
  uint64_t settings_turn_ = 0;
  UtcTime last_received_{1'700'000'000, 0};
  std::vector<std::string> rules_;
  std::vector<std::string> memories_;
  std::vector<std::string> decision_items_;
};

// A full build of the state as it is stored: the mirror run (over the same file) forgets what
// its snapshot keeps and reads every head again, then builds the snapshot.
inline AppResult<SnapshotText> full_build_text(AppServices& mirror) {
  (void)mirror.context->core->store()->with_connection_for_testing(
      [](const sqlite::Database&) -> CoreResult<void> { return {}; });
  mirror.views->forget_kept_views();
  auto snapshot = mirror.views->build_snapshot();
  if (!snapshot) return unexpected(std::move(snapshot).error());
  return whole_snapshot_text(*snapshot);
}

}  // namespace tandrel::testing_support

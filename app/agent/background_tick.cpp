// The background tick: one pass of the assistant's own work in a fixed order, and the thread
// that runs it for the life of the program. Every "now" comes from the process clock, so tests
// run one tick under a manual clock; the thread's sleep waits on its stop token.
#include "app/agent/background_tick.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include "app/audit_note.h"
#include "app/mail/mailbox_sync.h"
#include "app/service.h"

namespace tandrel {
namespace {

constexpr uint32_t kMinTickSeconds = 10;
constexpr uint32_t kCatchUpPollFloor = 60;
constexpr uint32_t kCatchUpPollCeiling = 900;
constexpr int64_t kRescanDelaySeconds = 1'800;
constexpr uint32_t kRescanMinGapSeconds = 1'800;
constexpr std::string_view kRescanTarget = "thread_rescan";
constexpr int64_t kMemoryCandidateTtlDays = 30;
constexpr uint64_t kDueWakeupLimit = 50;

// Twice the poll interval, held between one and fifteen minutes: a gap longer than this since
// the previous tick means the program slept or was stopped.
int64_t catch_up_window_seconds(uint32_t poll_seconds) {
  return 2 * static_cast<int64_t>(std::clamp(poll_seconds, kCatchUpPollFloor, kCatchUpPollCeiling));
}

// A shown bubble whose time has run out goes back to the list (sentinel only), and an open ask
// whose expiry has come expires. True when the status changed; the plan changes only together
// with the status.
bool maintain_ask(AgentAsk& ask, UtcTime now) {
  const AskStatus before = ask.status;
  const auto* bubble = std::get_if<ChannelPlan::BubbleThenSentinel>(&ask.channel_plan.v);
  if (bubble && ask.status == AskStatus::BubbleShown && ask.bubble_shown_at) {
    const auto lapse = offset_wake_time(*ask.bubble_shown_at, bubble->bubble_ttl_seconds);
    if (lapse && now >= *lapse) {
      ask.status = AskStatus::Pending;
      ask.channel_plan = ChannelPlan{ChannelPlan::SentinelOnly{}};
    }
  }
  ask.expire_if_due(now);
  return ask.status != before;
}

struct TickCounters {
  uint64_t new_mail = 0;
  uint64_t ai_processed = 0;
  uint64_t maintained_asks = 0;
  uint64_t derived_asks = 0;
  uint64_t ask_bubbles = 0;
  uint64_t wakeups = 0;
  uint64_t deliveries = 0;
  uint64_t candidates = 0;
  uint64_t rule_suggestions = 0;
  uint64_t expired_memory_candidates = 0;
};

std::string tick_summary(const TickCounters& c) {
  return fmt::format(
      "后台轮询完成：新增 {} 封，AI 处理 {} 封，维护询问 {} 条，派生询问 {} 条，询问气泡 {} "
      "条，唤醒 {} 条，投递 {} 条，候选 +{}，规则建议 +{}，过期记忆候选 {} 条",
      c.new_mail, c.ai_processed, c.maintained_asks, c.derived_asks, c.ask_bubbles, c.wakeups,
      c.deliveries, c.candidates, c.rule_suggestions, c.expired_memory_candidates);
}

// Takes a listed wake-up for running: in one hold, one that is still pending at its listed time
// is stored as fired now. A cancel or a move to another time made since the listing wins, and
// the wake-up is not run; a cancel that comes later finds it taken and leaves it alone. True
// when it was taken.
CoreResult<bool> take_due_wakeup(SqliteStore& store, const AgentWakeup& listed, UtcTime now) {
  bool taken = false;
  auto r = store.modify_agent_wakeup(listed.id, [&](AgentWakeup& w) -> CoreResult<ChangeAction> {
    if (w.status != WakeupStatus::Pending || w.wake_at != listed.wake_at) {
      return ChangeAction::Keep;
    }
    w.mark_fired(now);
    taken = true;
    return ChangeAction::Write;
  });
  if (!r) return unexpected(std::move(r).error());
  return taken;
}

// Stores what the run did to a wake-up it took at `taken_at`: only its status, fire time and
// error, so a field written meanwhile by someone else stays. A wake-up the user moved to another
// time while it ran keeps the new appointment. Returns the stored record (none when it is gone).
CoreResult<std::optional<AgentWakeup>> store_ran_wakeup(SqliteStore& store, const AgentWakeup& ran,
                                                        UtcTime taken_at) {
  return store.modify_agent_wakeup(ran.id, [&](AgentWakeup& w) -> CoreResult<ChangeAction> {
    if (w.status != WakeupStatus::Fired || w.fired_at != taken_at || w.wake_at != ran.wake_at) {
      return ChangeAction::Keep;
    }
    w.status = ran.status;
    w.fired_at = ran.fired_at;
    w.last_error = ran.last_error;
    return ChangeAction::Write;
  });
}

}  // namespace

uint64_t Service::background_interval_secs() const {
  const uint32_t poll = user_settings.read([](const UserSettings& s) { return s.poll_seconds; });
  return std::max(poll, kMinTickSeconds);
}

AppResult<std::string> Service::background_tick(const SyncProgressSink& sync_sink,
                                                const AiProgressSink& ai_sink) {
  SqliteStore& store = *core->store();
  TickCounters counters;

  // 1-2. Catch-up detection; the time is recorded even when the tick fails later.
  const UtcTime tick_at = now_utc();
  const uint32_t poll = user_settings.read([](const UserSettings& s) { return s.poll_seconds; });
  const int64_t window = catch_up_window_seconds(poll);
  const bool catch_up = state.write([&](ServiceState& s) {
    bool late = false;
    if (s.last_tick_at) {
      const auto window_end = offset_wake_time(*s.last_tick_at, window);
      late = window_end && tick_at > *window_end;
    }
    s.last_tick_at = tick_at;
    return late;
  });

  // 3. Mailbox sync: an unreachable mailbox is a result with ok false, and its stages go to the
  // sink, so that an open page follows a sync it did not start. The mail the sync sent through
  // the AI counts as this tick's AI work beside the batch's. The reminders of the new mail are
  // delivered once, by the tick's own dispatch after all mailboxes, not after each one.
  auto synced = sync_watched_mailboxes(*this, sync_sink, SyncDispatch::ByCaller);
  if (!synced) return unexpected(std::move(synced).error());
  for (const MailboxSyncRun& r : *synced) {
    counters.new_mail += r.result.imported;
    counters.ai_processed += r.ai_processed;
  }

  // 4. AI processing; a failed batch is only noted inside. Its steps go to the sink, so that an
  // open page follows a triage pass it did not start.
  auto processed = auto_process_pending_with_ai("background", ai_sink);
  if (!processed) return unexpected(std::move(processed).error());
  counters.ai_processed += *processed;

  // 5. New mail may change the thread lines: a rescan half an hour later, unless one is already
  // due within that time.
  if (counters.new_mail > 0) {
    const UtcTime now = now_utc();
    if (const auto rescan_at = offset_wake_time(now, kRescanDelaySeconds)) {
      auto pending = store.list_agent_wakeups_for_target(
          WakeupTargetKind::Global, std::string(kRescanTarget), WakeupStatus::Pending);
      if (!pending) return unexpected(core_error(std::move(pending).error()));
      const bool due_soon =
          std::any_of(pending->begin(), pending->end(), [&](const AgentWakeup& w) {
            return w.kind == WakeupKind::ThreadRescan && w.wake_at >= now &&
                   w.wake_at <= *rescan_at;
          });
      if (!due_soon) {
        auto placed = schedule_wakeup({AgentWakeup::create(
            WakeupKind::ThreadRescan, WakeupTargetKind::Global, std::string(kRescanTarget),
            *rescan_at, "new mail batch thread rescan", kRescanMinGapSeconds)});
        if (!placed) return unexpected(std::move(placed).error());
      }
    }
  }

  // 6. Ask maintenance. The change is made again on the stored ask in one hold, so an answer
  // given meanwhile is never overwritten by an expiry.
  {
    const UtcTime now = now_utc();
    auto asks = store.list_agent_asks(std::nullopt);
    if (!asks) return unexpected(core_error(std::move(asks).error()));
    for (const AgentAsk& listed : *asks) {
      AgentAsk probe = listed;
      if (!maintain_ask(probe, now)) continue;
      bool changed = false;
      auto r = store.modify_agent_ask(listed.id, [&](AgentAsk& ask) -> CoreResult<ChangeAction> {
        changed = maintain_ask(ask, now);
        return changed ? ChangeAction::Write : ChangeAction::Keep;
      });
      if (!r) return unexpected(core_error(std::move(r).error()));
      if (changed && *r) ++counters.maintained_asks;
    }
  }

  // 7. Approval asks for pending candidates.
  auto derived = derive_candidate_asks();
  if (!derived) return unexpected(std::move(derived).error());
  counters.derived_asks = *derived;

  // 8. Memory candidates left unreviewed for 30 days expire.
  {
    const UtcTime now = now_utc();
    const UtcTime cutoff{now.seconds - kMemoryCandidateTtlDays * kSecondsPerDay, now.nanos};
    auto expired = store.expire_stale_memory_candidates(cutoff);
    if (!expired) return unexpected(core_error(std::move(expired).error()));
    counters.expired_memory_candidates = *expired;
    if (*expired > 0) {
      if (auto r = record_audit_note(
              store, "note", "记忆候选超期归档",
              fmt::format("{} 条候选超过 {} 天未处理", *expired, kMemoryCandidateTtlDays),
              "memory-candidate-ttl");
          !r) {
        return unexpected(std::move(r).error());
      }
    }
  }

  // 9. Due wake-ups, earliest first; the rest wait for later ticks. Each is taken before it
  // runs, so one cancelled after the listing never runs. A failing wake-up is recorded on itself
  // and in the audit log and does not stop the others.
  const UtcTime wake_now = now_utc();
  auto due = store.list_due_agent_wakeups(wake_now, kDueWakeupLimit);
  if (!due) return unexpected(core_error(std::move(due).error()));
  for (AgentWakeup& wakeup : *due) {
    auto taken = take_due_wakeup(store, wakeup, wake_now);
    if (!taken) return unexpected(core_error(std::move(taken).error()));
    if (!*taken) continue;
    std::optional<AppError> note_failure;
    auto fire = run_due_wakeup(wakeup, wake_now, catch_up);
    if (fire) {
      if (*fire && wakeup.status == WakeupStatus::Pending) wakeup.mark_fired(wake_now);
    } else {
      const std::string text = fire.error().to_string();
      wakeup.status = WakeupStatus::FiredWithError;
      wakeup.fired_at = wake_now;
      wakeup.last_error = text;
      if (auto r = record_audit_note(store, "note", "Agent 唤醒失败", text, wakeup.id); !r) {
        note_failure = std::move(r).error();
      }
    }
    // Stored even when its note failed, so that it does not run again.
    auto stored = store_ran_wakeup(store, wakeup, wake_now);
    if (!stored) return unexpected(core_error(std::move(stored).error()));
    if (note_failure) return unexpected(std::move(*note_failure));
    if (*stored && (*stored)->status == WakeupStatus::Fired) ++counters.wakeups;
  }

  // 10. Exactly one backstop sweep stays pending.
  if (const auto horizon = offset_wake_time(wake_now, kSecondsPerDay)) {
    if (auto swept = sweep_backstop_24h(*horizon); !swept) {
      return unexpected(std::move(swept).error());
    }
  }

  // 11-15.
  auto bubbles = show_ask_bubbles();
  if (!bubbles) return unexpected(std::move(bubbles).error());
  counters.ask_bubbles = *bubbles;

  auto delivered = dispatch_notifications();
  if (!delivered) return unexpected(std::move(delivered).error());
  counters.deliveries = *delivered;

  auto aggregated = run_notify_response_aggregator();
  if (!aggregated) return unexpected(std::move(aggregated).error());
  counters.candidates = *aggregated;

  auto suggested = suggest_first_scan_rules();
  if (!suggested) return unexpected(std::move(suggested).error());
  counters.rule_suggestions = *suggested;

  // The candidates of steps 13 and 14 get their approval asks in this same tick.
  auto derived_again = derive_candidate_asks();
  if (!derived_again) return unexpected(std::move(derived_again).error());
  counters.derived_asks += *derived_again;

  return tick_summary(counters);
}

BackgroundWorker::BackgroundWorker(std::shared_ptr<Service> service, TickObserver observer,
                                   SyncProgressSink sync_sink, AiProgressSink ai_sink)
    : thread_([service = std::move(service), observer = std::move(observer),
               sync_sink = std::move(sync_sink),
               ai_sink = std::move(ai_sink)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
          // Settings the start could not read (a locked keyring) are tried again on every pass,
          // without a prompt, until they load.
          service->retry_unreadable_settings();
          // Read before the tick; the sleep after it lasts this long.
          const uint64_t interval = service->background_interval_secs();
          const AppResult<std::string> result = service->background_tick(sync_sink, ai_sink);
          if (observer) observer(result);
          std::unique_lock lock(mutex);
          wake.wait_for(lock, stop, std::chrono::seconds(interval), [] { return false; });
        }
      }) {}

BackgroundWorker::~BackgroundWorker() { stop(); }

void BackgroundWorker::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace tandrel

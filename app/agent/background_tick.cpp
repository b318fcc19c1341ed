// The background tick: one pass of the assistant's own work, a table of named steps run in a
// fixed order, and the thread that runs it for the life of the program. Every "now" comes from the
// process clock, so tests run one tick under a manual clock; the thread's sleep waits on its stop
// token.
#include "app/agent/background_tick.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include "app/agent/agent_service.h"
#include "app/audit_note.h"
#include "app/mail/mailbox_sync.h"
#include "app/service_context.h"
#include "app/settings/settings_blob.h"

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

// What the steps of one tick share: the service, where the syncs and the AI pass report, the
// counters of the summary, whether this is a catch-up tick and the time the due wake-ups were
// listed at.
struct TickRun {
  AgentService& service;
  SqliteStore& store;
  const SyncSinks& sync_sinks;
  const AiProgressSink& ai_sink;
  TickCounters counters;
  bool catch_up = false;
  UtcTime wake_now{};
};

// A gap longer than the catch-up window since the previous tick means the program slept or was
// stopped, and the wake-ups that piled up meanwhile collapse. The time is recorded even when the
// tick fails later, so that a failing tick does not make every next one a catch-up.
AppResult<void> note_tick_time(TickRun& run) {
  const UtcTime tick_at = now_utc();
  const uint32_t poll = run.service.ports().user_settings().poll_seconds;
  const int64_t window = catch_up_window_seconds(poll);
  run.catch_up = run.service.last_tick_at().write([&](std::optional<UtcTime>& last_tick_at) {
    bool late = false;
    if (last_tick_at) {
      const auto window_end = offset_wake_time(*last_tick_at, window);
      late = window_end && tick_at > *window_end;
    }
    last_tick_at = tick_at;
    return late;
  });
  return {};
}

// An unreachable mailbox is a result with ok false, and its stages go to the sink, so that an
// open page follows a sync it did not start. The mail the sync sent through the AI counts as this
// tick's AI work beside the batch's. The reminders of the new mail are delivered once, by the
// tick's own dispatch after all mailboxes, not after each one.
AppResult<void> sync_mailboxes(TickRun& run) {
  auto synced = run.service.ports().sync_watched_mailboxes(run.sync_sinks, SyncDispatch::ByCaller);
  if (!synced) return unexpected(std::move(synced).error());
  for (const MailboxSyncRun& r : *synced) {
    run.counters.new_mail += r.result.imported;
    run.counters.ai_processed += r.ai_processed;
  }
  return {};
}

// Mail the syncs could not triage waits for this batch; a failed batch is only noted inside. Its
// steps go to the sink, so that an open page follows a triage pass it did not start.
AppResult<void> process_pending_mail(TickRun& run) {
  auto processed = run.service.ports().auto_process_pending_with_ai("background", run.ai_sink);
  if (!processed) return unexpected(std::move(processed).error());
  run.counters.ai_processed += *processed;
  return {};
}

// New mail may change the thread lines: a rescan half an hour later, unless one is already due
// within that time, so that a steady trickle of mail does not push the rescan back forever.
AppResult<void> plan_thread_rescan(TickRun& run) {
  if (run.counters.new_mail == 0) return {};
  const UtcTime now = now_utc();
  const auto rescan_at = offset_wake_time(now, kRescanDelaySeconds);
  if (!rescan_at) return {};
  auto pending = run.store.list_agent_wakeups_for_target(
      WakeupTargetKind::Global, std::string(kRescanTarget), WakeupStatus::Pending);
  if (!pending) return unexpected(core_error(std::move(pending).error()));
  const bool due_soon = std::any_of(pending->begin(), pending->end(), [&](const AgentWakeup& w) {
    return w.kind == WakeupKind::ThreadRescan && w.wake_at >= now && w.wake_at <= *rescan_at;
  });
  if (due_soon) return {};
  auto placed = run.service.ports().schedule_wakeup({AgentWakeup::create(
      WakeupKind::ThreadRescan, WakeupTargetKind::Global, std::string(kRescanTarget), *rescan_at,
      "new mail batch thread rescan", kRescanMinGapSeconds)});
  if (!placed) return unexpected(std::move(placed).error());
  return {};
}

// Lapsed bubbles go back to the list and due asks expire. The change is made again on the stored
// ask in one hold, so an answer given meanwhile is never overwritten by an expiry.
AppResult<void> maintain_asks(TickRun& run) {
  const UtcTime now = now_utc();
  auto asks = run.store.list_agent_asks(std::nullopt);
  if (!asks) return unexpected(core_error(std::move(asks).error()));
  for (const AgentAsk& listed : *asks) {
    AgentAsk probe = listed;
    if (!maintain_ask(probe, now)) continue;
    bool changed = false;
    auto r = run.store.modify_agent_ask(listed.id, [&](AgentAsk& ask) -> CoreResult<ChangeAction> {
      changed = maintain_ask(ask, now);
      return changed ? ChangeAction::Write : ChangeAction::Keep;
    });
    if (!r) return unexpected(core_error(std::move(r).error()));
    if (changed && *r) ++run.counters.maintained_asks;
  }
  return {};
}

// Pending candidates get their approval asks, and asks of decided ones are withdrawn. Every writer
// of candidates and asks derives after its write; the tick does so for its own writes: once after
// the ask maintenance (an expired ask leaves its candidate without one), once more at the end for
// the candidates the expiry retired. Each pass also makes what an earlier failed one left out.
AppResult<void> derive_asks(TickRun& run) {
  auto derived = run.service.ports().derive_candidate_asks();
  if (!derived) return unexpected(std::move(derived).error());
  run.counters.derived_asks += *derived;
  return {};
}

// Memory candidates left unreviewed for 30 days expire, so that the review list holds only what
// is still worth asking about.
AppResult<void> expire_memory_candidates(TickRun& run) {
  const UtcTime now = now_utc();
  const UtcTime cutoff{now.seconds - kMemoryCandidateTtlDays * kSecondsPerDay, now.nanos};
  auto expired = run.store.expire_stale_memory_candidates(cutoff);
  if (!expired) return unexpected(core_error(std::move(expired).error()));
  run.counters.expired_memory_candidates = *expired;
  if (*expired == 0) return {};
  return record_audit_note(
      run.store, "note", "记忆候选超期归档",
      fmt::format("{} 条候选超过 {} 天未处理", *expired, kMemoryCandidateTtlDays),
      "memory-candidate-ttl");
}

// Due wake-ups, earliest first; the rest wait for later ticks, so that one tick after a long
// sleep does not run for ever. Each is taken before it runs, so one cancelled after the listing
// never runs. A failing wake-up is recorded on itself and in the audit log and does not stop the
// others.
AppResult<void> run_due_wakeups(TickRun& run) {
  run.wake_now = now_utc();
  const UtcTime wake_now = run.wake_now;
  auto due = run.store.list_due_agent_wakeups(wake_now, kDueWakeupLimit);
  if (!due) return unexpected(core_error(std::move(due).error()));
  for (AgentWakeup& wakeup : *due) {
    auto taken = take_due_wakeup(run.store, wakeup, wake_now);
    if (!taken) return unexpected(core_error(std::move(taken).error()));
    if (!*taken) continue;
    std::optional<AppError> note_failure;
    auto fire = run.service.run_due_wakeup(wakeup, wake_now, run.catch_up);
    if (fire) {
      if (*fire && wakeup.status == WakeupStatus::Pending) wakeup.mark_fired(wake_now);
    } else {
      const std::string text = fire.error().to_string();
      wakeup.status = WakeupStatus::FiredWithError;
      wakeup.fired_at = wake_now;
      wakeup.last_error = text;
      if (auto r = record_audit_note(run.store, "note", "Agent 唤醒失败", text, wakeup.id); !r) {
        note_failure = std::move(r).error();
      }
    }
    // Stored even when its note failed, so that it does not run again.
    auto stored = store_ran_wakeup(run.store, wakeup, wake_now);
    if (!stored) return unexpected(core_error(std::move(stored).error()));
    if (note_failure) return unexpected(std::move(*note_failure));
    if (*stored && (*stored)->status == WakeupStatus::Fired) ++run.counters.wakeups;
  }
  return {};
}

// Exactly one backstop sweep stays pending, a day after the wake-ups were listed, so that every
// target is looked at again even when nothing woke it.
AppResult<void> keep_backstop_sweep(TickRun& run) {
  const auto horizon = offset_wake_time(run.wake_now, kSecondsPerDay);
  if (!horizon) return {};
  if (auto swept = run.service.ports().sweep_backstop_24h(*horizon); !swept) {
    return unexpected(std::move(swept).error());
  }
  return {};
}

AppResult<void> show_bubbles(TickRun& run) {
  auto bubbles = run.service.ports().show_ask_bubbles();
  if (!bubbles) return unexpected(std::move(bubbles).error());
  run.counters.ask_bubbles = *bubbles;
  return {};
}

// The one delivery of the tick, after everything that makes reminders: the new mail of the syncs,
// the wake-ups and the bubbles.
AppResult<void> dispatch(TickRun& run) {
  auto delivered = run.service.ports().dispatch_notifications();
  if (!delivered) return unexpected(std::move(delivered).error());
  run.counters.deliveries = *delivered;
  return {};
}

AppResult<void> aggregate_responses(TickRun& run) {
  auto aggregated = run.service.ports().run_notify_response_aggregator();
  if (!aggregated) return unexpected(std::move(aggregated).error());
  run.counters.candidates = *aggregated;
  return {};
}

AppResult<void> suggest_rules(TickRun& run) {
  auto suggested = run.service.ports().suggest_first_scan_rules();
  if (!suggested) return unexpected(std::move(suggested).error());
  run.counters.rule_suggestions = *suggested;
  return {};
}

struct TickStep {
  std::string_view name;
  AppResult<void> (*run)(TickRun&);
};

// The tick's work in its order; the first step that fails ends the tick, and what the steps
// before it did stays done.
constexpr TickStep kTickSteps[] = {
    {"catch-up detection", note_tick_time},
    {"mailbox sync", sync_mailboxes},
    {"AI processing", process_pending_mail},
    {"thread rescan", plan_thread_rescan},
    {"ask maintenance", maintain_asks},
    {"candidate asks", derive_asks},
    {"memory-candidate expiry", expire_memory_candidates},
    {"due wake-ups", run_due_wakeups},
    {"backstop sweep", keep_backstop_sweep},
    {"ask bubbles", show_bubbles},
    {"notification dispatch", dispatch},
    {"response aggregation", aggregate_responses},
    {"rule suggestions", suggest_rules},
    {"candidate asks of this tick", derive_asks},
};

}  // namespace

AgentService::AgentService(std::shared_ptr<ServiceContext> context, Ports ports)
    : context_(std::move(context)), ports_(std::move(ports)) {}

uint64_t AgentService::background_interval_secs() const {
  const uint32_t poll = ports_.user_settings().poll_seconds;
  return std::max(poll, kMinTickSeconds);
}

AppResult<std::string> AgentService::background_tick(const SyncSinks& sync_sinks,
                                                     const AiProgressSink& ai_sink) {
  TickRun run{*this, *context_->core->store(), sync_sinks, ai_sink, {}, false, {}};
  for (const TickStep& step : kTickSteps) {
    if (auto r = step.run(run); !r) return unexpected(std::move(r).error());
  }
  return tick_summary(run.counters);
}

BackgroundWorker::BackgroundWorker(std::shared_ptr<AgentService> service, TickObserver observer,
                                   SyncSinks sync_sinks, AiProgressSink ai_sink,
                                   FirstTickWait first_tick_wait)
    : thread_([service = std::move(service), observer = std::move(observer),
               sync_sinks = std::move(sync_sinks), ai_sink = std::move(ai_sink),
               first_tick_wait = std::move(first_tick_wait)](std::stop_token stop) {
        if (first_tick_wait) first_tick_wait(stop);
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
          // Settings the start could not read (a locked keyring) are tried again on every pass,
          // without a prompt, until they load.
          service->ports().retry_unreadable_settings();
          // Read before the tick; the sleep after it lasts this long.
          const uint64_t interval = service->background_interval_secs();
          const AppResult<std::string> result = service->background_tick(sync_sinks, ai_sink);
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

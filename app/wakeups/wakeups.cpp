// Placing agent wake-ups: the common entry with its exact de-duplication, the planners of focus
// projects and assignments, the backstop fill and the daily sweep that keeps the fill scheduled,
// and the small helpers other features call (cancelling a target's wake-ups, decision deadlines,
// the chat-triggered rescan and the retry of a failed thread-line synthesis). Wake-ups are
// appointments in the store; nothing here keeps a timer in memory. A wake time that the store
// cannot hold is never placed.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/wakeups/wakeup_service.h"
#include "core/records/agent_wakeup.h"
#include "core/records/assignment.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/thread_line.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// 7 × 86,400 seconds, counted from a thread line's updated_at: a line last updated on 1 May at
// 08:00 is due for review on 8 May at 08:00.
constexpr int64_t kSilentThreadSeconds = 604'800;
constexpr int64_t kThreadRetryDelaySeconds = 300;
// The sweep is looked up and placed under this one id; if the two uses differed, the pending check
// would miss the stored sweep and place another.
constexpr std::string_view kBackstopTarget = "global";
constexpr std::string_view kThreadRetryTarget = "thread_auto_retry";

// Compares the kind alone, whatever the wake time, so it is stricter than the exact test in
// schedule_wakeup. The list must already be narrowed to one target and to pending wake-ups, since
// neither is checked here.
bool has_pending_of_kind(const std::vector<AgentWakeup>& pending, WakeupKind kind) {
  return std::any_of(pending.begin(), pending.end(),
                     [&](const AgentWakeup& w) { return w.kind == kind; });
}

// A synthesis that failed for want of configuration fails again until the user acts, so it is
// not retried.
bool names_configuration_problem(std::string_view message) {
  // The English phrases are matched in any letter case, so "Invalid API Key" is caught. The
  // Chinese ones are searched in the message as given, so the Latin words inside them must match
  // in case too.
  const std::string lowered = ascii_lowercase(message);
  if (lowered.find("api key") != std::string::npos) return true;
  if (lowered.find("model is required") != std::string::npos) return true;
  for (std::string_view text : {"请配置远端模型", "缺少 API Key", "未配置 model"}) {
    if (message.find(text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

WakeupService::WakeupService(std::shared_ptr<ServiceContext> context)
    : context_(std::move(context)) {}

AppResult<uint64_t> WakeupService::schedule_wakeup(const std::vector<AgentWakeup>& wakeups) {
  auto& store = *context_->core->store();
  uint64_t stored = 0;
  for (const AgentWakeup& wakeup : wakeups) {
    if (!is_storable_wake_time(wakeup.wake_at)) continue;
    // Read afresh for each wake-up rather than once before the loop, since targets may differ
    // within the list and a pending wake-up stored a step earlier must be seen: two equal entries
    // in one call store one and count one.
    auto pending = store.list_agent_wakeups_for_target(wakeup.target_kind, wakeup.target_id,
                                                       WakeupStatus::Pending);
    if (!pending) return unexpected(core_error(std::move(pending).error()));
    // Kind and time must both match. With a focus review pending at 09:00, another at 09:00 is
    // dropped, while one at 10:00, or another kind at 09:00, is stored beside it.
    const bool scheduled = std::any_of(pending->begin(), pending->end(), [&](const AgentWakeup& w) {
      return w.kind == wakeup.kind && w.wake_at == wakeup.wake_at;
    });
    if (scheduled) continue;
    if (auto r = store.upsert_agent_wakeup(wakeup); !r) {
      return unexpected(core_error(std::move(r).error()));
    }
    ++stored;
  }
  return stored;
}

AppResult<uint64_t> WakeupService::schedule_focus_due_wakeup(const FocusProject& project,
                                                             UtcTime now) {
  // The due time is optional, so it is tested before it is dereferenced below. Having nothing to
  // plan is a success with count 0, not an error.
  if (!project.due_at || project.status != FocusStatus::Active) return uint64_t{0};
  const auto at = offset_wake_time(*project.due_at, -kSecondsPerDay);
  // The comparison is strict: a project due on 12 May at 10:00 gets its review on 11 May at 10:00,
  // and from that moment on nothing is placed.
  if (!at || !(*at > now)) return uint64_t{0};
  // This only adds. After due_at moves, the new time no longer equals the pending one, so both
  // stand unless the old one is cancelled through cancel_target_wakeups.
  return schedule_wakeup(
      {AgentWakeup::create(WakeupKind::FocusReview, WakeupTargetKind::FocusProject, project.id, *at,
                           "focus due T-24h", 21600)});
}

AppResult<uint64_t> WakeupService::schedule_assignment_wakeup(const UserAssignment& assignment,
                                                              UtcTime now) {
  const auto at = next_assignment_due(assignment, now);
  if (!at) return uint64_t{0};
  return schedule_wakeup(
      {AgentWakeup::create(WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment, assignment.id,
                           *at, "assignment trigger", 21600)});
}

// Runs four passes, each going through schedule_wakeup, so repeating the fill does not double a
// wake-up that is still pending at the same time. One that has left Pending no longer counts as a
// duplicate: a line still untouched after its review fired can get another on a later fill.
AppResult<uint64_t> WakeupService::fill_backstop_wakeups() {
  auto& store = *context_->core->store();
  // Read once, so that the decision, project and assignment passes all judge "still ahead" against
  // the same instant however long the store takes.
  const UtcTime now = now_utc();
  uint64_t placed = 0;

  auto decisions = store.list_decision_items(DecisionStatus::Pending);
  // Errors of the store itself are wrapped by core_error; those coming back from the planners
  // below are already in the application's form and are passed on unwrapped.
  if (!decisions) return unexpected(core_error(std::move(decisions).error()));
  for (const DecisionItem& item : *decisions) {
    auto n = schedule_wakeup(plan_deadline_wakeups(item, now));
    if (!n) return unexpected(std::move(n).error());
    placed += *n;
  }

  auto projects = store.list_focus_projects(FocusStatus::Active);
  if (!projects) return unexpected(core_error(std::move(projects).error()));
  for (const FocusProject& project : *projects) {
    auto n = schedule_focus_due_wakeup(project, now);
    if (!n) return unexpected(std::move(n).error());
    placed += *n;
  }

  auto assignments = store.list_user_assignments(AssignmentStatus::Active);
  if (!assignments) return unexpected(core_error(std::move(assignments).error()));
  for (const UserAssignment& assignment : *assignments) {
    auto n = schedule_assignment_wakeup(assignment, now);
    if (!n) return unexpected(std::move(n).error());
    placed += *n;
  }

  auto lines = store.list_thread_lines(ThreadLineState::Active);
  if (!lines) return unexpected(core_error(std::move(lines).error()));
  for (const ThreadLine& line : *lines) {
    if (line.state != ThreadLineState::Active) continue;
    // Placed even when the time has passed: a line quiet for longer is reviewed at the next tick.
    const auto at = offset_wake_time(line.updated_at, kSilentThreadSeconds);
    // A line whose review time cannot be formed is passed over, and the fill goes on with the next
    // one.
    if (!at) continue;
    auto n =
        schedule_wakeup({AgentWakeup::create(WakeupKind::SilentReview, WakeupTargetKind::ThreadLine,
                                             line.id, *at, "7d silent thread review", 86400)});
    if (!n) return unexpected(std::move(n).error());
    placed += *n;
  }

  // A fill that finds everything in place leaves no note. If writing the note fails, the call
  // fails too, although the wake-ups placed above stay stored.
  if (placed > 0) {
    if (auto r = record_audit_note(store, "note", "Agent 唤醒 backstop 补齐",
                                   fmt::format("补齐 {} 条", placed), "agent_wakeup_backstop");
        !r) {
      return unexpected(std::move(r).error());
    }
  }
  return placed;
}

AppResult<uint64_t> WakeupService::sweep_backstop_24h(UtcTime horizon) {
  auto pending = context_->core->store()->list_agent_wakeups_for_target(
      WakeupTargetKind::Global, std::string(kBackstopTarget), WakeupStatus::Pending);
  if (!pending) return unexpected(core_error(std::move(pending).error()));
  // The horizon can differ from call to call, so the exact-time test alone would let sweeps pile
  // up. With one pending for 10:00, a call with horizon 10:05 places nothing and the 10:00 one
  // stays.
  if (has_pending_of_kind(*pending, WakeupKind::BackstopSweep)) return uint64_t{0};
  return schedule_wakeup(
      {AgentWakeup::create(WakeupKind::BackstopSweep, WakeupTargetKind::Global,
                           std::string(kBackstopTarget), horizon, "24h backstop sweep", 86400)});
}

// Works from a list taken at the start, then changes the wake-ups one by one under the store's
// hold. A wake-up placed for the target after the listing is not seen.
AppResult<uint64_t> WakeupService::cancel_target_wakeups(WakeupTargetKind target_kind,
                                                         const std::string& target_id) {
  auto& store = *context_->core->store();
  auto pending = store.list_agent_wakeups_for_target(target_kind, target_id, WakeupStatus::Pending);
  if (!pending) return unexpected(core_error(std::move(pending).error()));
  uint64_t cancelled = 0;
  for (const AgentWakeup& listed : *pending) {
    // The runner may fire or snooze it between the list and this write; only a wake-up that is
    // still pending inside the hold is cancelled, and nothing else on it is touched.
    bool was_pending = false;
    // The callback reports through was_pending, and the count rises only after the store has
    // returned success. If three were listed and one fired meanwhile, that one is kept as it is
    // and the result is 2.
    auto r = store.modify_agent_wakeup(listed.id, [&](AgentWakeup& w) -> CoreResult<ChangeAction> {
      if (w.status != WakeupStatus::Pending) return ChangeAction::Keep;
      w.status = WakeupStatus::Cancelled;
      was_pending = true;
      return ChangeAction::Write;
    });
    if (!r) return unexpected(core_error(std::move(r).error()));
    if (was_pending) ++cancelled;
  }
  return cancelled;
}

AppResult<uint64_t> WakeupService::schedule_decision_deadline_wakeups(const DecisionItem& item) {
  // Uses the same planner as the backstop fill, so a later fill meets these times as already
  // pending. For a deadline 60 hours ahead, T-72h has passed, so T-24h and T-1h are stored and the
  // result is 2.
  return schedule_wakeup(plan_deadline_wakeups(item, now_utc()));
}

AppResult<bool> WakeupService::schedule_chat_thread_rescan(const std::string& session_id) {
  // The session is part of the target, so a rescan pending for one session does not hold back
  // another's, nor does the pending retry of a failed synthesis, which has the same kind but its
  // own target.
  const std::string target = "chat:" + session_id;
  auto pending = context_->core->store()->list_agent_wakeups_for_target(
      WakeupTargetKind::Global, target, WakeupStatus::Pending);
  if (!pending) return unexpected(core_error(std::move(pending).error()));
  // The wake time is the current moment and so changes between calls; without this test by kind,
  // several messages in a row could each place a rescan.
  if (has_pending_of_kind(*pending, WakeupKind::ThreadRescan)) return false;
  auto wakeup =
      AgentWakeup::create(WakeupKind::ThreadRescan, WakeupTargetKind::Global, target, now_utc(),
                          "chat-triggered thread rescan follow-up (pending mail)", 0);
  // Set before the wake-up is moved into the list below, as create is not given the session as
  // such.
  wakeup.origin_session_id = session_id;
  auto stored = schedule_wakeup({std::move(wakeup)});
  if (!stored) return unexpected(std::move(stored).error());
  return *stored > 0;
}

AppResult<void> WakeupService::schedule_thread_auto_retry(const std::string& run_id,
                                                          const std::string& code,
                                                          const std::string& message) {
  // Any other code ends in success with nothing stored, so the caller cannot tell from the result
  // whether a retry was placed.
  if (code != "classification_error" && code != "adapter_error") return {};
  if (names_configuration_problem(message)) return {};
  auto& store = *context_->core->store();
  auto pending = store.list_agent_wakeups_for_target(
      WakeupTargetKind::Global, std::string(kThreadRetryTarget), WakeupStatus::Pending);
  if (!pending) return unexpected(core_error(std::move(pending).error()));
  // One retry stands for all runs: a second failure while it is pending neither postpones it nor
  // replaces the run id it carries.
  if (has_pending_of_kind(*pending, WakeupKind::ThreadRescan)) return {};
  const auto at = offset_wake_time(now_utc(), kThreadRetryDelaySeconds);
  if (!at) return {};
  auto wakeup =
      AgentWakeup::create(WakeupKind::ThreadRescan, WakeupTargetKind::Global,
                          std::string(kThreadRetryTarget), *at, "thread_auto_retry:" + code, 300);
  wakeup.created_by_run_id = run_id;
  // Written directly to the store, as the test by kind above already covers whatever the
  // exact-time test of schedule_wakeup would find.
  if (auto r = store.upsert_agent_wakeup(wakeup); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  return {};
}

}  // namespace tandrel

// Running one due wake-up: the collapse of a wake-up whose target was looked at a moment ago,
// the cancellation of one whose target is gone or closed, and otherwise the action of its kind
// (a review that may end in a bubble reminder or a nudge ask, a sender-pattern review feeding
// the notification-response aggregation, a thread-line refresh, an assignment check, or the
// backstop fill). The wake-up is changed in place; the tick stores it.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/agent/agent_service.h"
#include "app/audit_note.h"
#include "app/mail/sync_dtos.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "app/wire/json_forms.h"
#include "core/harness/review_tasks.h"
#include "core/reminder/channel_mirror.h"

namespace tandrel {
namespace {

constexpr std::string_view kCatchUpCollapsed = "catch_up_collapsed";

// The target kind as the collapse note names it.
std::string_view target_kind_label(WakeupTargetKind kind) {
  switch (kind) {
    case WakeupTargetKind::DecisionItem:
      return "DecisionItem";
    case WakeupTargetKind::ThreadLine:
      return "ThreadLine";
    case WakeupTargetKind::SenderPattern:
      return "SenderPattern";
    case WakeupTargetKind::FocusProject:
      return "FocusProject";
    case WakeupTargetKind::Assignment:
      return "Assignment";
    case WakeupTargetKind::Global:
      return "Global";
  }
  return "Global";
}

// The one target kind each kind of wake-up is meant for.
WakeupTargetKind expected_target_kind(WakeupKind kind) {
  switch (kind) {
    case WakeupKind::DeadlineCheck:
      return WakeupTargetKind::DecisionItem;
    case WakeupKind::SilentReview:
      return WakeupTargetKind::ThreadLine;
    case WakeupKind::SenderPatternScan:
      return WakeupTargetKind::SenderPattern;
    case WakeupKind::FocusReview:
      return WakeupTargetKind::FocusProject;
    case WakeupKind::AssignmentCheck:
      return WakeupTargetKind::Assignment;
    case WakeupKind::ThreadRescan:
    case WakeupKind::BackstopSweep:
      break;
  }
  return WakeupTargetKind::Global;
}

// Whether `later` comes less than `gap_seconds` after `earlier` (a fire time ahead of `later`
// counts as less). A sum beyond the calendar is further away than any time.
bool within_gap(UtcTime earlier, UtcTime later, uint32_t gap_seconds) {
  const auto end = offset_wake_time(earlier, gap_seconds);
  return !end || later < *end;
}

JsonValue time_or_null(const std::optional<UtcTime>& t) {
  return t ? JsonValue(format_rfc3339(*t)) : JsonValue(nullptr);
}

using ReviewTask = CoreResult<HarnessOutcome<ReviewOutcome>> (*)(Store&, HarnessRequest,
                                                                 std::optional<HarnessRunCost>,
                                                                 std::string_view);

// One wake-up review: the task input over the wake-up and its review input, its hash, and the
// harness run of `task`. No outcome when an earlier identical run was reused.
AppResult<std::optional<ReviewOutcome>> run_wakeup_review(
    const AgentWakeup& wakeup, HarnessTaskType task, std::string event_id, JsonValue review_input,
    const std::function<CoreResult<HarnessOutcome<ReviewOutcome>>(HarnessRequest)>& run) {
  const JsonValue task_input =
      wakeup_review_input(wakeup.id, enum_name(wakeup.kind), enum_name(wakeup.target_kind),
                          wakeup.target_id, std::move(review_input));
  auto hash = harness_input_hash(task_input);
  if (!hash) return unexpected(core_error(std::move(hash).error()));
  auto outcome = run(wakeup_review_request(task, std::move(event_id), std::move(*hash)));
  if (!outcome) return unexpected(core_error(std::move(outcome).error()));
  return std::move(outcome->output);
}

// A review of task review_active_items or review_focus_project that is labelled by a text.
AppResult<std::optional<ReviewOutcome>> run_labelled_review(SqliteStore& store,
                                                            const AgentWakeup& wakeup,
                                                            HarnessTaskType task, ReviewTask review,
                                                            std::string event_id, JsonValue input,
                                                            std::string_view label) {
  return run_wakeup_review(wakeup, task, std::move(event_id), std::move(input),
                           [&](HarnessRequest request) {
                             return review(store, std::move(request), std::nullopt, label);
                           });
}

// A target looked at less than the minimum gap ago is not looked at again: the wake-up is
// superseded. True when it was.
AppResult<bool> supersede_if_too_soon(SqliteStore& store, AgentWakeup& wakeup, UtcTime now,
                                      bool catch_up) {
  auto fired = store.list_agent_wakeups_for_target(wakeup.target_kind, wakeup.target_id,
                                                   WakeupStatus::Fired);
  if (!fired) return unexpected(core_error(std::move(fired).error()));
  const bool too_soon = std::any_of(fired->begin(), fired->end(), [&](const AgentWakeup& w) {
    return w.id != wakeup.id && w.fired_at && within_gap(*w.fired_at, now, wakeup.min_gap_seconds);
  });
  if (!too_soon) return false;
  wakeup.status = WakeupStatus::Superseded;
  if (catch_up) {
    // After a long pause a backlog for one target collapses into the first that fires; each
    // collapsed one says so.
    wakeup.fired_at = now;
    wakeup.last_error = std::string(kCatchUpCollapsed);
    if (auto r = record_audit_note(
            store, "note", "Agent 唤醒 catch-up 合并",
            fmt::format("{}:{}", target_kind_label(wakeup.target_kind), wakeup.target_id),
            wakeup.id);
        !r) {
      return unexpected(std::move(r).error());
    }
  }
  return true;
}

// A review that asks for the user becomes a nudge ask about the record it reviewed; a reused
// review (no outcome) asks nothing again. True once the review ran.
AppResult<bool> nudge_when_asked(AgentService& service, const AgentWakeup& wakeup,
                                 AppResult<std::optional<ReviewOutcome>> outcome, ContextRef ref) {
  if (!outcome) return unexpected(std::move(outcome).error());
  if (!*outcome || !(*outcome)->ask_user) return true;
  auto ask = create_agent_ask(AskKind::Nudge, AskUrgency::Today, (*outcome)->body, {std::move(ref)},
                              {}, AskOrigin{AskOrigin::Wakeup{wakeup.id}}, std::nullopt);
  if (!ask) return unexpected(core_error(std::move(ask).error()));
  if (auto r = service.ports().post_agent_ask(std::move(*ask)); !r) {
    return unexpected(std::move(r).error());
  }
  return true;
}

// Each action below returns true when it ran, false when it cancelled the wake-up because its
// target is gone or no longer open.

// A pending decision's deadline: a review that may end in a bubble reminder.
AppResult<bool> review_deadline(AgentService& service, AgentWakeup& wakeup) {
  SqliteStore& store = *service.context()->core->store();
  auto found = store.get_decision_item(wakeup.target_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found || (*found)->status != DecisionStatus::Pending) {
    wakeup.status = WakeupStatus::Cancelled;
    return false;
  }
  const DecisionItem& item = **found;
  JsonValue input = JsonValue::object();
  input.set("review_kind", "deadline");
  input.set("decision_item_id", item.id);
  input.set("deadline", time_or_null(item.deadline));
  input.set("ask_text", item.ask_text);
  auto outcome =
      run_labelled_review(store, wakeup, HarnessTaskType::ReviewActiveItems,
                          run_deadline_review_task, item.event_id, std::move(input), item.ask_text);
  if (!outcome) return unexpected(std::move(outcome).error());
  if (*outcome && (*outcome)->ask_user) {
    // Beside the mail's other notices, never in their place: the dispatch gives it to the other
    // live channels.
    ReminderDraft notice = ReminderDraft::bubble_now((*outcome)->title, (*outcome)->body);
    notice.notice = ReminderNotice::Deadline;
    if (auto r = post_reminder(store, item.event_id, std::move(notice)); !r) {
      return unexpected(core_error(std::move(r).error()));
    }
  }
  return true;
}

// An active thread line gone quiet: a review that may end in a nudge.
AppResult<bool> review_silent_thread(AgentService& service, AgentWakeup& wakeup) {
  SqliteStore& store = *service.context()->core->store();
  auto found = store.get_thread_line(wakeup.target_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found || (*found)->state != ThreadLineState::Active) {
    wakeup.status = WakeupStatus::Cancelled;
    return false;
  }
  const ThreadLine& line = **found;
  JsonValue input = JsonValue::object();
  input.set("review_kind", "silent_thread");
  input.set("thread_id", line.id);
  input.set("title", line.title);
  input.set("updated_at", format_rfc3339(line.updated_at));
  return nudge_when_asked(
      service, wakeup,
      run_labelled_review(store, wakeup, HarnessTaskType::ReviewActiveItems,
                          run_silent_thread_review_task, line.id, std::move(input), line.title),
      ContextRef{ContextKind::Thread, line.id, line.title});
}

// A sender's pattern of ignored mail: a review whose fresh outcome feeds the
// notification-response aggregation.
AppResult<bool> review_sender_pattern(AgentService& service, AgentWakeup& wakeup, UtcTime now) {
  SqliteStore& store = *service.context()->core->store();
  auto ignored = service.ports().recent_ignored_count(wakeup.target_id, now);
  if (!ignored) return unexpected(std::move(ignored).error());
  JsonValue input = JsonValue::object();
  input.set("sender_pattern", wakeup.target_id);
  input.set("ignored_count_30d", *ignored);
  auto outcome = run_wakeup_review(wakeup, HarnessTaskType::ReviewSenderPattern, wakeup.target_id,
                                   std::move(input), [&](HarnessRequest request) {
                                     return run_sender_pattern_review_task(
                                         store, std::move(request), std::nullopt, *ignored);
                                   });
  if (!outcome) return unexpected(std::move(outcome).error());
  if (!*outcome) return true;
  auto added = service.ports().run_notify_response_aggregator();
  if (!added) return unexpected(std::move(added).error());
  if (auto r = record_audit_note(store, "note", "发件人模式复核", fmt::format("候选 +{}", *added),
                                 wakeup.target_id);
      !r) {
    return unexpected(std::move(r).error());
  }
  return true;
}

// A thread-line refresh while AI is on.
AppResult<bool> rescan_thread_lines(AgentService& service, const AgentWakeup& wakeup) {
  if (!service.ports().ai_enabled()) return true;
  auto refreshed = service.ports().refresh_thread_lines();
  if (wakeup.origin_session_id) {
    // The chat that asked for this refresh hears how it went, failure included.
    std::expected<ThreadRefreshSummaryDto, std::string> outcome =
        refreshed ? std::expected<ThreadRefreshSummaryDto, std::string>(*refreshed)
                  : std::unexpected(refreshed.error().to_string());
    if (auto replayed = service.ports().replay_thread_refresh_to_chat(*wakeup.origin_session_id,
                                                                      wakeup.id, outcome);
        !replayed) {
      return unexpected(std::move(replayed).error());
    }
  }
  if (!refreshed) return unexpected(std::move(refreshed).error());
  return true;
}

// An active focus project: a review that may end in a nudge.
AppResult<bool> review_focus(AgentService& service, AgentWakeup& wakeup) {
  SqliteStore& store = *service.context()->core->store();
  auto found = store.get_focus_project(wakeup.target_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found || (*found)->status != FocusStatus::Active) {
    wakeup.status = WakeupStatus::Cancelled;
    return false;
  }
  const FocusProject& project = **found;
  JsonValue input = JsonValue::object();
  input.set("focus_id", project.id);
  input.set("title", project.title);
  input.set("due_at", time_or_null(project.due_at));
  input.set("desired_outcome", text_or_null(project.desired_outcome));
  return nudge_when_asked(
      service, wakeup,
      run_labelled_review(store, wakeup, HarnessTaskType::ReviewFocusProject, run_focus_review_task,
                          project.id, std::move(input), project.title),
      ContextRef{ContextKind::Focus, project.id, project.title});
}

// An open assignment's check; a failed check is told to the user before it is handed back.
AppResult<bool> check_assignment_wakeup(AgentService& service, AgentWakeup& wakeup, UtcTime now) {
  auto found = service.context()->core->store()->get_user_assignment(wakeup.target_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found || ((*found)->status != AssignmentStatus::Active &&
                  (*found)->status != AssignmentStatus::Triggered)) {
    wakeup.status = WakeupStatus::Cancelled;
    return false;
  }
  auto checked = service.ports().check_assignment(wakeup.target_id, now);
  if (!checked) {
    if (auto told =
            service.ports().notify_assignment_check_failure(**found, checked.error().to_string());
        !told) {
      return unexpected(std::move(told).error());
    }
    return unexpected(std::move(checked).error());
  }
  return true;
}

// The backstop fill.
AppResult<bool> sweep_backstop(AgentService& service, UtcTime now) {
  auto filled = service.ports().fill_backstop_wakeups();
  if (!filled) return unexpected(std::move(filled).error());
  // The tick has taken this wake-up (it is stored as fired by now), so the sweep places the
  // next one at now + 24 h; the tick's own sweep then finds it pending.
  if (const auto horizon = offset_wake_time(now, kSecondsPerDay)) {
    if (auto swept = service.ports().sweep_backstop_24h(*horizon); !swept) {
      return unexpected(std::move(swept).error());
    }
  }
  return true;
}

}  // namespace

AppResult<bool> AgentService::run_due_wakeup(AgentWakeup& wakeup, UtcTime now, bool catch_up) {
  auto superseded = supersede_if_too_soon(*context_->core->store(), wakeup, now, catch_up);
  if (!superseded) return unexpected(std::move(superseded).error());
  if (*superseded) return false;
  if (wakeup.target_kind != expected_target_kind(wakeup.kind)) return true;

  switch (wakeup.kind) {
    case WakeupKind::DeadlineCheck:
      return review_deadline(*this, wakeup);
    case WakeupKind::SilentReview:
      return review_silent_thread(*this, wakeup);
    case WakeupKind::SenderPatternScan:
      return review_sender_pattern(*this, wakeup, now);
    case WakeupKind::ThreadRescan:
      return rescan_thread_lines(*this, wakeup);
    case WakeupKind::FocusReview:
      return review_focus(*this, wakeup);
    case WakeupKind::AssignmentCheck:
      return check_assignment_wakeup(*this, wakeup, now);
    case WakeupKind::BackstopSweep:
      return sweep_backstop(*this, now);
  }
  return true;
}

}  // namespace tandrel

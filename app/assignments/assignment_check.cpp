// The check of one user assignment: its success condition decides, a met one is completed and
// its wake-ups cancelled, an unmet one has its unmet actions carried out (a nudge ask, a
// follow-up draft, a reschedule or an escalation). Every step leaves a history entry and the
// outcome is saved once at the end, in one hold on the assignment as stored then, so whatever
// the user changed while the check waited on the model stays, and an assignment the user closed
// meanwhile stays closed. A verdict holds only for the text it judged: when the user edited the
// assignment meanwhile, nothing of the check is written and the check runs again on the new
// text. Asks, drafts and wake-ups made on the way stay even when a later step fails.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "app/asks/agent_asks.h"
#include "app/assignments/assignment_service.h"
#include "app/assignments/watch_scope.h"
#include "app/mail/mail_dtos.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Without a limit of its own, an assignment reschedules itself this often before it asks.
constexpr uint32_t kDefaultRescheduleLimit = 3;
// A reschedule never comes back sooner than this.
constexpr int64_t kMinRescheduleSeconds = 60;
// The marker every reschedule entry carries; counting it counts the reschedules so far.
constexpr std::string_view kRescheduleMarker = "自动延期";
// How many times one check starts over on the newer text before it gives up on a verdict; an
// assignment edited that often while the model is asked keeps the wake-up its last save placed.
constexpr int kMaxCheckPasses = 3;

bool is_closed(AssignmentStatus status) {
  return status == AssignmentStatus::Completed || status == AssignmentStatus::Dismissed ||
         status == AssignmentStatus::Superseded;
}

// The user's edits so far: every save from the form leaves one edited entry, and history is only
// ever appended to, so a larger count than the check started with means the text changed.
size_t edits_so_far(const UserAssignment& assignment) {
  return static_cast<size_t>(std::count_if(assignment.history.begin(), assignment.history.end(),
                                           [](const AssignmentHistoryEntry& entry) {
                                             return entry.kind == AssignmentEventKind::Edited;
                                           }));
}

uint64_t reschedules_so_far(const UserAssignment& assignment) {
  return static_cast<uint64_t>(std::count_if(assignment.history.begin(), assignment.history.end(),
                                             [](const AssignmentHistoryEntry& entry) {
                                               return entry.note.find(kRescheduleMarker) !=
                                                      std::string::npos;
                                             }));
}

// The list without repeats, first occurrences kept, compared exactly.
std::vector<std::string> without_repeats(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const std::string& address : addresses) {
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

// The follow-up's instructions: the assignment's instruction and the hint, the blank ones left
// out, joined by a line feed; none when nothing remains.
std::optional<std::string> follow_up_instructions(const UserAssignment& assignment,
                                                  const std::optional<std::string>& hint) {
  std::string joined;
  for (std::string_view part : {std::string_view(assignment.instruction),
                                hint ? std::string_view(*hint) : std::string_view()}) {
    if (trim_unicode_whitespace(part).empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += part;
  }
  const std::string_view text = trim_unicode_whitespace(joined);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// What storing a check's outcome found: the assignment as stored afterwards, and why nothing of
// the check was written, if so: the user closed it meanwhile, or edited it (then the verdict is
// about a text that is no longer the assignment's).
struct StoredCheck {
  UserAssignment assignment;
  bool closed = false;
  bool edited = false;
};

// Writes what the check decided (status, check and completion times, its new history entries)
// onto the stored assignment in one hold; every other field stays as stored, and an assignment
// closed or edited since the check read it is left as it is.
AppResult<StoredCheck> store_check_outcome(SqliteStore& store, const std::string& id,
                                           const UserAssignment& checked, size_t known_entries,
                                           size_t known_edits) {
  bool closed = false;
  bool edited = false;
  auto stored =
      store.modify_user_assignment(id, [&](UserAssignment& live) -> CoreResult<ChangeAction> {
        if (is_closed(live.status)) {
          closed = true;
          return ChangeAction::Keep;
        }
        if (edits_so_far(live) != known_edits) {
          edited = true;
          return ChangeAction::Keep;
        }
        live.status = checked.status;
        live.last_check_at = checked.last_check_at;
        if (checked.status == AssignmentStatus::Completed) live.completed_at = checked.completed_at;
        live.history.insert(live.history.end(),
                            checked.history.begin() + static_cast<std::ptrdiff_t>(known_entries),
                            checked.history.end());
        live.updated_at = checked.updated_at;
        return ChangeAction::Write;
      });
  if (!stored) return unexpected(core_error(std::move(stored).error()));
  if (!*stored) return unexpected(AppError::NotFound("assignment " + id));
  return StoredCheck{std::move(**stored), closed, edited};
}

}  // namespace

AppResult<UserAssignmentDto> AssignmentService::check_assignment(const std::string& id,
                                                                 UtcTime now) {
  SqliteStore& store = *context_->core->store();
  auto found = store.get_user_assignment(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("assignment " + id));
  UserAssignment current = std::move(**found);

  for (int pass = 0;; ++pass) {
    if (is_closed(current.status) || pass == kMaxCheckPasses) {
      return UserAssignmentDto::from_record(current);
    }
    // The check works on a copy while it waits on the model and on its actions; only then is
    // the outcome written, under one hold, onto the assignment as it is stored by that time.
    UserAssignment assignment = current;
    const size_t known_entries = assignment.history.size();
    const size_t known_edits = edits_so_far(assignment);
    assignment.status = AssignmentStatus::Triggered;
    assignment.last_check_at = now;
    assignment.push_history(AssignmentEventKind::Checked, std::nullopt, "ReviewAssignment 检查");

    auto met = evaluate_success_condition(assignment, now);
    if (!met) return unexpected(std::move(met).error());

    if (*met) {
      assignment.mark_completed(std::nullopt, "ReviewAssignment 判定已达成");
      auto stored = store_check_outcome(store, id, assignment, known_entries, known_edits);
      if (!stored) return unexpected(std::move(stored).error());
      if (stored->edited) {
        current = std::move(stored->assignment);
        continue;
      }
      if (stored->closed) return UserAssignmentDto::from_record(stored->assignment);
      if (auto asked = post_assignment_completed_ask(stored->assignment); !asked) {
        return unexpected(std::move(asked).error());
      }
      if (auto cancelled = ports_.cancel_target_wakeups(WakeupTargetKind::Assignment, id);
          !cancelled) {
        return unexpected(std::move(cancelled).error());
      }
      return UserAssignmentDto::from_record(stored->assignment);
    }

    // The user may have closed or edited it while the model was asked: a closed one gets
    // nothing more, an edited one is judged again before anything is done about it.
    auto reread = store.get_user_assignment(id);
    if (!reread) return unexpected(core_error(std::move(reread).error()));
    if (!*reread) return unexpected(AppError::NotFound("assignment " + id));
    if (is_closed((*reread)->status) || edits_so_far(**reread) != known_edits) {
      current = std::move(**reread);
      continue;
    }

    std::vector<UnmetAction> actions = assignment.on_unmet_actions;
    if (actions.empty()) {
      actions.push_back(UnmetAction{UnmetAction::NotifyUser{AskUrgency::Today, std::nullopt}});
    }
    if (auto done = apply_unmet_actions(assignment, actions, now); !done) {
      return unexpected(std::move(done).error());
    }
    auto stored = store_check_outcome(store, id, assignment, known_entries, known_edits);
    if (!stored) return unexpected(std::move(stored).error());
    if (stored->edited) {
      current = std::move(stored->assignment);
      continue;
    }
    return UserAssignmentDto::from_record(stored->assignment);
  }
}

AppResult<void> AssignmentService::apply_unmet_actions(UserAssignment& assignment,
                                                       const std::vector<UnmetAction>& actions,
                                                       UtcTime now) {
  using A = UnmetAction;
  for (const UnmetAction& listed : actions) {
    // An escalation runs its innermost action alone and ends the list.
    const UnmetAction* action = &listed;
    const bool escalated = std::holds_alternative<A::Escalate>(action->v);
    while (const auto* up = std::get_if<A::Escalate>(&action->v)) action = &*up->action;

    if (const auto* notify = std::get_if<A::NotifyUser>(&action->v)) {
      assignment.status = AssignmentStatus::AwaitingUserResponse;
      assignment.push_history(AssignmentEventKind::ActionExecuted, std::nullopt, "派发提醒询问");
      if (auto r = ports_.post_unmet_assignment_ask(assignment, notify->urgency, notify->message);
          !r) {
        return r;
      }
    } else if (const auto* follow_up = std::get_if<A::DraftFollowUp>(&action->v)) {
      assignment.status = AssignmentStatus::AwaitingUserResponse;
      auto draft = draft_assignment_follow_up(assignment, follow_up->to, follow_up->cc,
                                              follow_up->context_hint);
      if (draft) {
        assignment.push_history(AssignmentEventKind::ActionExecuted, std::nullopt,
                                fmt::format("已起草跟进邮件 {}", *draft));
        std::vector<ContextRef> refs = assignment_context_refs(assignment);
        refs.push_back(ContextRef{ContextKind::OutgoingMessage, *draft, "跟进草稿"});
        std::vector<AskOption> options = {
            {"open", "打开草稿", {SideEffect::OpenDeepLink{fmt::format("/compose/{}", *draft)}}}};
        auto ask = create_agent_ask(
            AskKind::Approval, AskUrgency::Whenever,
            fmt::format("嘱托「{}」已起好跟进草稿，去审核？", assignment.title), std::move(refs),
            std::move(options), AskOrigin{AskOrigin::Assignment{assignment.id}}, std::nullopt);
        if (!ask) return unexpected(core_error(std::move(ask).error()));
        if (auto r = ports_.post_agent_ask(std::move(*ask)); !r) return r;
      } else {
        // A draft that could not be made is told to the user; the check itself goes on.
        const std::string why = draft.error().to_string();
        assignment.push_history(AssignmentEventKind::ActionExecuted, std::nullopt,
                                fmt::format("起草跟进失败：{}", why));
        if (auto r = notify_assignment_check_failure(
                assignment, fmt::format("未达成，但起草跟进失败：{}", why));
            !r) {
          return r;
        }
      }
    } else if (const auto* reschedule = std::get_if<A::Reschedule>(&action->v)) {
      const uint32_t limit = reschedule->max_reschedule_count.value_or(kDefaultRescheduleLimit);
      if (reschedules_so_far(assignment) >= limit) {
        const std::string question =
            fmt::format("「{}」已自动延期 {} 次，建议你直接看一下", assignment.title, limit);
        if (auto r = ports_.post_unmet_assignment_ask(assignment, AskUrgency::Today, question);
            !r) {
          return r;
        }
        assignment.status = AssignmentStatus::AwaitingUserResponse;
      } else {
        const int64_t lead = std::max(reschedule->lead_time_seconds, kMinRescheduleSeconds);
        const auto wake_at = offset_wake_time(now, lead);
        if (!wake_at) {
          return unexpected(AppError::Validation(fmt::format("嘱托延期时间超出范围：{} 秒", lead)));
        }
        const AgentWakeup wakeup =
            AgentWakeup::create(WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment,
                                assignment.id, *wake_at, "assignment unmet reschedule", 21600);
        if (auto r = context_->core->store()->upsert_agent_wakeup(wakeup); !r) {
          return unexpected(core_error(std::move(r).error()));
        }
        assignment.status = AssignmentStatus::Active;
        assignment.push_history(AssignmentEventKind::ActionExecuted, std::nullopt,
                                fmt::format("{} {} 秒", kRescheduleMarker, lead));
      }
    }
    if (escalated) break;
  }
  return {};
}

AppResult<std::string> AssignmentService::draft_assignment_follow_up(
    const UserAssignment& assignment, const std::vector<std::string>& to,
    const std::vector<std::string>& cc, const std::optional<std::string>& context_hint) {
  SqliteStore& store = *context_->core->store();
  auto events = store.list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));
  const std::vector<MailEvent> scoped = events_in_watch_scope(assignment, std::move(*events));

  // The latest mail; of equal times the one later in the list.
  const MailEvent* latest = nullptr;
  for (const MailEvent& event : scoped) {
    if (!latest || event.received_at >= latest->received_at) latest = &event;
  }
  if (!latest) return unexpected(AppError::Validation("没有可用于起草跟进的匹配邮件"));

  GenerateReplyRequestDto request{latest->id, follow_up_instructions(assignment, context_hint),
                                  std::nullopt};
  auto generated = ports_.generate_reply_draft(request);
  if (!generated) return unexpected(std::move(generated).error());

  // Changed where it is stored: a draft deleted meanwhile (its account with it) stays gone.
  auto changed = store.modify_outgoing_message(
      generated->id, [&](OutgoingMessage& draft) -> CoreResult<ChangeAction> {
        draft.source_assignment_id = assignment.id;
        if (!to.empty()) draft.recipients_to = without_repeats(to);
        if (!cc.empty()) draft.recipients_cc = without_repeats(cc);
        return ChangeAction::Write;
      });
  if (!changed) return unexpected(core_error(std::move(changed).error()));
  if (!*changed) return unexpected(AppError::NotFound("outgoing " + generated->id));
  return generated->id;
}

AppResult<void> AssignmentService::post_assignment_completed_ask(const UserAssignment& assignment) {
  auto ask = create_agent_ask(AskKind::Nudge, AskUrgency::Whenever,
                              fmt::format("嘱托「{}」已判定完成。", assignment.title),
                              assignment_context_refs(assignment), {},
                              AskOrigin{AskOrigin::Assignment{assignment.id}}, std::nullopt);
  if (!ask) return unexpected(core_error(std::move(ask).error()));
  return ports_.post_agent_ask(std::move(*ask));
}

AppResult<void> AssignmentService::notify_assignment_check_failure(const UserAssignment& assignment,
                                                                   std::string_view error_text) {
  return ports_.post_unmet_assignment_ask(
      assignment, AskUrgency::Today,
      fmt::format("嘱托「{}」检查失败：{}", assignment.title, error_text));
}

}  // namespace tandrel

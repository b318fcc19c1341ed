// The user assignments feature's service: saving an assignment from the form (a new one, or the
// editable fields of a stored one) with its trigger wake-up, the list of assignments, the check of
// one (its success condition, the AI review behind an AI-judged condition, and the unmet actions:
// nudges, follow-up drafts, reschedules, escalations), and the assignment candidates the user
// decides on (parsed from one sentence by the model or made from the form, listed, approved or
// rejected). Built by the composition root (app/compose/app_services.h) from the shared context,
// the AI runtime's read face and the ports below, after the mail service whose reply drafting it
// binds; the agent (the wake-up runner, the ask answers) and the chat tools reach it through their
// ports. The assignment commands take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/error.h"

namespace tandrel {

enum class AskUrgency;
enum class WakeupTargetKind;
struct AgentAsk;
struct AssignmentCandidateDto;
struct AssignmentReviewInput;
struct AssignmentReviewOutcome;
struct GenerateReplyRequestDto;
struct OutgoingMessageDto;
struct RoutedTier;
struct ServiceContext;
struct UnmetAction;
struct UserAssignment;
struct UserAssignmentDto;
struct UserAssignmentInputDto;
struct UtcTime;

// Takes only its own candidate-decision lock (below) beside the store's; the operations its ports
// name take theirs in their order (app/settings/live_settings.h).
class AssignmentService {
 public:
  // What the feature needs of the asks, the wake-up scheduling and the reply drafting, with the
  // signatures of their operations, bound by the composition root.
  struct Ports {
    // Stores a new ask, superseding the open asks of its kind and origin.
    std::function<AppResult<void>(AgentAsk)> post_agent_ask;
    // The nudge about an unmet assignment, with its options.
    std::function<AppResult<void>(const UserAssignment&, AskUrgency,
                                  const std::optional<std::string>&)>
        post_unmet_assignment_ask;
    // Withdraws the open approval asks of decided candidates and gives every pending candidate
    // without an open approval ask one; the count of asks made.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
    // The assignment_check wake-up at the assignment's next due time; 0 or 1.
    std::function<AppResult<uint64_t>(const UserAssignment&, UtcTime)> schedule_assignment_wakeup;
    // Cancels every pending wake-up of the target; the count cancelled.
    std::function<AppResult<uint64_t>(WakeupTargetKind, const std::string&)> cancel_target_wakeups;
    // Drafts a reply to one stored mail and saves it as a new outgoing draft.
    std::function<AppResult<OutgoingMessageDto>(const GenerateReplyRequestDto&)>
        generate_reply_draft;
  };

  AssignmentService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime, Ports ports);
  AssignmentService(const AssignmentService&) = delete;
  AssignmentService& operator=(const AssignmentService&) = delete;

  // --- user assignments: saving, listing and checking them, and the review of their success
  // (app/assignments/user_assignments.cpp, app/assignments/assignment_check.cpp,
  // app/assignments/assignment_review.cpp) ---

  // Creates an assignment (input id absent or blank) or replaces the editable fields of the one
  // with that id (looked up untrimmed; it becomes active, keeps its history, checks and
  // completion, and gains the history entry edited "用户更新嘱托"). Title and instruction are
  // stored trimmed, blank links as none. Then: validation (Core Validation "assignment title must
  // be 1..=80 chars" or the success condition's text; nothing stored), the store, its pending
  // wake-ups cancelled, the trigger's next wake-up placed, the note "保存嘱托". Returns the view.
  // NotFound "assignment {id}"; store errors as Core; a failure after the store keeps the saved
  // assignment.
  AppResult<UserAssignmentDto> save_user_assignment(const UserAssignmentInputDto& input);
  // Every assignment in every status, most recently updated first. Store errors as Core.
  AppResult<std::vector<UserAssignmentDto>> list_user_assignments();
  // check_assignment of the id at the current time.
  AppResult<UserAssignmentDto> review_user_assignment(const std::string& id);
  // Checks one assignment at `now`: completed, dismissed and superseded ones come back unchanged
  // and unsaved. Otherwise the check is recorded (triggered, last_check_at, entry "ReviewAssignment
  // 检查") and the success condition decides: met completes it, saves it, posts the completion
  // ask and cancels its pending wake-ups; unmet runs its unmet actions (a notify_user of urgency
  // today when it has none) and saves it. A verdict counts only for the text it judged: when the
  // user edits the assignment before the outcome is saved, nothing of the check is saved and it
  // starts over on the new text (at most 3 passes; then the view as stored, unjudged). NotFound
  // "assignment {id}"; an evaluation or action error is returned with nothing of the check saved
  // (asks, drafts and wake-ups made stay).
  AppResult<UserAssignmentDto> check_assignment(const std::string& id, UtcTime now);
  // Carries out the unmet actions in order on the assignment (changed in place, not saved):
  // notify_user, draft_follow_up (a failed draft becomes a history entry and a failure ask),
  // reschedule (a wake-up now + max(lead, 60) s, or an ask once the history holds the limit of
  // "自动延期" entries, 3 by default) and escalate (its inner action alone, ending the list).
  // The first error ends it; what was posted or stored before it stays.
  AppResult<void> apply_unmet_actions(UserAssignment& assignment,
                                      const std::vector<UnmetAction>& actions, UtcTime now);
  // Drafts a follow-up reply to the latest mail in the assignment's scope with its instruction
  // and the hint, then marks the draft as the assignment's and, when given, sets its To and Cc
  // (repeats dropped). Returns the draft's id. Validation "没有可用于起草跟进的匹配邮件";
  // generate_reply_draft's errors; NotFound "outgoing {id}"; store errors as Core.
  AppResult<std::string> draft_assignment_follow_up(const UserAssignment& assignment,
                                                    const std::vector<std::string>& to,
                                                    const std::vector<std::string>& cc,
                                                    const std::optional<std::string>& context_hint);
  // Posts the nudge "嘱托「{title}」已判定完成。" (urgency whenever, no options). Errors of
  // creating or posting the ask.
  AppResult<void> post_assignment_completed_ask(const UserAssignment& assignment);
  // Posts the nudge "嘱托「{title}」检查失败：{text}" of urgency today (a long question is cut to
  // fit). Only a failure to store the ask is returned.
  AppResult<void> notify_assignment_check_failure(const UserAssignment& assignment,
                                                  std::string_view error_text);
  // Whether the assignment's success condition holds at `now` (any and all stop at their first
  // deciding member; an AI-judged member runs review_assignment_ai). The first failing member's
  // error is returned.
  AppResult<bool> evaluate_success_condition(const UserAssignment& assignment, UtcTime now);
  // The model's verdict on the description against the newest 12 mails in the assignment's
  // scope, on the tier review_assignment routes to; a failed fast-tier review that may escalate
  // is run once more on the capable tier, whose result (or error, e.g. Validation
  // "高级模型不可用") stands, without a note. A routing failure is noted "嘱托 AI 复核暂停" and a
  // review failure that is not escalated "嘱托 AI 复核失败" (category "protect"), each then
  // returned (a failed note in its place). Store errors as Core, without a note.
  AppResult<bool> review_assignment_ai(const UserAssignment& assignment,
                                       std::string_view user_description);
  // One review_assignment run on the route (never reused), its cost filled and stored, the
  // tier's failure or success recorded. The run's or the store's error as Core.
  AppResult<AssignmentReviewOutcome> run_assignment_review(RoutedTier routed,
                                                           const AssignmentReviewInput& input);

  // --- assignment authoring and candidate decisions (app/assignments/assignment_authoring.cpp,
  // app/assignments/assignment_approval.cpp) ---

  // Parses the trimmed sentence with the model into a pending candidate: a parse_assignment run
  // on the routed tier (never reused, cost completed and saved), the candidate stored, the
  // approval asks derived and an audit row "解析嘱托候选" written; returns the candidate's view.
  // Validation "嘱托描述不能为空" for a blank sentence, before anything is read or called; store
  // read errors as Core. A routing refusal, a failed run (counted on the tier) or a failed run
  // save writes the note "嘱托解析暂停" (category protect, target "parse-assignment") and
  // returns the error, or the note's own failure in its place. Later failures are returned
  // without a note; the run stays stored as succeeded.
  AppResult<AssignmentCandidateDto> parse_assignment_candidate(std::string_view utterance);
  // A pending candidate from the assignment form (its id ignored) and the sentence it came
  // from: rationale "用户显式提交的嘱托候选", confidence 1, run id "assignment_candidate:manual";
  // then the approval asks and the note "创建嘱托候选". Validation "嘱托原文不能为空",
  // "嘱托标题不能为空" or "嘱托说明不能为空", tested in that order; the candidate validation as
  // Core; store, ask and note failures as they come (what was stored before stays).
  AppResult<AssignmentCandidateDto> create_assignment_candidate(const UserAssignmentInputDto& input,
                                                                std::string_view source_utterance);
  // Every candidate in every status, newest created first. Store errors as Core.
  AppResult<std::vector<AssignmentCandidateDto>> list_assignment_candidates();
  // Turns a pending candidate into a new active assignment (history "created", then an edited
  // entry with the candidate's run id and "由候选 {id} 创建"), stored before the candidate is
  // marked approved; then the first assignment_check wake-up, the note "创建嘱托候选" and the
  // candidate asks derived (its approval ask withdrawn). Returns the assignment's view. NotFound
  // "assignment candidate {id}"; Validation "该嘱托候选已经处理过" for a candidate that is not
  // pending (nothing is made); the candidate and assignment validation as Core. A failed assignment
  // write leaves the candidate pending; a failed mark leaves the assignment stored and the
  // candidate pending; a failed wake-up, note or derivation leaves both stored.
  AppResult<UserAssignmentDto> approve_assignment_candidate(const std::string& id);
  // Marks the candidate rejected whatever its status (an assignment made from it stays), then
  // notes "拒绝嘱托候选" and derives the candidate asks (its approval ask withdrawn); returns its
  // view. NotFound "assignment candidate {id}"; store, note and derivation failures as they come
  // (the rejection stays).
  AppResult<AssignmentCandidateDto> reject_assignment_candidate(const std::string& id);

 private:
  std::shared_ptr<ServiceContext> context_;
  // The read face of the AI runtime its model tasks are routed over (the AI service owns it).
  AiRuntimeView ai_runtime_;
  Ports ports_;
  // Held while a candidate is checked, its assignment stored and the candidate marked (and
  // while one is rejected), so that two decisions on one candidate never both see it pending.
  // Store calls only, no network I/O, under it.
  std::mutex assignment_decision_mutex_;
};

}  // namespace tandrel

// The wake-up feature's service: placing agent wake-ups in the store (the common entry with its
// exact de-duplication, the planners of decision deadlines, focus due times and assignment
// triggers, the backstop fill and its daily sweep, the chat-triggered rescan and the retry of a
// failed thread-line synthesis) and cancelling a target's pending ones. Running a due wake-up is
// the agent's (AgentService::run_due_wakeup). Built by the composition root
// (app/compose/app_services.h) from the shared context alone, before the services that place or
// cancel wake-ups (focus, decisions, threads, assignments, the chat tools, the agent), which reach
// it through their ports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/error.h"

namespace tandrel {

struct AgentWakeup;
struct DecisionItem;
struct FocusProject;
struct ServiceContext;
struct UserAssignment;
struct UtcTime;
enum class WakeupTargetKind;

// Calls only the store, whose own lock serialises each write; it takes no lock of its own.
class WakeupService {
 public:
  explicit WakeupService(std::shared_ptr<ServiceContext> context);
  WakeupService(const WakeupService&) = delete;
  WakeupService& operator=(const WakeupService&) = delete;

  // --- wake-up scheduling (app/wakeups/wakeups.cpp) ---

  // Stores each wake-up of the list, in order, unless a pending wake-up of its target already
  // has the same kind and exactly the same wake_at; a wake-up whose time the store cannot hold
  // (outside the years 0000-9999) is left out. Returns how many were stored; the first store
  // error is returned and the wake-ups stored before it stay.
  AppResult<uint64_t> schedule_wakeup(const std::vector<AgentWakeup>& wakeups);
  // The focus_review wake-up at due_at - 24 h of an active project with a due time, when that
  // time is later than `now`; 0 or 1. Store errors as AppError::Core.
  AppResult<uint64_t> schedule_focus_due_wakeup(const FocusProject& project, UtcTime now);
  // The assignment_check wake-up at the assignment's next due time (next_assignment_due at
  // `now`), when it has one; 0 or 1. Store errors as AppError::Core.
  AppResult<uint64_t> schedule_assignment_wakeup(const UserAssignment& assignment, UtcTime now);
  // Re-plans the wake-ups every open record should have: the deadlines of pending decision
  // items, the due times of active focus projects and the triggers of active assignments, and
  // a silent_review 7 days after each active thread line's last update; notes
  // "Agent 唤醒 backstop 补齐" when it placed any. Returns how many it placed; a store error
  // ends it at once (what was placed stays).
  AppResult<uint64_t> fill_backstop_wakeups();
  // Places the daily backstop_sweep wake-up at `horizon` unless one is pending; 0 or 1.
  AppResult<uint64_t> sweep_backstop_24h(UtcTime horizon);
  // Cancels every pending wake-up of the target, in wake order; fired, failed and superseded
  // ones are left alone. Returns how many were cancelled; a store error is returned at once
  // and those cancelled before it stay cancelled.
  AppResult<uint64_t> cancel_target_wakeups(WakeupTargetKind target_kind,
                                            const std::string& target_id);
  // The deadline wake-ups (T-72h, T-24h, T-1h still ahead of now) of a new decision item,
  // through schedule_wakeup; the number stored. Store errors as AppError::Core.
  AppResult<uint64_t> schedule_decision_deadline_wakeups(const DecisionItem& item);
  // A thread_rescan wake-up due now for the chat session (target "chat:{session}"), unless
  // one is pending for it; true when one was stored. Store errors as AppError::Core.
  AppResult<bool> schedule_chat_thread_rescan(const std::string& session_id);
  // After a failed thread-line synthesis run: a thread_rescan wake-up 300 s from now (target
  // "thread_auto_retry", reason "thread_auto_retry:{code}") for the codes adapter_error and
  // classification_error, unless the message names a configuration problem or a retry is
  // already pending. Store errors as AppError::Core.
  AppResult<void> schedule_thread_auto_retry(const std::string& run_id, const std::string& code,
                                             const std::string& message);

 private:
  std::shared_ptr<ServiceContext> context_;
};

}  // namespace tandrel

// The store interface: every read and write of a record goes through these operations, in this
// fixed order. Optional results are absent when no row matches (no error); lists hold every
// matching row in the stated order unless a limit is named.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/records/agent_ask.h"
#include "core/records/agent_wakeup.h"
#include "core/records/assignment.h"
#include "core/records/audit_log.h"
#include "core/records/chat.h"
#include "core/records/cloud_held_change.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/records/notification_event.h"
#include "core/records/outgoing_message.h"
#include "core/records/reminder_task.h"
#include "core/records/thread_line.h"
#include "core/store/connection.h"
#include "core/time/utc_time.h"

namespace tandrel {

// What list_memory_items_filtered matches an item against: the mail at hand.
struct MemoryItemFilter {
  std::string mailbox_id;
  std::string sender;                 // may be empty
  std::vector<std::string> keywords;  // words of the subject
  std::optional<std::string> domain;  // the sender's domain
  uint64_t limit = 0;                 // 0 counts as 1
};

// What a change handed to a modify_* operation decides about the record it was given.
enum class ChangeAction {
  Write,   // store the record as the change left it
  Keep,    // store nothing: the stored record stays as it was
  Delete,  // remove the record
};

// A change to one stored record. A modify_* operation runs it with the connection lock held and
// inside its transaction, so no other writer comes between the record it is given and the write
// it asks for. It may change any member but the id. It refuses by returning Keep (noting why in
// a variable it captured) or an error, which modify_* returns unchanged with nothing stored.
// It runs under the store's one lock: it must do no I/O (network, credential store, files, no
// waiting on other threads) and must not call the store, which would deadlock.
template <class T>
using RecordChange = std::function<CoreResult<ChangeAction>(T& record)>;

class Store {
 public:
  virtual ~Store() = default;

  virtual CoreResult<void> migrate() = 0;                                        // 1
  virtual CoreResult<void> reset_all_data() = 0;                                 // 2
  virtual CoreResult<void> upsert_mailbox_account(const MailboxAccount& a) = 0;  // 3
  virtual CoreResult<std::optional<MailboxAccount>> get_mailbox_account(const std::string& id) = 0;
  virtual CoreResult<std::vector<MailboxAccount>> list_mailbox_accounts() = 0;  // 5
  virtual CoreResult<void> delete_mailbox_account(const std::string& id) = 0;
  virtual CoreResult<uint64_t> purge_mailbox_data(const std::string& mailbox_id) = 0;  // 7
  virtual CoreResult<void> upsert_mail_rule(const MailRule& r) = 0;
  virtual CoreResult<std::optional<MailRule>> get_mail_rule(const std::string& id) = 0;  // 9
  virtual CoreResult<std::vector<MailRule>> list_mail_rules() = 0;
  virtual CoreResult<void> delete_mail_rule(const std::string& id) = 0;  // 11
  virtual CoreResult<void> insert_rule_candidate(const RuleCandidate& c) = 0;
  virtual CoreResult<void> update_rule_candidate(const RuleCandidate& c) = 0;  // 13
  virtual CoreResult<std::optional<RuleCandidate>> get_rule_candidate(const std::string& id) = 0;
  virtual CoreResult<std::vector<RuleCandidate>> list_rule_candidates() = 0;  // 15
  virtual CoreResult<uint64_t> expire_stale_rule_candidates(UtcTime cutoff) = 0;
  virtual CoreResult<void> insert_rule_hit_event(const RuleHitEvent& h) = 0;  // 17
  virtual CoreResult<std::vector<RuleHitEvent>> list_rule_hit_events() = 0;
  virtual CoreResult<void> insert_mail_event(const MailEvent& e) = 0;  // 19
  virtual CoreResult<void> update_mail_event(const MailEvent& e) = 0;
  virtual CoreResult<std::optional<MailEvent>> find_mail_event_by_message(
      const std::string& mailbox_id, const std::string& message_uid,
      const std::optional<std::string>& message_id) = 0;  // 21
  virtual CoreResult<std::optional<MailEvent>> get_mail_event(const std::string& id) = 0;
  virtual CoreResult<std::vector<MailEvent>> list_mail_events() = 0;  // 23
  // Every event as list_mail_events gives it, for views that show no body: body_html and
  // body_images are never read (none and empty), nor body_text of an event that has a
  // body_preview (MailEvent::from_json_without_bodies). An event without a preview keeps its
  // text, which the feed shows in the preview's place.
  virtual CoreResult<std::vector<MailEvent>> list_mail_events_without_bodies() = 0;
  virtual CoreResult<std::vector<MailEvent>> search_mail_events(const std::string& query,
                                                                uint64_t limit) = 0;
  virtual CoreResult<void> insert_reminder_task(const ReminderTask& t) = 0;  // 25
  virtual CoreResult<void> update_reminder_task(const ReminderTask& t) = 0;
  virtual CoreResult<void> delete_reminder_task(const std::string& id) = 0;  // 27
  // The event's own reminder (notice mail) on the channel; its other notices are not looked at.
  virtual CoreResult<std::optional<ReminderTask>> find_reminder_task(const std::string& event_id,
                                                                     ReminderChannel channel) = 0;
  virtual CoreResult<std::vector<ReminderTask>> list_reminder_tasks() = 0;  // 29
  virtual CoreResult<std::vector<ReminderTask>> list_due_reminder_tasks(UtcTime now) = 0;
  virtual CoreResult<void> insert_memory_candidate(const MemoryCandidate& c) = 0;  // 31
  virtual CoreResult<void> update_memory_candidate(const MemoryCandidate& c) = 0;
  virtual CoreResult<std::optional<MemoryCandidate>> get_memory_candidate(
      const std::string& id) = 0;  // 33
  virtual CoreResult<std::vector<MemoryCandidate>> list_memory_candidates() = 0;
  virtual CoreResult<void> insert_memory_item(const MemoryItem& m) = 0;  // 35
  virtual CoreResult<void> update_memory_item(const MemoryItem& m) = 0;
  virtual CoreResult<std::optional<MemoryItem>> get_memory_item(const std::string& id) = 0;  // 37
  virtual CoreResult<void> delete_memory_item(const std::string& id) = 0;
  virtual CoreResult<std::vector<MemoryItem>> list_memory_items() = 0;  // 39
  // The two retrievals for model requests leave out items marked sensitive.
  virtual CoreResult<std::vector<MemoryItem>> retrieve_memory_items(const std::string& query,
                                                                    uint64_t limit) = 0;
  virtual CoreResult<std::vector<MemoryItem>> list_memory_items_filtered(
      const MemoryItemFilter& filter) = 0;  // 41
  virtual CoreResult<void> touch_memory_item(const std::string& id, UtcTime at) = 0;
  virtual CoreResult<uint64_t> expire_stale_memory_candidates(UtcTime cutoff) = 0;  // 43
  virtual CoreResult<void> insert_harness_run(const HarnessRun& r) = 0;
  virtual CoreResult<void> update_harness_run(const HarnessRun& r) = 0;  // 45
  virtual CoreResult<std::optional<HarnessRun>> find_idempotent_harness_run(
      HarnessTaskType task_type, const std::string& input_hash) = 0;
  virtual CoreResult<std::vector<HarnessRun>> list_harness_runs(
      std::optional<HarnessRunStatus> status) = 0;  // 47
  virtual CoreResult<void> insert_audit_log(const AuditLog& a) = 0;
  virtual CoreResult<std::vector<AuditLog>> list_audit_logs(uint64_t limit) = 0;  // 49
  virtual CoreResult<std::vector<AuditLog>> list_audit_logs_for_target(
      const std::string& target_id) = 0;
  virtual CoreResult<void> insert_notification_event(const NotificationEvent& n) = 0;  // 51
  virtual CoreResult<void> update_notification_event(const NotificationEvent& n) = 0;
  virtual CoreResult<std::optional<NotificationEvent>> get_notification_event(
      const std::string& id) = 0;  // 53
  virtual CoreResult<std::vector<NotificationEvent>> list_notification_events() = 0;
  virtual CoreResult<std::vector<NotificationEvent>> list_notification_events_for_event(
      const std::string& event_id) = 0;  // 55
  virtual CoreResult<std::vector<NotificationEvent>> list_notification_events_since(
      UtcTime since) = 0;
  virtual CoreResult<void> insert_thread_line(const ThreadLine& t) = 0;  // 57
  virtual CoreResult<void> update_thread_line(const ThreadLine& t) = 0;
  virtual CoreResult<std::optional<ThreadLine>> get_thread_line(const std::string& id) = 0;  // 59
  virtual CoreResult<std::vector<ThreadLine>> list_thread_lines(
      std::optional<ThreadLineState> state) = 0;
  virtual CoreResult<uint64_t> archive_all_thread_lines() = 0;  // 61
  virtual CoreResult<void> insert_decision_item(const DecisionItem& d) = 0;
  virtual CoreResult<void> update_decision_item(const DecisionItem& d) = 0;  // 63
  virtual CoreResult<std::optional<DecisionItem>> get_decision_item(const std::string& id) = 0;
  virtual CoreResult<std::vector<DecisionItem>> list_decision_items(
      std::optional<DecisionStatus> status) = 0;  // 65
  virtual CoreResult<std::optional<DecisionItem>> latest_decision_item_for_event(
      const std::string& event_id) = 0;
  virtual CoreResult<void> upsert_outgoing_message(const OutgoingMessage& m) = 0;  // 67
  virtual CoreResult<std::optional<OutgoingMessage>> get_outgoing_message(
      const std::string& id) = 0;
  virtual CoreResult<std::vector<OutgoingMessage>> list_outgoing_messages(
      std::optional<OutgoingStatus> status) = 0;  // 69
  virtual CoreResult<void> delete_outgoing_message(const std::string& id) = 0;
  virtual CoreResult<void> upsert_focus_project(const FocusProject& f) = 0;  // 71
  virtual CoreResult<std::optional<FocusProject>> get_focus_project(const std::string& id) = 0;
  virtual CoreResult<std::vector<FocusProject>> list_focus_projects(
      std::optional<FocusStatus> status) = 0;  // 73
  virtual CoreResult<void> upsert_agent_wakeup(const AgentWakeup& w) = 0;
  virtual CoreResult<std::optional<AgentWakeup>> get_agent_wakeup(const std::string& id) = 0;  // 75
  virtual CoreResult<std::vector<AgentWakeup>> list_agent_wakeups(
      std::optional<WakeupStatus> status) = 0;
  virtual CoreResult<std::vector<AgentWakeup>> list_due_agent_wakeups(UtcTime now,
                                                                      uint64_t limit) = 0;  // 77
  virtual CoreResult<std::vector<AgentWakeup>> list_agent_wakeups_for_target(
      WakeupTargetKind target_kind, const std::string& target_id,
      std::optional<WakeupStatus> status) = 0;
  virtual CoreResult<void> upsert_agent_ask(const AgentAsk& a) = 0;  // 79
  virtual CoreResult<std::optional<AgentAsk>> get_agent_ask(const std::string& id) = 0;
  virtual CoreResult<std::vector<AgentAsk>> list_agent_asks(
      std::optional<AskStatus> status) = 0;  // 81
  virtual CoreResult<void> upsert_user_assignment(const UserAssignment& a) = 0;
  virtual CoreResult<std::optional<UserAssignment>> get_user_assignment(
      const std::string& id) = 0;  // 83
  virtual CoreResult<std::vector<UserAssignment>> list_user_assignments(
      std::optional<AssignmentStatus> status) = 0;
  virtual CoreResult<void> insert_assignment_candidate(const AssignmentCandidate& c) = 0;  // 85
  virtual CoreResult<void> update_assignment_candidate(const AssignmentCandidate& c) = 0;
  virtual CoreResult<std::optional<AssignmentCandidate>> get_assignment_candidate(
      const std::string& id) = 0;  // 87
  virtual CoreResult<std::vector<AssignmentCandidate>> list_assignment_candidates(
      std::optional<AssignmentCandidateStatus> status) = 0;
  virtual CoreResult<void> save_chat_session(const ChatSession& s) = 0;  // 89
  virtual CoreResult<std::optional<ChatSession>> latest_chat_session_with_status() = 0;
  virtual CoreResult<std::vector<ChatSession>> list_chat_sessions(
      std::optional<ChatSessionStatus> status) = 0;  // 91
  virtual CoreResult<void> append_chat_turn(const ChatTurn& t) = 0;
  virtual CoreResult<void> update_chat_turn(const ChatTurn& t) = 0;  // 93
  virtual CoreResult<std::vector<ChatTurn>> list_chat_turns(const std::string& session_id) = 0;
  virtual CoreResult<int64_t> get_sync_pull_cursor(const std::string& kind) = 0;  // 95
  virtual CoreResult<void> upsert_sync_state(const std::string& kind, int64_t pull_cursor_ms,
                                             std::optional<int64_t> last_push_ms,
                                             UtcTime updated_at) = 0;
  virtual CoreResult<std::vector<SyncCursorRow>> list_sync_states() = 0;  // 97
  // Cloud changes waiting for the user: inserted or replaced whole, listed by holding time (then
  // id), counted by status.
  virtual CoreResult<void> upsert_cloud_held_change(const CloudHeldChange& c) = 0;
  virtual CoreResult<std::vector<CloudHeldChange>> list_cloud_held_changes() = 0;
  virtual CoreResult<uint64_t> count_cloud_held_changes(CloudHeldStatus status) = 0;

  // --- changing part of a stored record ---
  //
  // modify_<record>(id, change) reads the record with that id, runs `change` on a copy of it
  // and, as the change decides, writes the copy back (its copied columns included), keeps the
  // stored record or deletes it: read, change and write share one hold of the connection lock
  // and one transaction. Every read-modify-write of a record that another thread may also
  // write goes through it, and its change sets only the fields its caller owns, so a field
  // written meanwhile by someone else is never undone. Status transitions check the status
  // inside the change (a draft is saved only while it is still a draft, and so on).
  //
  // Returns the record as stored when the hold ends: the changed record after Write, the
  // stored one after Keep; none when no record has the id (the change is not run) and after
  // Delete. A change that alters the id is refused with Validation; an error of the change or
  // of the store is returned; in each of these cases nothing is stored.
  //
  // Each family gets its operation from one template (store_ops::modify_record in
  // core/store/ops.h) given the family's select, update and delete statements; a family that
  // needs read-modify-write (decision items, focus projects, thread lines) adds its
  // modify_<record> the same way.
  virtual CoreResult<std::optional<MailboxAccount>> modify_mailbox_account(
      const std::string& id, const RecordChange<MailboxAccount>& change) = 0;
  virtual CoreResult<std::optional<MailRule>> modify_mail_rule(
      const std::string& id, const RecordChange<MailRule>& change) = 0;
  virtual CoreResult<std::optional<CloudHeldChange>> modify_cloud_held_change(
      const std::string& id, const RecordChange<CloudHeldChange>& change) = 0;
  virtual CoreResult<std::optional<ReminderTask>> modify_reminder_task(
      const std::string& id, const RecordChange<ReminderTask>& change) = 0;
  virtual CoreResult<std::optional<RuleCandidate>> modify_rule_candidate(
      const std::string& id, const RecordChange<RuleCandidate>& change) = 0;
  virtual CoreResult<std::optional<MailEvent>> modify_mail_event(
      const std::string& id, const RecordChange<MailEvent>& change) = 0;
  virtual CoreResult<std::optional<MemoryCandidate>> modify_memory_candidate(
      const std::string& id, const RecordChange<MemoryCandidate>& change) = 0;
  virtual CoreResult<std::optional<MemoryItem>> modify_memory_item(
      const std::string& id, const RecordChange<MemoryItem>& change) = 0;
  virtual CoreResult<std::optional<OutgoingMessage>> modify_outgoing_message(
      const std::string& id, const RecordChange<OutgoingMessage>& change) = 0;
  virtual CoreResult<std::optional<AssignmentCandidate>> modify_assignment_candidate(
      const std::string& id, const RecordChange<AssignmentCandidate>& change) = 0;
  virtual CoreResult<std::optional<AgentWakeup>> modify_agent_wakeup(
      const std::string& id, const RecordChange<AgentWakeup>& change) = 0;
  virtual CoreResult<std::optional<AgentAsk>> modify_agent_ask(
      const std::string& id, const RecordChange<AgentAsk>& change) = 0;
  virtual CoreResult<std::optional<UserAssignment>> modify_user_assignment(
      const std::string& id, const RecordChange<UserAssignment>& change) = 0;
  virtual CoreResult<std::optional<NotificationEvent>> modify_notification_event(
      const std::string& id, const RecordChange<NotificationEvent>& change) = 0;
  virtual CoreResult<std::optional<ChatTurn>> modify_chat_turn(
      const std::string& id, const RecordChange<ChatTurn>& change) = 0;

  // --- adding a record whose place depends on the others ---

  // Inserts the wake-up unless one of the same kind and target (kind and id) is pending: the
  // look and the insert share one hold, so of two callers at once only one places it. True when
  // it was inserted.
  virtual CoreResult<bool> insert_agent_wakeup_unless_pending(const AgentWakeup& w) = 0;
  // Puts the reminder in its event's place for its notice on its channel, where the store keeps
  // at most one: inserted when the event has no notice of that kind on that channel; otherwise
  // the one stored there is replaced by `next` (the row takes next's id and every field) when
  // `replaces` says so of it, and kept when not. The look and the write share one hold, so no
  // other writer comes between them. Returns the reminder the place holds afterwards.
  virtual CoreResult<ReminderTask> place_reminder_task(
      const ReminderTask& next,
      const std::function<bool(const ReminderTask& stored)>& replaces) = 0;
  // Appends the turn after the last of its session: it keeps its seq while that is above every
  // seq the session holds, and otherwise takes the session's highest + 1, chosen in the hold and
  // transaction of the insert, so two writers of one session never collide on a number. Sets
  // `t.seq` to the number stored and `t.content` to the content as stored, every text cleaned
  // of the secrets the store knows; otherwise as append_chat_turn (a store error leaves nothing
  // written and `t` as it was).
  virtual CoreResult<void> append_next_chat_turn(ChatTurn& t) = 0;
};

}  // namespace tandrel

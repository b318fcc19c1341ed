// The SQLite implementation of the store: one file (or an in-memory database), one connection
// behind one lock, every record kept whole as JSON in `payload` beside copied columns; a mail
// event's bodies apart, in mail_event_body (core/store/schema.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/store/connection.h"
#include "core/store/mail_heads.h"
#include "core/store/store.h"
#include "core/text/redaction.h"

namespace tandrel {

// The copy of the database file that a move of its layout keeps beside it, taken just before the
// file at layout `layout` changes: "{file}.layout{layout}.bak". It stays until the next move
// succeeds; README.md says how to go back to it.
std::filesystem::path layout_copy_path(const std::filesystem::path& file, int64_t layout);

class SqliteStore final : public Store {
 public:
  // Opens (creating when missing) the database file and migrates it. A path that is not valid
  // Unicode or holds NUL, a failure to open, or a failed migration is a Storage error.
  static CoreResult<std::shared_ptr<SqliteStore>> open(const std::filesystem::path& path);
  // A fresh empty database that lives as long as the store.
  static CoreResult<std::shared_ptr<SqliteStore>> open_in_memory();

  // Brings a file of an earlier layout to this one, in one transaction, after keeping a copy of
  // it at layout_copy_path (a copy that cannot be made leaves the file as it is and fails with
  // Storage). Once the move has succeeded the copies of older layouts go. A file at this layout
  // or a later one is left alone.
  CoreResult<void> migrate() override;
  CoreResult<void> reset_all_data() override;
  CoreResult<void> upsert_mailbox_account(const MailboxAccount& a) override;
  CoreResult<std::optional<MailboxAccount>> get_mailbox_account(const std::string& id) override;
  CoreResult<std::vector<MailboxAccount>> list_mailbox_accounts() override;
  CoreResult<void> delete_mailbox_account(const std::string& id) override;
  CoreResult<uint64_t> purge_mailbox_data(const std::string& mailbox_id) override;
  CoreResult<void> upsert_mail_rule(const MailRule& r) override;
  CoreResult<std::optional<MailRule>> get_mail_rule(const std::string& id) override;
  CoreResult<std::vector<MailRule>> list_mail_rules() override;
  CoreResult<void> delete_mail_rule(const std::string& id) override;
  CoreResult<void> insert_rule_candidate(const RuleCandidate& c) override;
  CoreResult<void> update_rule_candidate(const RuleCandidate& c) override;
  CoreResult<std::optional<RuleCandidate>> get_rule_candidate(const std::string& id) override;
  CoreResult<std::vector<RuleCandidate>> list_rule_candidates() override;
  CoreResult<uint64_t> expire_stale_rule_candidates(UtcTime cutoff) override;
  CoreResult<void> insert_rule_hit_event(const RuleHitEvent& h) override;
  CoreResult<std::vector<RuleHitEvent>> list_rule_hit_events() override;
  CoreResult<void> insert_mail_event(const MailEvent& e) override;
  CoreResult<void> update_mail_event(const MailEvent& e) override;
  CoreResult<std::optional<MailEvent>> find_mail_event_by_message(
      const std::string& mailbox_id, const std::string& message_uid,
      const std::optional<std::string>& message_id) override;
  CoreResult<std::optional<MailEvent>> get_mail_event(const std::string& id) override;
  CoreResult<std::vector<MailEvent>> list_mail_events() override;
  CoreResult<std::vector<MailEvent>> list_mail_events_without_bodies() override;
  // The heads as list_mail_events_without_bodies gives them, shared and never changed
  // (core/store/mail_heads.h). After a change to rows of mail_event or mail_event_body only the
  // events of those rows are read again, and the new list holds every other head as the list
  // before did; the whole list is read when nothing was read yet, after a change the store is
  // not told of row by row, or when more rows changed than are worth reading one by one. A row
  // that no longer reads back fails it as the listing fails, and the list before stays.
  CoreResult<std::shared_ptr<const MailHeads>> shared_mail_event_heads();

  // The questions asked in chat sessions (their user turns), by session id: of the one session
  // given, else of every session; a session without any is absent.
  CoreResult<std::map<std::string, uint32_t>> count_chat_questions(
      const std::optional<std::string>& session_id = std::nullopt);
  // The events of one mailbox that have no stored body (no row of mail_event_body) and no
  // preview, newest received first, as list_mail_events gives them. They are found in the
  // shared heads, which a start reads for the page anyway; only their own rows are read again,
  // whole, so that a store whose mail all shows a preview costs no query of its rows.
  CoreResult<std::vector<MailEvent>> list_mailbox_events_without_stored_body(
      const std::string& mailbox_id);
  // Whether taking the UIDVALIDITY a server announced for the account's INBOX needs the server's
  // Message-IDs (adopt_mailbox_numbering): the account knew another value, so the server has
  // numbered the mailbox anew, or it knows none and holds mail a renumbering retired, which may
  // be on the server still. False for a missing account.
  CoreResult<bool> mailbox_numbering_needs_ids(const std::string& mailbox_id,
                                               uint32_t uid_validity);
  // What adopting the server's numbering did to the stored mail of the account.
  struct MailboxNumbering {
    bool renumbered = false;  // the account knew another UIDVALIDITY
    uint64_t matched = 0;     // mail found on the server by its Message-ID, now under its UID
    uint64_t gone = 0;        // mail of the old numbering not found there (its UID retired)
  };
  // Takes the UIDVALIDITY a server announced for the account's INBOX, with every message INBOX
  // holds now (`server`, by UID, with its Message-ID; needed only when
  // mailbox_numbering_needs_ids says so), in one transaction. When the account knew no value and
  // holds no retired mail, only the value is kept. Otherwise the stored mail with a Message-ID
  // that the server holds takes that message's UID (so that its body and attachments can be
  // fetched again); on a renumbering, the other mail of the old numbering is retired
  // ("{uid}@{old validity}", RetiredMailUid), so that no UID of the new numbering names it. The
  // last seen UID becomes the lowest UID that stored mail holds now, so that the next search
  // takes every unknown message above it (the stored ones are passed over), and the messages
  // below it are counted as left on the server; with no stored mail on the server it is cleared,
  // and the next fetch starts over as a first sync. A missing account changes nothing.
  CoreResult<MailboxNumbering> adopt_mailbox_numbering(const std::string& mailbox_id,
                                                       uint32_t uid_validity,
                                                       const std::vector<ServerMessage>& server);
  // The events of the mailbox whose UID is one of `uids` (their heads, without bodies), in no
  // particular order.
  CoreResult<std::vector<MailEvent>> list_mailbox_events_by_uid(const std::string& mailbox_id,
                                                                const std::vector<uint32_t>& uids);
  CoreResult<std::vector<MailEvent>> search_mail_events(const std::string& query,
                                                        uint64_t limit) override;
  CoreResult<void> insert_reminder_task(const ReminderTask& t) override;
  CoreResult<void> update_reminder_task(const ReminderTask& t) override;
  CoreResult<void> delete_reminder_task(const std::string& id) override;
  CoreResult<std::optional<ReminderTask>> find_reminder_task(const std::string& event_id,
                                                             ReminderChannel channel) override;
  CoreResult<std::vector<ReminderTask>> list_reminder_tasks() override;
  CoreResult<std::vector<ReminderTask>> list_due_reminder_tasks(UtcTime now) override;
  CoreResult<void> insert_memory_candidate(const MemoryCandidate& c) override;
  CoreResult<void> update_memory_candidate(const MemoryCandidate& c) override;
  CoreResult<std::optional<MemoryCandidate>> get_memory_candidate(const std::string& id) override;
  CoreResult<std::vector<MemoryCandidate>> list_memory_candidates() override;
  CoreResult<void> insert_memory_item(const MemoryItem& m) override;
  CoreResult<void> update_memory_item(const MemoryItem& m) override;
  CoreResult<std::optional<MemoryItem>> get_memory_item(const std::string& id) override;
  CoreResult<void> delete_memory_item(const std::string& id) override;
  CoreResult<std::vector<MemoryItem>> list_memory_items() override;
  CoreResult<std::vector<MemoryItem>> retrieve_memory_items(const std::string& query,
                                                            uint64_t limit) override;
  CoreResult<std::vector<MemoryItem>> list_memory_items_filtered(
      const MemoryItemFilter& filter) override;
  CoreResult<void> touch_memory_item(const std::string& id, UtcTime at) override;
  CoreResult<uint64_t> expire_stale_memory_candidates(UtcTime cutoff) override;
  CoreResult<void> insert_harness_run(const HarnessRun& r) override;
  CoreResult<void> update_harness_run(const HarnessRun& r) override;
  CoreResult<std::optional<HarnessRun>> find_idempotent_harness_run(
      HarnessTaskType task_type, const std::string& input_hash) override;
  CoreResult<std::vector<HarnessRun>> list_harness_runs(
      std::optional<HarnessRunStatus> status) override;
  CoreResult<void> insert_audit_log(const AuditLog& a) override;
  CoreResult<std::vector<AuditLog>> list_audit_logs(uint64_t limit) override;
  CoreResult<std::vector<AuditLog>> list_audit_logs_for_target(
      const std::string& target_id) override;
  CoreResult<void> insert_notification_event(const NotificationEvent& n) override;
  CoreResult<void> update_notification_event(const NotificationEvent& n) override;
  CoreResult<std::optional<NotificationEvent>> get_notification_event(
      const std::string& id) override;
  CoreResult<std::vector<NotificationEvent>> list_notification_events() override;
  CoreResult<std::vector<NotificationEvent>> list_notification_events_for_event(
      const std::string& event_id) override;
  CoreResult<std::vector<NotificationEvent>> list_notification_events_since(UtcTime since) override;
  CoreResult<void> insert_thread_line(const ThreadLine& t) override;
  CoreResult<void> update_thread_line(const ThreadLine& t) override;
  CoreResult<std::optional<ThreadLine>> get_thread_line(const std::string& id) override;
  CoreResult<std::vector<ThreadLine>> list_thread_lines(
      std::optional<ThreadLineState> state) override;
  CoreResult<uint64_t> archive_all_thread_lines() override;
  CoreResult<void> insert_decision_item(const DecisionItem& d) override;
  CoreResult<void> update_decision_item(const DecisionItem& d) override;
  CoreResult<std::optional<DecisionItem>> get_decision_item(const std::string& id) override;
  CoreResult<std::vector<DecisionItem>> list_decision_items(
      std::optional<DecisionStatus> status) override;
  CoreResult<std::optional<DecisionItem>> latest_decision_item_for_event(
      const std::string& event_id) override;
  CoreResult<void> upsert_outgoing_message(const OutgoingMessage& m) override;
  CoreResult<std::optional<OutgoingMessage>> get_outgoing_message(const std::string& id) override;
  CoreResult<std::vector<OutgoingMessage>> list_outgoing_messages(
      std::optional<OutgoingStatus> status) override;
  CoreResult<void> delete_outgoing_message(const std::string& id) override;
  CoreResult<void> upsert_focus_project(const FocusProject& f) override;
  CoreResult<std::optional<FocusProject>> get_focus_project(const std::string& id) override;
  CoreResult<std::vector<FocusProject>> list_focus_projects(
      std::optional<FocusStatus> status) override;
  CoreResult<void> upsert_agent_wakeup(const AgentWakeup& w) override;
  CoreResult<std::optional<AgentWakeup>> get_agent_wakeup(const std::string& id) override;
  CoreResult<std::vector<AgentWakeup>> list_agent_wakeups(
      std::optional<WakeupStatus> status) override;
  CoreResult<std::vector<AgentWakeup>> list_due_agent_wakeups(UtcTime now, uint64_t limit) override;
  CoreResult<std::vector<AgentWakeup>> list_agent_wakeups_for_target(
      WakeupTargetKind target_kind, const std::string& target_id,
      std::optional<WakeupStatus> status) override;
  CoreResult<void> upsert_agent_ask(const AgentAsk& a) override;
  CoreResult<std::optional<AgentAsk>> get_agent_ask(const std::string& id) override;
  CoreResult<std::vector<AgentAsk>> list_agent_asks(std::optional<AskStatus> status) override;
  CoreResult<void> upsert_user_assignment(const UserAssignment& a) override;
  CoreResult<std::optional<UserAssignment>> get_user_assignment(const std::string& id) override;
  CoreResult<std::vector<UserAssignment>> list_user_assignments(
      std::optional<AssignmentStatus> status) override;
  CoreResult<void> insert_assignment_candidate(const AssignmentCandidate& c) override;
  CoreResult<void> update_assignment_candidate(const AssignmentCandidate& c) override;
  CoreResult<std::optional<AssignmentCandidate>> get_assignment_candidate(
      const std::string& id) override;
  CoreResult<std::vector<AssignmentCandidate>> list_assignment_candidates(
      std::optional<AssignmentCandidateStatus> status) override;
  CoreResult<void> save_chat_session(const ChatSession& s) override;
  CoreResult<std::optional<ChatSession>> latest_chat_session_with_status() override;
  CoreResult<std::vector<ChatSession>> list_chat_sessions(
      std::optional<ChatSessionStatus> status) override;
  CoreResult<void> append_chat_turn(const ChatTurn& t) override;
  CoreResult<void> update_chat_turn(const ChatTurn& t) override;
  CoreResult<std::vector<ChatTurn>> list_chat_turns(const std::string& session_id) override;
  CoreResult<int64_t> get_sync_pull_cursor(const std::string& kind) override;
  CoreResult<void> upsert_sync_state(const std::string& kind, int64_t pull_cursor_ms,
                                     std::optional<int64_t> last_push_ms,
                                     UtcTime updated_at) override;
  CoreResult<std::vector<SyncCursorRow>> list_sync_states() override;
  CoreResult<void> upsert_cloud_held_change(const CloudHeldChange& c) override;
  CoreResult<std::vector<CloudHeldChange>> list_cloud_held_changes() override;
  CoreResult<uint64_t> count_cloud_held_changes(CloudHeldStatus status) override;
  CoreResult<std::optional<MailboxAccount>> modify_mailbox_account(
      const std::string& id, const RecordChange<MailboxAccount>& change) override;
  CoreResult<std::optional<MailRule>> modify_mail_rule(
      const std::string& id, const RecordChange<MailRule>& change) override;
  CoreResult<std::optional<CloudHeldChange>> modify_cloud_held_change(
      const std::string& id, const RecordChange<CloudHeldChange>& change) override;
  CoreResult<std::optional<ReminderTask>> modify_reminder_task(
      const std::string& id, const RecordChange<ReminderTask>& change) override;
  CoreResult<std::optional<RuleCandidate>> modify_rule_candidate(
      const std::string& id, const RecordChange<RuleCandidate>& change) override;
  CoreResult<std::optional<MailEvent>> modify_mail_event(
      const std::string& id, const RecordChange<MailEvent>& change) override;
  CoreResult<std::optional<MemoryCandidate>> modify_memory_candidate(
      const std::string& id, const RecordChange<MemoryCandidate>& change) override;
  CoreResult<std::optional<MemoryItem>> modify_memory_item(
      const std::string& id, const RecordChange<MemoryItem>& change) override;
  CoreResult<std::optional<OutgoingMessage>> modify_outgoing_message(
      const std::string& id, const RecordChange<OutgoingMessage>& change) override;
  CoreResult<std::optional<AssignmentCandidate>> modify_assignment_candidate(
      const std::string& id, const RecordChange<AssignmentCandidate>& change) override;
  CoreResult<std::optional<AgentWakeup>> modify_agent_wakeup(
      const std::string& id, const RecordChange<AgentWakeup>& change) override;
  CoreResult<std::optional<AgentAsk>> modify_agent_ask(
      const std::string& id, const RecordChange<AgentAsk>& change) override;
  CoreResult<std::optional<UserAssignment>> modify_user_assignment(
      const std::string& id, const RecordChange<UserAssignment>& change) override;
  CoreResult<std::optional<NotificationEvent>> modify_notification_event(
      const std::string& id, const RecordChange<NotificationEvent>& change) override;
  CoreResult<std::optional<ChatTurn>> modify_chat_turn(
      const std::string& id, const RecordChange<ChatTurn>& change) override;
  CoreResult<bool> insert_agent_wakeup_unless_pending(const AgentWakeup& w) override;
  CoreResult<ReminderTask> place_reminder_task(
      const ReminderTask& next,
      const std::function<bool(const ReminderTask& stored)>& replaces) override;
  CoreResult<void> append_next_chat_turn(ChatTurn& t) override;

  // Stores a newly ingested mail in one transaction: the event, its audit rows and its rule hits
  // in the order given, and, when `progress_uid` is given, the account's last seen UID raised to
  // it (never lowered; an account deleted meanwhile stays deleted). The audit rows are cleaned
  // as insert_audit_log cleans them. Any failure stores nothing of it and is returned as it is.
  CoreResult<void> store_ingested_mail(const MailEvent& event,
                                       const std::vector<AuditLog>& audit_rows,
                                       const std::vector<RuleHitEvent>& hits,
                                       const std::optional<std::string>& progress_uid);

  // Writes the full-text rows of the events stored since they were last written: new events wait
  // in a list and are indexed together (a commit that writes to the full-text table costs several
  // times the rows it adds). Searches call it first, and each sync pass at its end, so a search
  // always sees every stored event. Storage errors are returned; the list then stays as it was.
  CoreResult<void> catch_up_search_index();

  // The secrets every error and detail text is cleaned of before an audit row, a harness run, a
  // reminder or an outgoing message is written; the service fills it as it learns them. Never
  // null.
  const std::shared_ptr<SecretRegistry>& secrets() const { return secrets_; }

  // Rebuilds the database file (VACUUM), so nothing deleted or replaced stays in its free
  // pages; a Storage error when SQLite refuses (a busy or full disk).
  CoreResult<void> vacuum();

  // For tests: runs fn with the locked connection (to inject failures or inspect the file).
  CoreResult<void> with_connection_for_testing(
      const std::function<CoreResult<void>(const sqlite::Database&)>& fn);

  explicit SqliteStore(sqlite::Database db);

 private:
  CoreResult<ConnectionLock> lock_connection() { return conn_.lock(); }

  // Under the connection's lock: inserts a new event, and writes the full-text rows of the events
  // waiting for them once kPendingFtsBatch inserts have passed since they were last written.
  CoreResult<void> write_new_mail_event(const sqlite::Database& db, const MailEvent& e);
  // Under the connection's lock: writes the full-text rows of every event waiting for them.
  CoreResult<void> write_waiting_fts_rows(const sqlite::Database& db);
  // Under the connection's lock: every event's head.
  CoreResult<std::vector<MailEvent>> list_heads_held(const sqlite::Database& db);
  // Under the connection's lock: the shared heads read whole, or brought up to date with the
  // rows that changed since they were read.
  CoreResult<void> read_all_heads_held(const sqlite::Database& db);
  CoreResult<void> update_heads_held(const sqlite::Database& db);
  // SQLite's update hook: notes the changed rows of the mail tables.
  static void note_mail_change(void* store, int op, const char* database, const char* table,
                               long long rowid);
  // The shared heads are read whole next time; no row is noted until then.
  void read_heads_whole() {
    heads_whole_ = true;
    changed_event_rows_.clear();
    changed_body_rows_.clear();
  }

  SqliteConnection conn_;
  // Events inserted since the waiting full-text rows were last written, used only under the
  // connection's lock. It only decides when a run of inserts writes them: which events wait is
  // read from the tables, so a count left high by a rolled-back insert writes a batch early.
  int64_t inserts_since_fts_rows_ = 0;
  std::shared_ptr<SecretRegistry> secrets_ = std::make_shared<SecretRegistry>();
  // The shared heads, and what changed in the mail tables since they were read, used only under
  // the connection's lock: the rowids of the rows of mail_event and mail_event_body the update
  // hook reported (rolled back or not: a row read again unchanged is only read for nothing), or
  // that the heads are read whole (after a change SQLite makes without calling the hook, such as
  // a whole-table delete, a VACUUM that may renumber the rows or a test's own statements).
  std::shared_ptr<const MailHeads> heads_;
  bool heads_whole_ = true;
  std::unordered_set<int64_t> changed_event_rows_;
  std::unordered_set<int64_t> changed_body_rows_;
  // The heads of heads_ by rowid, and the body rows whose text a head without preview holds
  // (body rowid to event rowid): a deleted body row names no event any more.
  std::unordered_map<int64_t, const StoredHead*> head_at_rowid_;
  std::unordered_map<int64_t, int64_t> text_bodies_;
};

}  // namespace tandrel

#include "core/store/schema.h"

namespace tandrel::store_schema {

// Every table but cloud_sync_state keeps the whole record in `payload`; the other columns are
// copies for filtering and ordering. Enum columns hold the quoted JSON text of the value, so the
// partial-index conditions below compare with '"pending"' and the like.
const char* const kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS mailbox_account (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  status TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS mail_rule (
  id TEXT PRIMARY KEY,
  rule_type TEXT NOT NULL,
  priority INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  payload TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS rule_candidate (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL,
  reviewed_at TEXT
);

CREATE TABLE IF NOT EXISTS rule_hit_event (
  id TEXT PRIMARY KEY,
  rule_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  hit_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rule_hit_event_rule_time ON rule_hit_event(rule_id, hit_at DESC);

CREATE TABLE IF NOT EXISTS mail_event (
  id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  message_uid TEXT NOT NULL,
  message_id TEXT,
  decision TEXT NOT NULL,
  received_at TEXT NOT NULL,
  processed_at TEXT,
  payload TEXT NOT NULL,
  UNIQUE(mailbox_id, message_uid)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_mail_event_message_id
  ON mail_event(mailbox_id, message_id) WHERE message_id IS NOT NULL;

-- The full-text row of an event has the event's rowid, so each trigger finds it by key. An
-- update that leaves the four texts as they were leaves the row alone.
CREATE VIRTUAL TABLE IF NOT EXISTS mail_event_fts USING fts5(
  subject,
  sender,
  body_preview,
  ai_summary,
  tokenize = 'trigram'
);

-- A new event has no full-text row yet. A commit that writes to the full-text table costs
-- several times the rows it adds, so the store writes the rows of the new events together: at
-- the end of each sync pass, before every search, and during a long run of writes once a few
-- thousand wait. New events take rowids above every indexed one, so the events still waiting
-- are those above the full-text table's highest rowid. A waiting event is indexed with its
-- texts as they are then, so its updates leave the full-text table alone.
CREATE TRIGGER IF NOT EXISTS mail_event_fts_au AFTER UPDATE OF payload ON mail_event
WHEN (json_extract(old.payload, '$.subject') IS NOT json_extract(new.payload, '$.subject')
  OR json_extract(old.payload, '$.sender') IS NOT json_extract(new.payload, '$.sender')
  OR json_extract(old.payload, '$.body_preview') IS NOT json_extract(new.payload, '$.body_preview')
  OR json_extract(old.payload, '$.ai_summary') IS NOT json_extract(new.payload, '$.ai_summary'))
  AND EXISTS (SELECT 1 FROM mail_event_fts WHERE rowid = old.rowid)
BEGIN
  DELETE FROM mail_event_fts WHERE rowid = old.rowid;
  INSERT INTO mail_event_fts(rowid, subject, sender, body_preview, ai_summary) VALUES (
    new.rowid,
    coalesce(json_extract(new.payload, '$.subject'), ''),
    coalesce(json_extract(new.payload, '$.sender'), ''),
    coalesce(json_extract(new.payload, '$.body_preview'), ''),
    coalesce(json_extract(new.payload, '$.ai_summary'), ''));
END;

CREATE TRIGGER IF NOT EXISTS mail_event_fts_ad AFTER DELETE ON mail_event BEGIN
  DELETE FROM mail_event_fts WHERE rowid = old.rowid;
END;

-- The bodies of an event (body_text, body_images, body_html), apart from the rest of its record
-- so that a listing of the mail reads none of their bytes: an event's payload holds the record
-- less these three, and its bodies, when it has any, are the payload of its row here. They go
-- with the event.
CREATE TABLE IF NOT EXISTS mail_event_body (
  event_id TEXT PRIMARY KEY,
  payload TEXT NOT NULL
);

CREATE TRIGGER IF NOT EXISTS mail_event_body_ad AFTER DELETE ON mail_event BEGIN
  DELETE FROM mail_event_body WHERE event_id = old.id;
END;

CREATE TABLE IF NOT EXISTS reminder_task (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  channel TEXT NOT NULL,
  status TEXT NOT NULL,
  scheduled_at TEXT NOT NULL,
  payload TEXT NOT NULL,
  notice TEXT NOT NULL DEFAULT '"mail"',
  UNIQUE(event_id, channel, notice)
);

CREATE TABLE IF NOT EXISTS memory_candidate (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  status TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS memory_item (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  payload TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS harness_run (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  task_type TEXT NOT NULL,
  status TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  payload TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_harness_idempotency ON harness_run(task_type, input_hash, status);

CREATE TABLE IF NOT EXISTS audit_log (
  id TEXT PRIMARY KEY,
  action TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_created_at ON audit_log(created_at DESC);

CREATE TABLE IF NOT EXISTS notification_event (
  id TEXT PRIMARY KEY,
  reminder_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  channel TEXT NOT NULL,
  shown_at TEXT NOT NULL,
  responded_at TEXT,
  user_action TEXT,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_notify_event ON notification_event(event_id);
CREATE INDEX IF NOT EXISTS idx_notify_shown ON notification_event(shown_at DESC);
CREATE INDEX IF NOT EXISTS idx_notify_responded ON notification_event(responded_at);

CREATE TABLE IF NOT EXISTS thread_line (
  id TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  source_run_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_thread_line_state ON thread_line(state, updated_at DESC);

CREATE TABLE IF NOT EXISTS decision_item (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_decision_item_status ON decision_item(status, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_decision_item_event ON decision_item(event_id);

CREATE TABLE IF NOT EXISTS outgoing_message (
  id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outgoing_status_updated
  ON outgoing_message(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_outgoing_mailbox ON outgoing_message(mailbox_id);

CREATE TABLE IF NOT EXISTS focus_project (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  priority TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_focus_status_priority
  ON focus_project(status, priority, updated_at DESC);

CREATE TABLE IF NOT EXISTS agent_wakeup (
  id TEXT PRIMARY KEY,
  target_kind TEXT NOT NULL,
  target_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  wake_at TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wakeup_pending_wake
  ON agent_wakeup(status, wake_at) WHERE status = '"pending"';
CREATE INDEX IF NOT EXISTS idx_wakeup_target ON agent_wakeup(target_kind, target_id, status);

CREATE TABLE IF NOT EXISTS agent_ask (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  urgency TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  expires_at TEXT,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ask_pending
  ON agent_ask(status, urgency, created_at DESC) WHERE status IN ('"pending"', '"bubble_shown"');
CREATE INDEX IF NOT EXISTS idx_ask_kind_created ON agent_ask(kind, created_at DESC);

CREATE TABLE IF NOT EXISTS user_assignment (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  priority TEXT NOT NULL,
  linked_focus_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_assignment_active
  ON user_assignment(status, priority, updated_at DESC)
  WHERE status IN ('"active"', '"triggered"', '"awaiting_user_response"');
CREATE INDEX IF NOT EXISTS idx_assignment_focus ON user_assignment(linked_focus_id);

CREATE TABLE IF NOT EXISTS assignment_candidate (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  reviewed_at TEXT,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_assignment_candidate_status
  ON assignment_candidate(status, created_at DESC);

CREATE TABLE IF NOT EXISTS chat_session (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  started_at TEXT NOT NULL,
  last_activity_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_session_active
  ON chat_session(status, last_activity_at DESC) WHERE status = '"active"';

CREATE TABLE IF NOT EXISTS chat_turn (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  created_at TEXT NOT NULL,
  payload TEXT NOT NULL,
  UNIQUE(session_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_chat_turn_session_seq ON chat_turn(session_id, seq);

CREATE TABLE IF NOT EXISTS cloud_sync_state (
  kind TEXT PRIMARY KEY,
  pull_cursor_ms INTEGER NOT NULL DEFAULT 0,
  last_push_ms INTEGER,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS cloud_held_change (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  held_at TEXT NOT NULL,
  payload TEXT NOT NULL
);
)sql";

// The repairs pass over a payload that is not JSON, as every statement that reads payloads
// while a file is migrated does: such a row reads back as it did (not at all), and it does not
// keep the file from opening.

// An account stored before the key existed keeps its mail bodies: the old behaviour.
const char* const kRepairBodyCachePolicy = R"sql(
UPDATE mailbox_account
   SET payload = json_set(payload, '$.body_cache_policy', 'store_full')
 WHERE CASE WHEN json_valid(payload) THEN json_type(payload, '$.body_cache_policy') IS NULL
       ELSE 0 END;
)sql";

const char* const kRepairAiTierFields = R"sql(
UPDATE mail_event
   SET payload = json_set(payload,
                          '$.ai_tier_used', NULL,
                          '$.ai_model_used', NULL,
                          '$.ai_degraded_from_tier', NULL,
                          '$.ai_degrade_reason', NULL)
 WHERE CASE WHEN json_valid(payload) THEN json_type(payload, '$.ai_tier_used') IS NULL
       ELSE 0 END;
)sql";

// The reminders as files kept them while an event had one reminder per channel: the table goes
// aside before the script, which makes it anew with the notice column and its wider unique key,
// and its rows come back after it, each the mail's own reminder, so that the mail's other notices
// can stand beside them.
const char* const kSetRemindersAside = R"sql(
ALTER TABLE reminder_task RENAME TO reminder_task_before_notice;
)sql";

const char* const kBringRemindersBack = R"sql(
INSERT INTO reminder_task (id, event_id, channel, status, scheduled_at, payload)
SELECT id, event_id, channel, status, scheduled_at, payload FROM reminder_task_before_notice;
DROP TABLE reminder_task_before_notice;
)sql";

const char* const kRemindersWithoutNotice =
    "SELECT count(*) FROM sqlite_master WHERE name = 'reminder_task' AND NOT EXISTS "
    "(SELECT 1 FROM pragma_table_info('reminder_task') WHERE name = 'notice')";

// Mail a renumbering retired ("{uid}@{old validity}") may still be on the server under a UID of
// the numbering the account knows now: its account forgets that numbering, and the next sync,
// which then learns it anew, matches the retired mail by Message-ID.
const char* const kRecheckRetiredMail = R"sql(
UPDATE mailbox_account
   SET payload = json_remove(payload, '$.uid_validity')
 WHERE CASE WHEN json_valid(payload) THEN json_type(payload, '$.uid_validity') IS NOT NULL
       ELSE 0 END
   AND EXISTS (SELECT 1 FROM mail_event
                WHERE mail_event.mailbox_id = mailbox_account.id
                  AND mail_event.message_uid GLOB '*@*');
)sql";

// The full-text table as files kept it before its rows took the events' rowids: its rows were
// found by an unindexed event_id column, a scan of the whole table per lookup.
const char* const kDropEventIdFts = R"sql(
DROP TABLE IF EXISTS mail_event_fts;
)sql";

// The triggers as an older layout wrote them (they indexed each event in its own commit).
const char* const kDropFtsTriggers = R"sql(
DROP TRIGGER IF EXISTS mail_event_fts_ai;
DROP TRIGGER IF EXISTS mail_event_fts_au;
DROP TRIGGER IF EXISTS mail_event_fts_ad;
)sql";

// The bodies of events stored when a payload held them move to their own rows, once: a row for
// each event with a body, then the three members out of every payload. A member of the wrong
// kind moves with the others and fails to read as it did.
const char* const kMoveBodiesApart = R"sql(
INSERT OR REPLACE INTO mail_event_body (event_id, payload)
SELECT id, json_object(
         'body_text', json(coalesce(payload -> '$.body_text', 'null')),
         'body_images', json(coalesce(payload -> '$.body_images', '[]')),
         'body_html', json(coalesce(payload -> '$.body_html', 'null')))
  FROM mail_event
 WHERE CASE WHEN json_valid(payload) THEN
         json_type(payload, '$.body_text') <> 'null'
         OR json_type(payload, '$.body_html') <> 'null'
         OR json_type(payload, '$.body_images') NOT IN ('null', 'array')
         OR json_array_length(payload, '$.body_images') > 0
       ELSE 0 END;
UPDATE mail_event
   SET payload = json_remove(payload, '$.body_text', '$.body_images', '$.body_html')
 WHERE CASE WHEN json_valid(payload) THEN
         json_type(payload, '$.body_text') IS NOT NULL
         OR json_type(payload, '$.body_images') IS NOT NULL
         OR json_type(payload, '$.body_html') IS NOT NULL
       ELSE 0 END;
)sql";

// Every event without its full-text row: those a file of an earlier layout listed as waiting,
// and any whose row went missing.
const char* const kRepairFtsBackfill = R"sql(
INSERT INTO mail_event_fts(rowid, subject, sender, body_preview, ai_summary)
SELECT rowid,
       coalesce(json_extract(payload, '$.subject'), ''),
       coalesce(json_extract(payload, '$.sender'), ''),
       coalesce(json_extract(payload, '$.body_preview'), ''),
       coalesce(json_extract(payload, '$.ai_summary'), '')
  FROM (SELECT rowid, CASE WHEN json_valid(payload) THEN payload ELSE '{}' END AS payload
          FROM mail_event
         WHERE rowid NOT IN (SELECT rowid FROM mail_event_fts));
)sql";

// What earlier layouts kept that this one has no use for: the list of events waiting for their
// full-text rows (the backfill above has written them) and the index of the mail by received
// time (the listings read the mail in storage order and sort it themselves).
const char* const kDropRetiredObjects = R"sql(
DROP TABLE IF EXISTS mail_event_fts_pending;
DROP INDEX IF EXISTS idx_mail_event_received;
)sql";

// Each one statement whose text ends where SQLite's does, so the connection keeps it prepared.
const char* const kHighestRowids =
    "SELECT (SELECT max(rowid) FROM mail_event), (SELECT max(rowid) FROM mail_event_fts)";

const char* const kWriteNewFtsRows =
    "INSERT INTO mail_event_fts(rowid, subject, sender, body_preview, ai_summary) "
    "SELECT rowid, coalesce(json_extract(payload, '$.subject'), ''), "
    "coalesce(json_extract(payload, '$.sender'), ''), "
    "coalesce(json_extract(payload, '$.body_preview'), ''), "
    "coalesce(json_extract(payload, '$.ai_summary'), '') "
    "FROM mail_event WHERE rowid > ?1";

const char* const kResetSql = R"sql(
DELETE FROM mail_event_fts;
DELETE FROM cloud_held_change;
DELETE FROM outgoing_message;
DELETE FROM chat_turn;
DELETE FROM chat_session;
DELETE FROM user_assignment;
DELETE FROM assignment_candidate;
DELETE FROM agent_ask;
DELETE FROM agent_wakeup;
DELETE FROM focus_project;
DELETE FROM notification_event;
DELETE FROM decision_item;
DELETE FROM thread_line;
DELETE FROM audit_log;
DELETE FROM harness_run;
DELETE FROM rule_hit_event;
DELETE FROM rule_candidate;
DELETE FROM memory_item;
DELETE FROM memory_candidate;
DELETE FROM reminder_task;
DELETE FROM mail_event_body;
DELETE FROM mail_event;
DELETE FROM mail_rule;
DELETE FROM mailbox_account;
)sql";

}  // namespace tandrel::store_schema

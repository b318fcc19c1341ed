// The database layout: one script, every object created IF NOT EXISTS, and the repairs of older
// files. The store runs them, in one transaction, when a file's user_version is below
// kSchemaVersion, and then sets it; a file at the current version runs none of them.
#pragma once

namespace tandrel::store_schema {

// The layout's version, kept in PRAGMA user_version. Files made before it was kept have 0.
inline constexpr int kSchemaVersion = 6;

// 24 tables (the mail's bodies in one of their own), the mail full-text table, three triggers
// (two of the full-text table, one that deletes an event's bodies with it), 22 indexes.
extern const char* const kSchemaSql;

// Run before the script on every file it migrates: the triggers of the full-text table, so that
// the script writes them as this layout has them.
extern const char* const kDropFtsTriggers;
// Run before the script when the file holds the full-text table keyed by an event_id column:
// removes it, so that the script creates it anew and the backfill refills it.
extern const char* const kDropEventIdFts;

// When the file has a reminder_task without the notice column (kRemindersWithoutNotice counts
// 1): run before the script, the table set aside; run after it, its rows moved into the table the
// script made, each as the mail's own reminder, and the old table dropped.
extern const char* const kRemindersWithoutNotice;
extern const char* const kSetRemindersAside;
extern const char* const kBringRemindersBack;

// Idempotent repairs of older payloads, run after the script in this order.
extern const char* const kRepairBodyCachePolicy;
extern const char* const kRepairAiTierFields;
// An account whose mail a renumbering retired forgets its UIDVALIDITY, so that its next sync
// looks for that mail on the server again (adopt_mailbox_numbering).
extern const char* const kRecheckRetiredMail;
extern const char* const kRepairFtsBackfill;
// Moves the bodies an event's payload holds (body_text, body_images, body_html) to its row of
// mail_event_body.
extern const char* const kMoveBodiesApart;
// Run after the repairs: removes what earlier layouts kept and this one has no use for (the
// list of events waiting for their full-text rows, the mail's received-time index).
extern const char* const kDropRetiredObjects;

// The highest rowid of mail_event and of mail_event_fts (NULL for an empty table): the events
// above the second are those waiting for their full-text rows.
extern const char* const kHighestRowids;
// Writes the full-text rows of the events whose rowid is above ?1.
extern const char* const kWriteNewFtsRows;

// Empties every table but cloud_sync_state, in a fixed order.
extern const char* const kResetSql;

}  // namespace tandrel::store_schema

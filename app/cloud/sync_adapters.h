// The four sync kind adapters: which local rules, reminders, memory items and mail events go to
// the cloud, and how a pulled object of the kind is merged into the local records.
//
// The merge rule of every kind: the later `updated_at_ms` wins, a tie keeps the local record,
// and a tombstone (`deleted_at_ms`) deletes only a local record older than the deletion, never
// creating or updating anything. Re-applying an object already merged changes nothing.
#pragma once

#include <vector>

#include "app/cloud/sync_engine.h"

namespace tandrel {

// Every rule (priority, then update time, descending) through rule_to_wire.
SyncResult<std::vector<JsonValue>> collect_local_rules(Store& store);
// Every reminder (scheduled time descending) through reminder_to_wire; a reminder of mail that a
// rule now protects or blocks, or whose stored decision is protected or ignored, goes up with its
// title and body as the SHA-256 hex of their text, as the mail summaries carry such mail. A
// notice about several mails goes up with its body written again from the mails it names that
// are not protected or blocked now, and hashed as above when none is left.
SyncResult<std::vector<JsonValue>> collect_local_reminders(Store& store);
// Every memory item (update time descending) through memory_to_wire, except private and
// sensitive ones: those stay on this machine.
SyncResult<std::vector<JsonValue>> collect_local_memory(Store& store);
// Summaries of the protected and important mail events (received time descending):
// {event_id, importance ("protected" or "high"), mailbox, occurred_at_ms, sender_hash,
// subject_hash, updated_at_ms}, sender and subject as the SHA-256 hex of their stored text.
SyncResult<std::vector<JsonValue>> collect_mail_events(Store& store);

// Whether a pulled change that needs the user's approval waits for it (while pulling) or has it
// (the user approved the held change).
enum class CloudMerge { HoldForApproval, Approved };

// A pulled rule: a newer one replaces or creates the rule with its `rule_id` from its payload,
// which must be a whole rule whose own `id` is that `rule_id`. The stored rule is judged and
// replaced (or deleted) in one hold of the store, so a toggle made meanwhile is never undone.
// A change that weakens an enabled protect or ignore rule (deletes or disables it, makes it a
// weaker kind of rule, or changes what it matches), and one that hands more mail to the model (a
// new allowing rule with action ai_judge or create_task, such a rule switched on or made of
// another, or one whose match changed), is held for the user instead, unless approved. Decode "rule
// wire missing rule_id", "rule wire missing payload", the reader's text, or "rule wire payload id
// `{}` does not match rule_id `{}`"; hold_cloud_change's errors; Storage on a store failure.
SyncResult<void> apply_remote_rule(Store& store, const JsonValue& object,
                                   CloudMerge merge = CloudMerge::HoldForApproval);
// A pulled memory item: a newer one creates the item (normal sensitivity, source run
// "cloud-sync", confidence 1, approved) or replaces its kind, texts, scope, status, due and
// update times, judged against the stored item in one hold. A new item, and a change of an
// item's kind, title, summary or scope or one that makes it active again, would reach the
// model's inputs as approved: it is held for the user instead, unless approved. A deletion, and
// a change of only the status (to done or archived) or due time, applies at once. Decode
// "memory wire missing memory_id" or the enum reader's text; hold_cloud_change's errors.
SyncResult<void> apply_remote_memory(Store& store, const JsonValue& object,
                                     CloudMerge merge = CloudMerge::HoldForApproval);
// A pulled reminder: updates or deletes the local reminder whose sync id it carries, judged
// against the reminder as stored in one hold of the store; one that exists only in the cloud is
// never created. A reminder of protected or blocked mail keeps its own title and body (the cloud
// holds only their hashes). Decode "reminder wire missing reminder_id" or the status reader's
// text. Reads every local reminder's sync id for this one object: a cycle matches through the
// reminder adapter's merge, which reads them once.
SyncResult<void> apply_remote_reminder(Store& store, const JsonValue& object);

// The adapters, each without state.
const SyncKindAdapter& rule_sync_adapter();
const SyncKindAdapter& reminder_sync_adapter();
const SyncKindAdapter& memory_sync_adapter();
// Pushes mail event summaries; pulled objects are counted and change nothing.
const SyncKindAdapter& mail_event_sync_adapter();
// The adapter of one of kAdapterSyncKinds.
const SyncKindAdapter& sync_adapter_for(SyncKind kind);

}  // namespace tandrel

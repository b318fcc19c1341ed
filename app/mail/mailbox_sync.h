// The mailbox sync driver: brings the new mail of one account into the store through the mail
// intake (app/mail/mail_intake.h), keeps the account's status and last seen UID, and reports each
// stage. The entry points (by id, since a day, all accounts, the watched accounts, manual scan,
// start-up refetch) are on MailService (app/mail/mail_service.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/ai/ai_runtime.h"
#include "app/error.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

struct ServiceContext;

// What a sync works with, lent by the mail feature's service for one call: the shared context,
// the AI runtime (whether the AI is on), the ports through which the intake reaches the other
// features, and the holds that keep two syncs of one account apart.
struct MailSyncParts {
  const ServiceContext& context;
  const AiRuntimeView& ai_runtime;
  const MailService::Ports& ports;
  MailboxHolds& holds;
};

// Syncs one account, optionally since a day. Reports "queued" first; while another sync of the
// account runs it waits for that one to end, and then works on the account as stored at that
// moment (NotFound "mailbox {id}" when it was deleted meanwhile). Reports "completed" or "failed"
// last, and then tells the end of its intake (with the failure's text) to `sinks.mail_changed`.
// Missing configuration and IMAP failures are results with ok false (and an audit note); a
// message the pipeline refuses is skipped with an audit note. Each mail is stored as it comes in,
// with the last seen UID it moves (SyncCursor in the source), so a sync cut short keeps every mail
// it finished: a failure after some came in says so ("；本次已保存 {} 封新邮件…" in its sentence)
// and counts them. Past the session's time limit (kImapSessionTimeLimit) the exchange with the
// server fails with a text ending in imap::kDeadlinePassed; when the session took in mail before
// that, the sync ends as one that had no time for its next pass does: ok, with "，其余 {} 封下次
// 同步接着收" after its message. On a mailbox the server numbered anew (another UIDVALIDITY) the
// stored mail first takes the UIDs the server now gives its Message-IDs
// (SqliteStore::adopt_mailbox_numbering), and the unknown mail above it comes in as new. Only
// store and audit failures are errors, and they end the sync at once without a last report or
// the end of its intake. A sync that succeeded delivers the reminders of its new mail before its
// "completed".
//
// The run also tells how many of the new mails went through the AI triage while they were
// brought in (a mail whose later decision extraction failed is not counted: it is back in the
// queue of the AI batch), which the scans report.
struct MailboxSyncRun {
  MailboxSyncDto result;
  uint64_t ai_processed = 0;
};
AppResult<MailboxSyncRun> sync_mailbox_account(const MailSyncParts& parts,
                                               const MailboxAccount& account,
                                               std::optional<std::chrono::year_month_day> day,
                                               const SyncSinks& sinks);

// Who delivers the reminders that the new mail of several mailboxes made: the sync, once after
// the last mailbox (a command: what the user sees after it is delivered), or its caller (the
// background tick, which delivers once per tick after all its work). The syncs of every watched
// account are MailService::sync_watched_mailboxes.
enum class SyncDispatch { AtEnd, ByCaller };

}  // namespace tandrel

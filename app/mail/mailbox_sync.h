// The mailbox sync driver: brings the new mail of one account into the store through the mail
// intake (app/mail/mail_intake.h), keeps the account's status and last seen UID, and reports each
// stage. The Service entry points (by id, since a day, all accounts, manual scan, start-up
// refetch) are in app/service.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/error.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

class Service;

// Syncs one account, optionally since a day. Reports "queued" first; while another sync of the
// account runs it waits for that one to end, and then works on the account as stored at that
// moment (NotFound "mailbox {id}" when it was deleted meanwhile). Reports "completed" or "failed"
// last. Missing configuration and IMAP failures are results with ok false (and an audit note); a
// message the pipeline refuses is skipped with an audit note. Past the session's time limit
// (kImapSessionTimeLimit) the exchange with the server fails with a text ending in
// imap::kDeadlinePassed, like any other IMAP failure. Only store and audit failures are errors,
// and they end the sync at once without a last report. A sync that succeeded delivers the
// reminders of its new mail before its "completed".
//
// The run also tells how many of the new mails went through the AI triage while they were
// brought in (a mail whose later decision extraction failed is not counted: it is back in the
// queue of the AI batch), which the scans report.
struct MailboxSyncRun {
  MailboxSyncDto result;
  uint64_t ai_processed = 0;
};
AppResult<MailboxSyncRun> sync_mailbox_account(Service& service, const MailboxAccount& account,
                                               std::optional<std::chrono::year_month_day> day,
                                               const SyncProgressSink& sink);

// Who delivers the reminders that the new mail of several mailboxes made: the sync, once after
// the last mailbox (a command: what the user sees after it is delivered), or its caller (the
// background tick, which delivers once per tick after all its work).
enum class SyncDispatch { AtEnd, ByCaller };

// Syncs every account that is not paused, one after the other; an account deleted while its sync
// waited is passed over. With SyncDispatch::AtEnd the reminders are delivered once after the
// last account when any sync succeeded (a failed delivery is noted "通知投递失败").
AppResult<std::vector<MailboxSyncRun>> sync_watched_mailboxes(Service& service,
                                                              const SyncProgressSink& sink,
                                                              SyncDispatch dispatch);

}  // namespace tandrel

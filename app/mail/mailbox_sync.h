// The mailbox sync driver: brings the new mail of one account into the store through the mail
// pipeline, keeps the account's status and last seen UID, and reports each stage. The Service
// entry points (by id, since a day, all accounts, manual scan, start-up refetch) are in
// app/service.h.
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
// and they end the sync at once without a last report.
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

// Syncs every account that is not paused, one after the other; an account deleted while its sync
// waited is passed over.
AppResult<std::vector<MailboxSyncRun>> sync_watched_mailboxes(Service& service,
                                                              const SyncProgressSink& sink);

}  // namespace tandrel

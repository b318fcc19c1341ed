// The mailbox sync driver: brings the new mail of one account into the store through the mail
// pipeline, keeps the account's status and last seen UID, and reports each stage. The Service
// entry points (by id, since a day, all accounts, manual scan, start-up refetch) are in
// app/service.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

class Service;

// A UID as stored: decimal digits with an optional leading "+" that fit in 32 bits; none for any
// other text.
std::optional<uint32_t> parse_mail_uid(std::string_view text);

// How long one sync pass may spend with the IMAP server, counted on the process clock from the
// moment it starts connecting; each read also has its own 60 s limit. A server that answers a byte
// at a time would otherwise hold the pass, and the background work behind it, for ever.
inline constexpr std::chrono::seconds kSyncPassDeadline{300};

// One account's sync as the scans count it: the result the page gets, and how many of the new
// mails went through the AI triage while they were brought in (a mail whose later decision
// extraction failed is not counted: it is back in the queue of the AI batch).
struct MailboxSyncRun {
  MailboxSyncDto result;
  uint64_t ai_processed = 0;
};

// Syncs one account (taken over by the call), optionally since a day. Reports "queued" first and
// "completed" or "failed" last. Missing configuration and IMAP failures are results with ok
// false (and an audit note); a message the pipeline refuses is skipped with an audit note. Past
// kSyncPassDeadline the exchange with the server fails with a text ending in
// imap::kDeadlinePassed, like any other IMAP failure. Only store and audit failures are errors,
// and they end the sync at once without a last report.
AppResult<MailboxSyncRun> sync_mailbox_account(Service& service, MailboxAccount account,
                                               std::optional<std::chrono::year_month_day> day,
                                               const SyncProgressSink& sink);

// Every account that is not paused, in list order, each as sync_mailbox_account does it; the
// first error ends the pass. Service::sync_all_mailboxes gives the results alone; the manual
// scan and the background tick also count the mail the syncs sent through the AI.
AppResult<std::vector<MailboxSyncRun>> sync_watched_mailboxes(Service& service,
                                                              const SyncProgressSink& sink);

}  // namespace tandrel

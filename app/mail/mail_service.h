// The mail feature's service: the mailbox accounts, the outgoing drafts and their sending over
// SMTP, the AI reply drafting, the mailbox syncs (one account, one since a day, all of them, the
// manual scan) with the intake of the new mail, the bodies and attachments fetched on demand and
// the first-scan summary of the stored mail. Built by the composition root
// (app/compose/app_services.h) from the shared context, the AI runtime's read face, its senders and
// the ports below; the agent's tick, the assignment follow-up draft, the chat tools and the
// snapshot reach it through their ports. The mailbox, mail body, outgoing mail and reply-draft
// commands take it, and the desktop start runs the start-up body refetch on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/error.h"
#include "app/mail/mailbox_holds.h"
#include "app/mail/sync_progress.h"
#include "app/rw_lock.h"

namespace tandrel {

// The refusal of a save whose draft changed since the page opened it; the page offers the newer
// text, or to keep both, when it meets this text.
inline constexpr std::string_view kDraftChangedElsewhere =
    "这封草稿已在别处（另一个页面或窗口）修改过，这次的修改还没有保存";

enum class SyncDispatch;
struct AiProgressDto;
struct AttachmentBytesDto;
struct ComposeDraft;
struct ComposedReply;
struct DecisionItem;
struct FetchedAttachment;
struct FirstScanSummaryDto;
struct GenerateReplyRequestDto;
struct MailboxAccountDto;
struct MailboxDraftDto;
struct MailboxSyncDto;
struct MailboxSyncRun;
struct MailboxUpdateDto;
struct MailEvent;
class MailSender;
struct OutgoingDraftInputDto;
struct OutgoingMessageDto;
struct RefetchSummaryDto;
class SentArchiver;
struct ServiceContext;
struct ThreadRefreshSummaryDto;
struct UserSettings;

// Its own locks (the in-flight sends, the sync holds) guard only their sets and are never held
// across network I/O; the operations its ports name take theirs in their order
// (app/settings/live_settings.h).
class MailService {
 public:
  // What the feature needs of the others, with the signatures of their operations.
  struct Ports {
    // The decision item of one new mail the triage decided: the one it has, or one
    // extract_decision_item run's outcome (none when the mail asks for no decision).
    std::function<AppResult<std::optional<DecisionItem>>(const MailEvent&)> extract_decision;
    // The automatic AI batch after the manual scan's syncs ("manual-scan" as source), reporting
    // its steps to the sink; the count processed successfully. Only its note can fail.
    std::function<AppResult<uint64_t>(std::string_view source,
                                      const std::function<void(AiProgressDto)>& sink)>
        auto_process_pending_with_ai;
    // Delivers the due reminders through the channels that are on; the number attempted.
    std::function<AppResult<uint64_t>()> dispatch_notifications;
    // The rule candidates for the senders the stored mail shows often; the count made.
    std::function<AppResult<uint64_t>()> suggest_first_scan_rules;
    // Gives every pending candidate without an open approval ask one (the memory candidates the
    // triage of new mail proposed); the count of asks made.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
    // The thread-line refresh after the manual scan's AI batch.
    std::function<AppResult<ThreadRefreshSummaryDto>()> refresh_thread_lines;
    // The IMAP and SMTP references an account keeps after its form was saved (the password
    // moved into the credential store), from the form's field and the reference it has now.
    std::function<AppResult<std::optional<std::string>>(std::string_view mailbox_id,
                                                        const std::optional<std::string>& password,
                                                        const std::optional<std::string>& present)>
        store_imap_password;
    std::function<AppResult<std::optional<std::string>>(std::string_view mailbox_id,
                                                        const std::optional<std::string>& password,
                                                        const std::optional<std::string>& present)>
        store_smtp_password;
    // A copy of the user settings (the reply drafting's language and self-introduction).
    std::function<UserSettings()> user_settings;
  };

  // What sends the outgoing mail and files it in the Sent folder (app/mail/transport_adapters.h):
  // the real SMTP and IMAP ones, or doing-nothing stand-ins outside real mode.
  struct Senders {
    std::shared_ptr<MailSender> mail_sender;
    std::shared_ptr<SentArchiver> sent_archiver;
  };

  MailService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime, Senders senders,
              Ports ports);
  MailService(const MailService&) = delete;
  MailService& operator=(const MailService&) = delete;

  // --- mailbox accounts (app/mail/accounts.cpp) ---

  // A new paused account from the form, passwords moved to the credential store. Validation:
  // "邮箱地址不能为空", the address-taken text, "IMAP 端口必须大于 0"; store errors as Core.
  AppResult<MailboxAccountDto> add_mailbox_account(const MailboxDraftDto& input);
  // Rewrites the account's settings from the form; id, status, last seen UID and creation time
  // stay. NotFound "mailbox {id}" and the checks of add.
  AppResult<MailboxAccountDto> update_mailbox_account(const MailboxUpdateDto& input);
  // connected becomes paused; paused and error become connected. NotFound "mailbox {id}".
  AppResult<MailboxAccountDto> toggle_mailbox_account(const std::string& id);
  // Removes the account's stored mail and forgets its last seen UID; the count of mail events
  // removed. NotFound "mailbox {id}".
  AppResult<uint64_t> clear_mailbox_cache(const std::string& id);
  // Removes the account, its stored mail and its two passwords; the count of mail events
  // removed. Its outgoing messages (drafts, failed and sent ones) stay, under "未知邮箱", and
  // none of them can be sent again. NotFound "mailbox {id}". It waits for the account's sync and
  // for its sends and draft saves under way, and none starts until it has returned (they then
  // find no account).
  AppResult<uint64_t> delete_mailbox_account(const std::string& id);

  // --- outgoing drafts and sending (app/mail/drafts.cpp, app/mail/smtp_sending.cpp) ---

  // Creates a draft, or rewrites a draft or failed message (which becomes a draft). The checks
  // come first and a refused save stores nothing (Validation with the fixed texts; NotFound
  // "mailbox {id}"). The view shows the mailbox the stored message sends from.
  AppResult<OutgoingMessageDto> save_outgoing_draft(const OutgoingDraftInputDto& input);
  // The same save of an edit that began from the stored message as it was at `base_updated_at`
  // (its updatedAt, RFC 3339): a message changed since (saved from another page or window) is
  // left as it is and Validation kDraftChangedElsewhere returned, so that no edit is overwritten
  // without a word. Without a base, or for a message no longer stored, it is save_outgoing_draft.
  // A base that is no time is Validation "草稿的修改时间无法识别：{reason}".
  AppResult<OutgoingMessageDto> save_outgoing_draft_since(
      const OutgoingDraftInputDto& input, const std::optional<std::string>& base_updated_at);
  // One message's view, none when no message has the id.
  AppResult<std::optional<OutgoingMessageDto>> get_outgoing_message(const std::string& id);
  // Every message, newest update first, of the status the filter names ("all", blank, none or
  // an unknown word: every status).
  AppResult<std::vector<OutgoingMessageDto>> list_outgoing_messages(
      const std::optional<std::string>& status_filter);
  // Deletes a draft or failed message. NotFound "outgoing {id}"; Validation for sending/sent.
  AppResult<void> delete_outgoing_message(const std::string& id);
  // Sends a draft or failed message over SMTP, stores it as sent as soon as the server took it,
  // then files it in the Sent folder (a failed filing does not fail the send). A failed send
  // stores the message as failed with its error and returns that error.
  AppResult<OutgoingMessageDto> send_outgoing_message(const std::string& id);

  // --- AI reply drafting (app/mail/reply_drafting.cpp) ---

  // Drafts a reply to one stored mail with the reply composer (task compose_reply) and saves it
  // as a new outgoing draft; returns its view. NotFound "event {id}" / "mailbox {id}";
  // Validation "已拦截的邮件不支持回复起草" for ignored mail; BodyAuthorizationRequired (the event
  // id) for mail whose body the model may read but that has none; the routing error; the run's
  // error as Core (counted against the tier); Validation with the model's reason for a refusal
  // (noted "AI 拒绝起草回复"). A repeat with unchanged inputs calls no model and returns the
  // draft the earlier run saved while it is still a draft, else Validation
  // "本次起草命中幂等缓存，但本地未保留草稿；请编辑后另存为新草稿". Store and note failures as
  // Core; a draft saved before a failed note stays.
  AppResult<OutgoingMessageDto> generate_reply_draft(const GenerateReplyRequestDto& request);
  // generate_reply_draft in two steps, for a caller that first checks whom the reply goes to:
  // compose_reply runs the composer (same failures; a repeat gives the earlier run's draft as
  // `saved`) and saves nothing new; save_composed_reply saves a draft the composer wrote for
  // the event as a new outgoing message, noted "AI 起草回复" (NotFound "event {id}" /
  // "mailbox {id}"; store and note failures as Core).
  AppResult<ComposedReply> compose_reply(const GenerateReplyRequestDto& request);
  AppResult<OutgoingMessageDto> save_composed_reply(const std::string& event_id,
                                                    const std::string& run_id,
                                                    const ComposeDraft& draft);

  // --- mailbox sync, bodies on demand, first-scan summary (app/mail/mailbox_sync.cpp,
  // app/mail/bodies_on_demand.cpp, app/mail/first_scan.cpp) ---

  // Syncs the account with that id (NotFound "mailbox {id}"); IMAP and configuration failures
  // are results with ok false, store and audit failures are errors. While another sync of the
  // account runs, this one reports "queued" and waits for it to end. A sync that succeeded
  // delivers the reminders of its new mail before it reports "completed"; after its last report
  // it tells the end of its intake (see sync_mailbox_account).
  AppResult<MailboxSyncDto> sync_mailbox_account_by_id(const std::string& id,
                                                       const SyncSinks& sinks);
  // The same for the mail received since the day.
  AppResult<MailboxSyncDto> sync_mailbox_since(const std::string& id,
                                               std::chrono::year_month_day day,
                                               const SyncSinks& sinks);
  // Syncs every account that is not paused, in ascending e-mail order, one after the other; an
  // account deleted while its sync waited is passed over. The first error ends the whole call.
  // The reminders of the new mail are delivered once, after the last account.
  AppResult<std::vector<MailboxSyncDto>> sync_all_mailboxes(const SyncSinks& sinks);
  // Sync-all (with its one delivery), AI processing and a thread-line refresh, summed up in one
  // sentence.
  AppResult<std::string> run_manual_scan();
  // Syncs every account that is not paused, one after the other; an account deleted while its
  // sync waited is passed over. With SyncDispatch::AtEnd the reminders are delivered once after
  // the last account when any sync succeeded (a failed delivery is noted "通知投递失败"); the
  // background tick passes SyncDispatch::ByCaller and delivers once per tick itself. Each run
  // also tells how many of its new mails the AI triaged while they were brought in.
  AppResult<std::vector<MailboxSyncRun>> sync_watched_mailboxes(const SyncSinks& sinks,
                                                                SyncDispatch dispatch);
  // The body refetch of every full-caching account, once per database (marker audit row).
  AppResult<std::vector<RefetchSummaryDto>> refetch_bodies_once_at_startup();
  // Fetches the missing bodies of one mailbox's events again.
  AppResult<RefetchSummaryDto> refetch_mailbox_bodies(const std::string& mailbox_id);
  // Fetches one event's body on request; true when the event then has a body text.
  AppResult<bool> reveal_event_body(const std::string& event_id);
  // One attachment of an event, fetched from the server by its part path. With a `sink`, the
  // bytes go to it as they are decoded (the AttachmentSink of imap_fetch.h) and the result
  // holds none: an attachment of tens of megabytes is then never held in memory.
  AppResult<FetchedAttachment> load_event_attachment(
      const std::string& event_id, const std::string& part_path,
      const std::function<bool(std::string_view)>* sink = nullptr);
  // The same attachment as Base64 for the page.
  AppResult<AttachmentBytesDto> fetch_event_attachment(const std::string& event_id,
                                                       const std::string& part_path);
  // The digest of the stored mail (optionally of one account); only a store read can fail.
  AppResult<FirstScanSummaryDto> build_first_scan_summary(
      const std::optional<std::string>& account_id);
  AppResult<FirstScanSummaryDto> first_scan_summary();
  // The form of build_first_scan_summary over the lists already read (the mail and the decision
  // items, whose deadlines count as deadline hints of their mail), so that one snapshot reads
  // each table once. Never fails.
  FirstScanSummaryDto first_scan_summary_over(const std::vector<MailEvent>& all,
                                              const std::vector<DecisionItem>& decisions,
                                              const std::optional<std::string>& account_id);

  // --- what the tests watch of the service's own state ---

  // The holds of the accounts being synced right now.
  const MailboxHolds& mailbox_sync_holds() const { return mailbox_sync_holds_; }
  // The ids of the outgoing messages being sent right now.
  std::set<std::string> outgoing_in_flight() const { return outgoing_in_flight_.copy(); }
  // The accounts the sends and draft saves under way hold.
  const MailboxHolds& mailbox_account_holds() const { return mailbox_account_holds_; }
  // The senders, which a test may swap for its own before it sends.
  Senders& senders() { return senders_; }

 private:
  std::shared_ptr<ServiceContext> context_;
  // The read face of the AI runtime the reply drafting is routed over and the intake asks
  // whether the AI is on.
  AiRuntimeView ai_runtime_;
  Senders senders_;
  Ports ports_;
  // Ids of the outgoing messages being sent right now, so that a second send of one waits its
  // turn instead of sending twice.
  RwLock<std::set<std::string>> outgoing_in_flight_;
  // The accounts being synced right now, each held alone: a second sync of one waits for the
  // first to end.
  MailboxHolds mailbox_sync_holds_;
  // The accounts the sends and draft saves under way use, and the one a deletion takes away.
  MailboxHolds mailbox_account_holds_;
};

}  // namespace tandrel

// Reading mail from an account's INBOX: the new messages of a sync (above the last seen UID, or
// since a day), bodies fetched again in small batches, and one attachment by its part path.
// Messages are always fetched with BODY.PEEK[] so that nothing is marked read on the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/credential_store.h"
#include "app/mail/imap_session.h"
#include "app/mail/sync_progress.h"
#include "core/records/mail_event.h"
#include "core/records/mailbox_account.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {

// One MIME part of a message, its transfer encoding undone.
struct FetchedAttachment {
  std::string content_type;
  std::string data;  // bytes
  std::optional<std::string> filename;
  bool operator==(const FetchedAttachment&) const = default;
};

// A fetched message that could not be parsed as MIME: skipped, so that one broken message does
// not stop the others. `text` is "解析邮件 {uid} 失败：{parser text}" for the audit note.
struct SkippedMessage {
  uint32_t uid = 0;
  std::string text;
  bool operator==(const SkippedMessage&) const = default;
};

// What one new-mail fetch brought: the messages in ascending UID order, and those skipped.
struct NewMessages {
  std::vector<FetchedMessage> messages;
  std::vector<SkippedMessage> skipped;
};

// Limits of one new-mail fetch.
inline constexpr size_t kNewMailCap = 50;
inline constexpr size_t kSinceDayCap = 500;
inline constexpr size_t kBackfillBatch = 3;
// What the messages of one pass may add up to (by their RFC822.SIZE): a pass stays within what
// the client holds of one answer. The client's limit less room for the answer's own lines.
inline constexpr size_t kMaxPassBytes = imap::kMaxAnswerBytes - 16 * 1024 * 1024;

// The body text of a message larger than imap::kMaxMessageBytes, which is stored by its headers:
// {} is its size ("73.1 MB").
inline constexpr std::string_view kMessageTooLarge = "邮件过大（{}），未下载正文";
// Header fields kept short (mail_budgets.h), and recipient lists cut, are named in the notes.
inline constexpr std::string_view kNoteSubjectCut = "主题过长，已截断";
inline constexpr std::string_view kNoteSenderCut = "发件人过长，已截断";
inline constexpr std::string_view kNoteToCut = "收件人过多，只保存了前 {} 位";
inline constexpr std::string_view kNoteCcCut = "抄送过多，只保存了前 {} 位";

// The new mail of the account. Without `since_day`: the UIDs above `last_seen_uid` (absent or
// unparsable: 0); the first sync (0) takes the 50 highest UIDs, a later one the 50 LOWEST above the
// last seen UID so that a backlog drains over the next passes; a last seen UID of 4294967295 means
// no new mail. With `since_day`: "SINCE dd-Mon-yyyy", the 500 highest. Reports "searching" and
// "fetching" after the session stages; two connect attempts. The sizes of the messages are asked
// first, however few they are ("(UID RFC822.SIZE)", up to 1000 a command, consecutive UIDs as
// ranges): a message over imap::kMaxMessageBytes is not downloaded but fetched by its header
// ("BODY.PEEK[HEADER]", partial) and returned with kMessageTooLarge as its body, so that it is
// stored and seen like any other and one huge message never stops the mailbox; a pass whose
// messages add up to more than kMaxPassBytes ends before the one that would not fit. Every returned
// or skipped UID is one the search found and the fetch asked for; answers for any other UID are
// ignored. Does not change `last_seen_uid`. The session keeps to kImapSessionTimeLimit. Fails with
// the session texts, "搜索新邮件失败：{}" or "拉取邮件失败：{}".
MailResult<NewMessages> fetch_new_messages(const MailboxAccount& account,
                                           std::optional<std::chrono::year_month_day> since_day,
                                           const SyncProgressSink& sink,
                                           CredentialStore& credentials);

// The new mail of an account over one session, pass by pass: the search of fetch_new_messages,
// then its fetch of at most the cap. A backlog (more than the cap above a last seen UID) goes on
// in the same session: each further pass fetches the next lowest UIDs the search found, up to
// the cap, and is asked for before the pass before it is parsed, so the server sends while the
// client parses and the caller stores. A further pass is asked for only while half the session's
// time limit is left; what remains then waits for the next sync. Date mode and a first sync are
// one pass. The texts, reports and rules of fetch_new_messages hold for every pass.
class NewMailPasses {
 public:
  // Opens the session (two connect-and-handshake attempts), searches, and asks for the first
  // pass. With `whole_backlog` false there is never more than one pass.
  static MailResult<std::unique_ptr<NewMailPasses>> start(
      const MailboxAccount& account, std::optional<std::chrono::year_month_day> since_day,
      const SyncProgressSink& sink, CredentialStore& credentials, bool whole_backlog);

  // The next pass's messages in ascending UID order, and those skipped; empty when no pass is
  // left. LOGOUT is sent after the last pass. A failed fetch ends the session: every later call
  // fails with the same text.
  MailResult<NewMessages> next();
  // Whether next() has a pass to give.
  bool has_next() const { return pending_.has_value(); }
  // How many UIDs above the last seen one the search found (after the filter of step 6).
  size_t found() const { return found_; }
  // The UIDVALIDITY the server announced for INBOX; none when it gave none. When it differs from
  // the account's, the search ignored the last seen UID (the mailbox was numbered anew).
  std::optional<uint32_t> uid_validity() const { return uid_validity_; }

  ~NewMailPasses();
  NewMailPasses(const NewMailPasses&) = delete;
  NewMailPasses& operator=(const NewMailPasses&) = delete;

 private:
  NewMailPasses(const MailboxAccount& account, const SyncProgressSink& sink,
                std::unique_ptr<ImapSession> session);
  // Sends the fetch of the next batch, when there is one and time for it.
  MailResult<void> ask_next();

  // One pass: the messages fetched whole, and those too large for that with their sizes.
  struct Batch {
    std::vector<uint32_t> whole;
    std::vector<std::pair<uint32_t, uint64_t>> too_large;
    size_t size() const { return whole.size() + too_large.size(); }
  };
  // A message stored by its header alone.
  struct HeaderOnly {
    uint32_t uid = 0;
    uint64_t size = 0;
    std::optional<std::string> header;
  };
  // Fetches the headers of messages too large to download; their order is kept.
  MailResult<std::vector<HeaderOnly>> fetch_headers(
      const std::vector<std::pair<uint32_t, uint64_t>>& too_large);

  MailboxAccount account_;
  SyncProgressSink sink_;
  std::unique_ptr<ImapSession> session_;
  UtcTime started_;
  std::vector<Batch> batches_;  // still to ask for, in order
  size_t next_batch_ = 0;
  std::optional<imap::ImapClient::PendingFetch> pending_;
  std::vector<HeaderOnly> pending_headers_;  // the too-large messages of the pass asked for
  std::optional<std::string> failed_;
  size_t found_ = 0;
  std::optional<uint32_t> uid_validity_;
  bool logged_out_ = false;
};

// The time limit of the one session that backfills `uid_count` bodies: the whole limit of a
// session for the first batch (the opening included), and for every later batch its pause and
// the time a sync allows three messages (a sync fetches up to 50 in one session's 300 s: 6 s
// each), so that a long refetch is not cut off while a server that drips is.
std::chrono::seconds backfill_time_limit(size_t uid_count);

// Fetches the given UIDs again, 3 per command with a 1 s pause between commands, and gives each
// one's extracted body keyed by its decimal UID. UIDs the server does not answer are missing; a
// message over imap::kMaxMessageBytes is read through and dropped, and its body is
// kMessageTooLarge.
// When `expected_message_ids` names a Message-ID for a UID and the fetched message carries
// another one (the mailbox was renumbered), that UID counts as not returned. No UIDs: no
// connection. The session keeps to backfill_time_limit. Fails with the session texts,
// "补抓正文失败：{}" or "解析邮件 {} 失败：{}".
MailResult<std::map<std::string, MailBodyParts>> backfill_message_bodies(
    const MailboxAccount& account, const std::vector<uint32_t>& uids, const SyncProgressSink& sink,
    CredentialStore& credentials, const std::map<uint32_t, std::string>& expected_message_ids = {});

// Where an attachment's bytes go when they are not to be held: piece by piece, in order. A sink
// that returns false stops the writing (it knows why).
using AttachmentSink = std::function<bool(std::string_view piece)>;

// One MIME part of the message `uid`, addressed by its part path ("1.0"; "0" is the only part of
// a single-part message), with no progress reports, in a session that keeps to
// kImapSessionTimeLimit. With `expected_message_id`, a message carrying another Message-ID
// counts as not returned. With a `sink`, the part's bytes go to it as they are decoded and the
// result's `data` stays empty. Fails with the session texts, "拉取附件失败：{}",
// "未取到 UID {} 的邮件正文", kAttachmentOfTooLarge, "解析邮件 {} 失败：{}",
// "附件部件不存在或邮件结构已变" or "读取附件字节失败：{}".
MailResult<FetchedAttachment> fetch_attachment(
    const MailboxAccount& account, uint32_t uid, std::string_view part_path,
    CredentialStore& credentials, const std::optional<std::string>& expected_message_id = {},
    const AttachmentSink* sink = nullptr);
// The failure of an attachment of a message over imap::kMaxMessageBytes ({} its size).
inline constexpr std::string_view kAttachmentOfTooLarge = "邮件过大（{}），无法下载附件";

// The record of one parsed message: its headers with their fallbacks (the Message-ID; From with
// its display name, else "未知发件人"; Subject, else "(无主题)"; Date in UTC, else the time of the
// fetch; every To and Cc field split into addresses, in order; the thread ids it names,
// thread_references), kept to their budgets
// (mail_budgets.h; a cut is named in the body's notes), and the extracted body.
FetchedMessage build_fetched_message(std::string_view mailbox_id, uint32_t uid,
                                     const MimeMessage& message);

// The record of a message too large to download, from its header (none when the server gave
// none): the headers as build_fetched_message reads them, and kMessageTooLarge with its size as
// the body text and preview.
FetchedMessage build_too_large_message(std::string_view mailbox_id, uint32_t uid, uint64_t size,
                                       std::optional<std::string> header);

// The "SINCE" date of a search: "05-Mar-2025".
std::string format_imap_date(std::chrono::year_month_day day);

}  // namespace tandrel

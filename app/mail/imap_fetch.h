// Reading mail from an account's INBOX: the new messages of a sync (above the last seen UID, or
// since a day), bodies fetched again in small batches, and one attachment by its part path.
// Messages are always fetched with BODY.PEEK[] so that nothing is marked read on the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// One new mail as it came in: its record, or the message that could not be read.
using NewMail = std::variant<FetchedMessage, SkippedMessage>;
// The UID of a new mail.
uint32_t new_mail_uid(const NewMail& mail);

// Limits of one new-mail fetch.
inline constexpr size_t kNewMailCap = 50;
inline constexpr size_t kSinceDayCap = 500;
inline constexpr size_t kBackfillBatch = 3;
// What the messages of one pass may add up to (by their RFC822.SIZE): a pass stays within what
// the client holds of one answer. The client's limit less room for the answer's own lines.
inline constexpr size_t kMaxPassBytes = imap::kMaxAnswerBytes - 16 * 1024 * 1024;
// The messages of one FETCH command of a pass add up to at most this (one larger message goes
// alone): small mail comes in few commands, and a large one never waits behind another.
inline constexpr size_t kMaxCommandBytes = 1024 * 1024;

// The body text of a message larger than imap::kMaxMessageBytes, which is stored by its headers:
// {} is its size ("73.1 MB").
inline constexpr std::string_view kMessageTooLarge = "邮件过大（{}），未下载正文";
// Header fields kept short (mail_budgets.h), and recipient lists cut, are named in the notes.
inline constexpr std::string_view kNoteSubjectCut = "主题过长，已截断";
inline constexpr std::string_view kNoteSenderCut = "发件人过长，已截断";
inline constexpr std::string_view kNoteToCut = "收件人过多，只保存了前 {} 位";
inline constexpr std::string_view kNoteCcCut = "抄送过多，只保存了前 {} 位";
// A body or an attachment asked for while the server numbers the mailbox otherwise than the
// account knows: the stored UIDs are matched to the new numbering by the next sync.
inline constexpr std::string_view kRenumberedSinceSync =
    "邮箱在服务器上重新编号了：请先同步这个邮箱，再下载正文或附件";

// The new mail of the account, one pass of NewMailPasses (see there). Without `since_day`: the
// UIDs above `last_seen_uid` (absent or unparsable: 0); the first sync (0) takes the 50 highest
// UIDs, a later one the 50 LOWEST above the last seen UID so that a backlog drains over the next
// passes; a last seen UID of 4294967295 means no new mail. With `since_day`: "SINCE dd-Mon-yyyy",
// the 500 highest. Does not change `last_seen_uid`. Fails with the session texts,
// "搜索新邮件失败：{}" or "拉取邮件失败：{}" (exchange_failure_text).
MailResult<NewMessages> fetch_new_messages(const MailboxAccount& account,
                                           std::optional<std::chrono::year_month_day> since_day,
                                           const SyncProgressSink& sink,
                                           CredentialStore& credentials);

// The new mail of an account over one session, in passes of at most the cap, each mail handed
// on as soon as it has come in:
//   open       the session (two connect-and-handshake attempts), INBOX selected: its
//              UIDVALIDITY, and, for a renumbered mailbox, every message's Message-ID (inbox)
//   search     reports "searching"; the UIDs of the new mail (fetch_new_messages' rules), a
//              backlog (more than the cap above a last seen UID) whole when asked for
//   plan       the UIDs to fetch (the caller leaves out what it has stored): their sizes first,
//              however few ("(UID RFC822.SIZE)", up to 1000 a command, consecutive UIDs as
//              ranges), then passes of at most the cap and kMaxPassBytes, in UID order; no UIDs:
//              LOGOUT and "fetching" with "无新邮件"
//   next_pass  reports "fetching" with "共 {} 封"; a pass after the first only while half the
//              session's time is left (the rest waits for the next sync); LOGOUT after the last
//   next_mail  the pass's mail as it arrives: first those over imap::kMaxMessageBytes, by their
//              header ("BODY.PEEK[HEADER]", partial) with kMessageTooLarge as their body, so that
//              one huge message never stops the mailbox; then the others smallest first, in
//              commands of at most kMaxCommandBytes ("(UID BODY.PEEK[])"). A line that goes down
//              or a session past its time limit loses only the message being read.
// Every mail handed on is one the search found and the fetch asked for; answers for any other
// UID are ignored. The session keeps to kImapSessionTimeLimit (imap::kDeadlinePassed past it). A
// failure ends the session: every later call fails with the same text.
class NewMailPasses {
 public:
  static MailResult<std::unique_ptr<NewMailPasses>> open(const MailboxAccount& account,
                                                         const SyncProgressSink& sink,
                                                         CredentialStore& credentials);
  // open, search and plan of every UID found, as one call.
  static MailResult<std::unique_ptr<NewMailPasses>> start(
      const MailboxAccount& account, std::optional<std::chrono::year_month_day> since_day,
      const SyncProgressSink& sink, CredentialStore& credentials, bool whole_backlog);

  // The UIDVALIDITY the server announced for INBOX; none when it gave none.
  std::optional<uint32_t> uid_validity() const { return uid_validity_; }
  // Every message of INBOX with its Message-ID, by UID ("UID SEARCH ALL", then
  // "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]", partial, up to 1000 a command; an id longer than a
  // stored mail keeps counts as none). Fails with "拉取邮件失败：{}".
  MailResult<std::vector<ServerMessage>> inbox();
  // The new mail of `account` as it is now (its last seen UID; UIDVALIDITY is not looked at),
  // ascending. Fails with "搜索新邮件失败：{}".
  MailResult<std::vector<uint32_t>> search(const MailboxAccount& account,
                                           std::optional<std::chrono::year_month_day> since_day,
                                           bool whole_backlog);
  // How many UIDs above the last seen one the last search found (a range answers its highest UID
  // even when it is not above; that one is not counted).
  size_t found() const { return found_; }
  // How many UIDs the last search found below those it kept: the older mail a first sync or a
  // sync since a day left out by its cap.
  size_t left_out() const { return left_out_; }
  // How many messages INBOX holds from before `day` ("UID SEARCH BEFORE"). Fails with
  // "搜索新邮件失败：{}".
  MailResult<size_t> count_before(std::chrono::year_month_day day);
  MailResult<void> plan(const std::vector<uint32_t>& uids);
  // Starts the next pass; false when none is left or there is no time for it.
  MailResult<bool> next_pass();
  // The messages of the pass started last.
  size_t pass_size() const { return pass_size_; }
  // The next mail of the pass; none once the pass is through.
  MailResult<std::optional<NewMail>> next_mail();
  // LOGOUT, once; later calls do nothing.
  void logout();

  ~NewMailPasses();
  NewMailPasses(const NewMailPasses&) = delete;
  NewMailPasses& operator=(const NewMailPasses&) = delete;

 private:
  NewMailPasses(const MailboxAccount& account, const SyncProgressSink& sink,
                std::unique_ptr<ImapSession> session);
  // The failure that ends the session: kept, and given to every later call.
  std::string fail(std::string_view label, const std::string& error);

  // One pass: the messages fetched whole with their sizes, and those too large for that.
  struct Batch {
    std::vector<std::pair<uint32_t, uint64_t>> whole;
    std::vector<std::pair<uint32_t, uint64_t>> too_large;
    size_t size() const { return whole.size() + too_large.size(); }
  };
  // The headers of messages too large to download, as their records, in the given order.
  MailResult<std::vector<FetchedMessage>> fetch_headers(
      const std::vector<std::pair<uint32_t, uint64_t>>& too_large);

  MailboxAccount account_;
  SyncProgressSink sink_;
  std::unique_ptr<ImapSession> session_;
  UtcTime started_;
  std::vector<Batch> batches_;  // in order
  size_t next_batch_ = 0;
  size_t pass_size_ = 0;
  // The pass under way: mail come in and not handed on yet, the commands still to send (UIDs),
  // the command whose answer is being read, and the messages its answer dropped as too large.
  std::deque<NewMail> ready_;
  std::vector<std::vector<uint32_t>> commands_;
  size_t next_command_ = 0;
  std::optional<imap::ImapClient::PendingFetch> pending_;
  std::vector<std::pair<uint32_t, uint64_t>> dropped_;
  std::optional<std::string> failed_;
  size_t found_ = 0;
  size_t left_out_ = 0;
  size_t pass_cap_ = kNewMailCap;  // of the last search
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
// When the session's UIDVALIDITY is not the account's, nothing is fetched: the failure is
// "补抓正文失败：" and kRenumberedSinceSync.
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
// "附件部件不存在或邮件结构已变", "读取附件字节失败：{}", or "拉取附件失败：" and
// kRenumberedSinceSync when the session's UIDVALIDITY is not the account's.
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

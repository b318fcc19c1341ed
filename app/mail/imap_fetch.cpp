#include "app/mail/imap_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "core/text/address.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"
#include "mailwire/mime/body_extraction.h"

namespace tandrel {
namespace {

// BODY.PEEK[] gives the same bytes as RFC822 but leaves \Seen alone on the server.
constexpr std::string_view kFetchItems = "(UID BODY.PEEK[])";
constexpr std::chrono::seconds kBackfillPause{1};
// What a sync allows one message: the session's limit over the most new messages it fetches.
constexpr std::chrono::seconds kTimePerMessage{kImapSessionTimeLimit.count() /
                                               static_cast<int64_t>(kNewMailCap)};

// `last_seen_uid` as an unsigned 32-bit number (an optional leading "+"); 0 otherwise.
uint32_t parse_last_seen_uid(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s(*text);
  if (s.starts_with('+')) s.remove_prefix(1);
  return imap::parse_u32(s).value_or(0);
}

std::string_view strip_angles(std::string_view id) {
  id = trim_unicode_whitespace(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

// Whether the fetched message is still the one the caller knows under this UID.
bool same_message(const MimeMessage& message, const std::string& expected_message_id) {
  auto actual = header_value(message.root(), "Message-ID");
  return actual && strip_angles(*actual) == strip_angles(expected_message_id);
}

std::vector<std::string> addresses_of(const MimePart& root, std::string_view header) {
  std::vector<std::string> out;
  for (const std::string& value : header_values(root, header)) {
    for (std::string& a : split_address_list(value)) {
      if (!a.empty()) out.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace

std::string format_imap_date(std::chrono::year_month_day day) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = static_cast<unsigned>(day.month());
  std::string_view name = month >= 1 && month <= 12 ? kMonths[month - 1] : "Jan";
  return fmt::format("{:02}-{}-{:04}", static_cast<unsigned>(day.day()), name,
                     static_cast<int>(day.year()));
}

FetchedMessage build_fetched_message(std::string_view mailbox_id, uint32_t uid,
                                     const MimeMessage& message) {
  MimePart root = message.root();
  FetchedMessage m;
  m.mailbox_id = std::string(mailbox_id);
  m.message_uid = std::to_string(uid);
  m.message_id = header_value(root, "Message-ID");
  m.sender = header_value(root, "From").value_or("未知发件人");
  m.subject = header_value(root, "Subject").value_or("(无主题)");
  std::optional<UtcTime> date;
  if (auto text = header_value(root, "Date")) date = parse_mail_date(*text);
  m.received_at = date ? *date : now_utc();
  m.recipients_to = addresses_of(root, "To");
  m.recipients_cc = addresses_of(root, "Cc");
  m.body = extract_mail_body(message);
  return m;
}

MailResult<std::unique_ptr<NewMailPasses>> NewMailPasses::start(
    const MailboxAccount& account, std::optional<std::chrono::year_month_day> since_day,
    const SyncProgressSink& sink, CredentialStore& credentials, bool whole_backlog) {
  const bool date_mode = since_day.has_value();
  const uint64_t last_seen = date_mode ? 0 : parse_last_seen_uid(account.last_seen_uid);
  ImapOpenOptions options;
  options.attempts = 2;
  const UtcTime started = current_clock().now();
  auto session = open_imap_session(account, sink, credentials, options);
  if (!session) return unexpected(session.error());
  std::unique_ptr<NewMailPasses> passes(new NewMailPasses(account, sink, std::move(*session)));
  passes->started_ = started;
  ImapSession& imap = *passes->session_;

  report_sync_stage(sink, account, "searching", std::nullopt, false, true);
  std::vector<uint32_t> uids;
  // The last possible UID leaves nothing above it; 64 bits keep L + 1 from wrapping to 0.
  const bool nothing_above = !date_mode && last_seen >= 0xFFFFFFFFull;
  if (!nothing_above) {
    std::string key = date_mode       ? "SINCE " + format_imap_date(*since_day)
                      : last_seen > 0 ? fmt::format("UID {}:*", last_seen + 1)
                                      : std::string("ALL");
    auto found = imap.uid_search(key);
    if (!found) return unexpected(fmt::format("搜索新邮件失败：{}", found.error()));
    // Ascending and distinct. A range ending in "*" always answers the highest UID, even when
    // it is not above L.
    for (uint32_t uid : *found) {
      if (date_mode || uid > last_seen) uids.push_back(uid);
    }
  }
  passes->found_ = uids.size();
  const size_t cap = date_mode ? kSinceDayCap : kNewMailCap;
  if (uids.size() > cap) {
    if (!date_mode && last_seen > 0) {
      // A backlog drains from its oldest end, so that no UID is ever skipped for good.
      if (!whole_backlog) uids.resize(cap);
    } else {
      uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(cap));
    }
  }
  if (uids.empty()) {
    (void)imap.logout();
    passes->logged_out_ = true;
    report_sync_stage(sink, account, "fetching", std::string("无新邮件"), false, true);
    return passes;
  }
  for (size_t at = 0; at < uids.size(); at += cap) {
    const size_t end = std::min(uids.size(), at + cap);
    passes->batches_.emplace_back(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                  uids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  if (auto asked = passes->ask_next(); !asked) return unexpected(asked.error());
  return passes;
}

NewMailPasses::NewMailPasses(const MailboxAccount& account, const SyncProgressSink& sink,
                             std::unique_ptr<ImapSession> session)
    : account_(account), sink_(sink), session_(std::move(session)) {}

// A session given up half-way (a failure, or a caller that stops early) is dropped without
// LOGOUT, as a failed fetch always was.
NewMailPasses::~NewMailPasses() = default;

MailResult<void> NewMailPasses::ask_next() {
  if (next_batch_ >= batches_.size()) return {};
  // The first pass always; a later one only while half the session's time is left, so that a
  // pass started is not cut off by the session's limit.
  if (next_batch_ > 0) {
    const int64_t spent = current_clock().now().seconds - started_.seconds;
    if (spent >= kImapSessionTimeLimit.count() / 2) return {};
  }
  const std::vector<uint32_t>& batch = batches_[next_batch_++];
  report_sync_stage(sink_, account_, "fetching", fmt::format("共 {} 封", batch.size()), false,
                    true);
  // The client keeps only answers for these UIDs, so nothing else can reach the last seen UID.
  auto pending = session_->send_uid_fetch(batch, kFetchItems);
  if (!pending) {
    failed_ = fmt::format("拉取邮件失败：{}", pending.error());
    return unexpected(*failed_);
  }
  pending_ = std::move(*pending);
  return {};
}

MailResult<NewMessages> NewMailPasses::next() {
  if (failed_) return unexpected(*failed_);
  if (!pending_) return NewMessages{};
  auto items = session_->read_uid_fetch(*pending_);
  pending_.reset();
  if (!items) {
    failed_ = fmt::format("拉取邮件失败：{}", items.error());
    return unexpected(*failed_);
  }
  // The next batch is on its way while this one is parsed and stored.
  if (auto asked = ask_next(); !asked) return unexpected(asked.error());
  if (!pending_ && !logged_out_) {
    (void)session_->logout();
    logged_out_ = true;
  }

  NewMessages out;
  for (imap::FetchItem& item : *items) {
    if (!item.body) continue;
    auto parsed = MimeMessage::parse(*item.body);
    if (!parsed) {
      out.skipped.push_back(
          SkippedMessage{item.uid, fmt::format("解析邮件 {} 失败：{}", item.uid, parsed.error())});
      continue;
    }
    out.messages.push_back(build_fetched_message(account_.id, item.uid, *parsed));
  }
  auto numeric = [](const FetchedMessage& m) { return imap::parse_u32(m.message_uid).value_or(0); };
  std::stable_sort(
      out.messages.begin(), out.messages.end(),
      [&](const FetchedMessage& a, const FetchedMessage& b) { return numeric(a) < numeric(b); });
  return out;
}

MailResult<NewMessages> fetch_new_messages(const MailboxAccount& account,
                                           std::optional<std::chrono::year_month_day> since_day,
                                           const SyncProgressSink& sink,
                                           CredentialStore& credentials) {
  auto passes = NewMailPasses::start(account, since_day, sink, credentials, false);
  if (!passes) return unexpected(passes.error());
  return (*passes)->next();
}

std::chrono::seconds backfill_time_limit(size_t uid_count) {
  const size_t batches = (uid_count + kBackfillBatch - 1) / kBackfillBatch;
  const auto later = static_cast<int64_t>(batches > 1 ? batches - 1 : 0);
  const std::chrono::seconds per_batch =
      kBackfillPause + kTimePerMessage * static_cast<int64_t>(kBackfillBatch);
  return kImapSessionTimeLimit + per_batch * later;
}

MailResult<std::map<std::string, MailBodyParts>> backfill_message_bodies(
    const MailboxAccount& account, const std::vector<uint32_t>& uids, const SyncProgressSink& sink,
    CredentialStore& credentials, const std::map<uint32_t, std::string>& expected_message_ids) {
  std::map<std::string, MailBodyParts> bodies;
  if (uids.empty()) return bodies;
  ImapOpenOptions options;
  options.time_limit = backfill_time_limit(uids.size());
  auto session = open_imap_session(account, sink, credentials, options);
  if (!session) return unexpected(session.error());
  ImapSession& imap = **session;
  for (size_t from = 0; from < uids.size(); from += kBackfillBatch) {
    if (from > 0) std::this_thread::sleep_for(kBackfillPause);
    size_t to = std::min(uids.size(), from + kBackfillBatch);
    report_sync_stage(sink, account, "fetching",
                      fmt::format("补抓正文 {}/{}", bodies.size(), uids.size()), false, true);
    const std::vector<uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(from),
                                      uids.begin() + static_cast<std::ptrdiff_t>(to));
    auto items = imap.uid_fetch(batch, kFetchItems);
    if (!items) return unexpected(fmt::format("补抓正文失败：{}", items.error()));
    for (imap::FetchItem& item : *items) {
      if (!item.body) continue;
      auto parsed = MimeMessage::parse(*item.body);
      if (!parsed) {
        return unexpected(fmt::format("解析邮件 {} 失败：{}", item.uid, parsed.error()));
      }
      auto expected = expected_message_ids.find(item.uid);
      if (expected != expected_message_ids.end() && !same_message(*parsed, expected->second)) {
        continue;
      }
      bodies[std::to_string(item.uid)] = extract_mail_body(*parsed);
    }
  }
  (void)imap.logout();
  return bodies;
}

MailResult<FetchedAttachment> fetch_attachment(
    const MailboxAccount& account, uint32_t uid, std::string_view part_path,
    CredentialStore& credentials, const std::optional<std::string>& expected_message_id) {
  auto session = open_inbox_session(account, discarding_sync_sink(), credentials);
  if (!session) return unexpected(session.error());
  ImapSession& imap = **session;
  auto result = [&]() -> MailResult<FetchedAttachment> {
    auto items = imap.uid_fetch({uid}, kFetchItems);
    if (!items) return unexpected(fmt::format("拉取附件失败：{}", items.error()));
    auto with_body = std::find_if(items->begin(), items->end(),
                                  [](const imap::FetchItem& i) { return i.body.has_value(); });
    if (with_body == items->end()) return unexpected(fmt::format("未取到 UID {} 的邮件正文", uid));
    auto parsed = MimeMessage::parse(*with_body->body);
    if (!parsed) return unexpected(fmt::format("解析邮件 {} 失败：{}", uid, parsed.error()));
    if (expected_message_id && !same_message(*parsed, *expected_message_id)) {
      return unexpected(fmt::format("未取到 UID {} 的邮件正文", uid));
    }
    auto part = part_at_path(parsed->root(), part_path);
    if (!part) return unexpected(std::string("附件部件不存在或邮件结构已变"));
    auto data = part->decoded_bytes();
    if (!data) return unexpected(fmt::format("读取附件字节失败：{}", data.error()));
    FetchedAttachment a;
    a.content_type = part->mime_type();
    a.data = std::move(*data);
    a.filename = part_file_name(*part);
    return a;
  }();
  (void)imap.logout();
  return result;
}

FetchedBodyLookup::FetchedBodyLookup(const std::vector<FetchedMessage>& messages) {
  for (const FetchedMessage& m : messages) bodies_[m.message_uid] = m.body;
}

std::optional<MailBodyParts> FetchedBodyLookup::lookup_fetched_body(
    const IncomingMessage& message) const {
  auto it = bodies_.find(message.message_uid);
  if (it == bodies_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tandrel

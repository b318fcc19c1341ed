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
#include "mailwire/mime/mail_budgets.h"

namespace tandrel {
namespace {

// BODY.PEEK[] gives the same bytes as RFC822 but leaves \Seen alone on the server.
constexpr std::string_view kFetchItems = "(UID BODY.PEEK[])";
constexpr std::string_view kSizeItems = "(UID RFC822.SIZE)";
// The header of a message too large to download, no more of it than the parser reads.
const std::string kHeaderItems =
    fmt::format("(UID RFC822.SIZE BODY.PEEK[HEADER]<0.{}>)", kMaxHeaderBlockBytes);
// The Message-ID alone, for matching the mail of a renumbered mailbox: no more of it than a
// stored mail may keep (a longer one is stored as none, so it could match nothing), and room for
// the field's name and folding.
const std::string kMessageIdItems =
    fmt::format("(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]<0.{}>)", kMaxHeaderTextBytes + 256);
// The sizes of this many messages are asked in one command.
constexpr size_t kSizesPerCommand = 1000;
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

// The value of the first field of a header block that holds the fields asked for (here only
// Message-ID), unfolded and trimmed; none when it holds none or it is empty.
std::optional<std::string> header_field(std::string_view header) {
  const size_t colon = header.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::string_view rest = header.substr(colon + 1); !rest.empty();) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    value += line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    // A line that goes on the field starts with a blank; anything else is the next field.
    if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) break;
  }
  const std::string_view trimmed = trim_unicode_whitespace(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view strip_angles(std::string_view id) {
  id = trim_unicode_whitespace(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

// Whether the server numbers INBOX otherwise than the account knows it: the stored UIDs may name
// other messages there until a sync has matched them.
bool renumbered_since_sync(const MailboxAccount& account, const ImapSession& session) {
  return account.uid_validity && session.uid_validity() &&
         *account.uid_validity != *session.uid_validity();
}

// Whether the fetched message is still the one the caller knows under this UID.
bool same_message(const MimeMessage& message, const std::string& expected_message_id) {
  auto actual = header_value(message.root(), "Message-ID");
  return actual && strip_angles(*actual) == strip_angles(expected_message_id);
}

// Every address of every field of that name, in order, up to the list's budget; true in `cut`
// when some were left out.
std::vector<std::string> addresses_of(const MimePart& root, std::string_view header, bool& cut) {
  std::vector<std::string> out;
  size_t bytes = 0;
  cut = false;
  for (const std::string& value : header_values(root, header)) {
    for (std::string& a : split_address_list(value)) {
      if (a.empty()) continue;
      if (out.size() >= kMaxRecipientsPerList || bytes + a.size() > kMaxRecipientListBytes) {
        cut = true;
        return out;
      }
      bytes += a.size();
      out.push_back(std::move(a));
    }
  }
  return out;
}

// The header text kept to its budget: cut on a character boundary and ended with "…"; true in
// `cut` when it was.
std::string kept_header_text(std::string text, bool& cut) {
  static constexpr std::string_view kEllipsis = "…";
  cut = text.size() > kMaxHeaderTextBytes;
  if (!cut) return text;
  text.resize(utf8_prefix(text, kMaxHeaderTextBytes - kEllipsis.size()).size());
  text += kEllipsis;
  return text;
}

// The headers of a fetched message, with their fallbacks and budgets; the notes of what was cut.
IncomingMessage headers_of(std::string_view mailbox_id, uint32_t uid, const MimePart& root,
                           std::vector<std::string>& notes) {
  IncomingMessage m;
  m.mailbox_id = std::string(mailbox_id);
  m.message_uid = std::to_string(uid);
  // An id cut short could be another message's: one too long to keep is left out.
  m.message_id = header_value(root, "Message-ID");
  if (m.message_id && m.message_id->size() > kMaxHeaderTextBytes) m.message_id.reset();
  m.references = thread_references(root, kMaxThreadReferences, kMaxHeaderTextBytes);
  bool cut = false;
  m.sender = kept_header_text(header_value(root, "From").value_or("未知发件人"), cut);
  if (cut) notes.emplace_back(kNoteSenderCut);
  m.subject = kept_header_text(header_value(root, "Subject").value_or("(无主题)"), cut);
  if (cut) notes.emplace_back(kNoteSubjectCut);
  std::optional<UtcTime> date;
  if (auto text = header_value(root, "Date")) date = parse_mail_date(*text);
  m.received_at = date ? *date : now_utc();
  m.recipients_to = addresses_of(root, "To", cut);
  if (cut) notes.push_back(fmt::format(fmt::runtime(kNoteToCut), m.recipients_to.size()));
  m.recipients_cc = addresses_of(root, "Cc", cut);
  if (cut) notes.push_back(fmt::format(fmt::runtime(kNoteCcCut), m.recipients_cc.size()));
  return m;
}

// The body of a message too large to download.
MailBodyParts too_large_body(uint64_t size) {
  MailBodyParts body;
  body.body_text = fmt::format(fmt::runtime(kMessageTooLarge), format_byte_size(size));
  body.preview_text = body.body_text;
  return body;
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
  std::vector<std::string> notes;
  FetchedMessage m{headers_of(mailbox_id, uid, message.root(), notes), extract_mail_body(message)};
  m.body->notes.insert(m.body->notes.begin(), notes.begin(), notes.end());
  return m;
}

FetchedMessage build_too_large_message(std::string_view mailbox_id, uint32_t uid, uint64_t size,
                                       std::optional<std::string> header) {
  std::vector<std::string> notes;
  std::optional<MimeMessage> parsed;
  if (header) {
    // The header alone is a message without a body; one the fetch cut short ends where it ends.
    if (!header->ends_with("\r\n\r\n") && !header->ends_with("\n\n")) *header += "\r\n\r\n";
    if (auto p = MimeMessage::parse(std::move(*header))) parsed = std::move(*p);
  }
  FetchedMessage m;
  if (parsed) {
    m.headers = headers_of(mailbox_id, uid, parsed->root(), notes);
  } else {
    m.headers.mailbox_id = std::string(mailbox_id);
    m.headers.message_uid = std::to_string(uid);
    m.headers.sender = "未知发件人";
    m.headers.subject = "(无主题)";
    m.headers.received_at = now_utc();
  }
  m.body = too_large_body(size);
  m.body->notes = std::move(notes);
  return m;
}

uint32_t new_mail_uid(const NewMail& mail) {
  if (const auto* skipped = std::get_if<SkippedMessage>(&mail)) return skipped->uid;
  return imap::parse_u32(std::get<FetchedMessage>(mail).headers.message_uid).value_or(0);
}

MailResult<std::unique_ptr<NewMailPasses>> NewMailPasses::open(const MailboxAccount& account,
                                                               const SyncProgressSink& sink,
                                                               CredentialStore& credentials) {
  ImapOpenOptions options;
  options.attempts = 2;
  const UtcTime started = current_clock().now();
  auto session = open_imap_session(account, sink, credentials, options);
  if (!session) return unexpected(session.error());
  std::unique_ptr<NewMailPasses> passes(new NewMailPasses(account, sink, std::move(*session)));
  passes->started_ = started;
  passes->uid_validity_ = passes->session_->uid_validity();
  return passes;
}

MailResult<std::unique_ptr<NewMailPasses>> NewMailPasses::start(
    const MailboxAccount& account, std::optional<std::chrono::year_month_day> since_day,
    const SyncProgressSink& sink, CredentialStore& credentials, bool whole_backlog) {
  auto passes = open(account, sink, credentials);
  if (!passes) return unexpected(passes.error());
  // A mailbox the server numbered anew: the last seen UID names nothing there any more, and the
  // search starts over as a first sync does.
  MailboxAccount as_now = account;
  const std::optional<uint32_t> validity = (*passes)->uid_validity();
  if (account.uid_validity && validity && *account.uid_validity != *validity) {
    as_now.last_seen_uid.reset();
  }
  auto uids = (*passes)->search(as_now, since_day, whole_backlog);
  if (!uids) return unexpected(uids.error());
  if (auto planned = (*passes)->plan(*uids); !planned) return unexpected(planned.error());
  return passes;
}

NewMailPasses::NewMailPasses(const MailboxAccount& account, const SyncProgressSink& sink,
                             std::unique_ptr<ImapSession> session)
    : account_(account), sink_(sink), session_(std::move(session)) {}

// A session given up half-way (a failure, or a caller that stops early) is dropped without
// LOGOUT, as a failed fetch always was.
NewMailPasses::~NewMailPasses() = default;

std::string NewMailPasses::fail(std::string_view label, const std::string& error) {
  failed_ = exchange_failure_text(label, error);
  return *failed_;
}

void NewMailPasses::logout() {
  if (logged_out_ || failed_) return;
  (void)session_->logout();
  logged_out_ = true;
}

MailResult<std::vector<ServerMessage>> NewMailPasses::inbox() {
  if (failed_) return unexpected(*failed_);
  auto all = session_->uid_search("ALL");
  if (!all) return unexpected(fail("拉取邮件失败", all.error()));
  std::vector<ServerMessage> out;
  out.reserve(all->size());
  for (uint32_t uid : *all) out.push_back(ServerMessage{uid, std::nullopt});
  for (size_t at = 0; at < all->size(); at += kSizesPerCommand) {
    const std::vector<uint32_t> chunk(
        all->begin() + static_cast<std::ptrdiff_t>(at),
        all->begin() + static_cast<std::ptrdiff_t>(std::min(all->size(), at + kSizesPerCommand)));
    auto answered = session_->uid_fetch_ranges(chunk, kMessageIdItems);
    if (!answered) return unexpected(fail("拉取邮件失败", answered.error()));
    for (const imap::FetchItem& item : *answered) {
      if (!item.header) continue;
      // The UIDs are ascending and each once, as the search gave them.
      auto it = std::lower_bound(out.begin(), out.end(), item.uid,
                                 [](const ServerMessage& m, uint32_t uid) { return m.uid < uid; });
      if (it == out.end() || it->uid != item.uid) continue;
      it->message_id = header_field(*item.header);
      if (it->message_id && it->message_id->size() > kMaxHeaderTextBytes) it->message_id.reset();
    }
  }
  return out;
}

MailResult<std::vector<uint32_t>> NewMailPasses::search(
    const MailboxAccount& account, std::optional<std::chrono::year_month_day> since_day,
    bool whole_backlog) {
  if (failed_) return unexpected(*failed_);
  const bool date_mode = since_day.has_value();
  const uint64_t last_seen = date_mode ? 0 : parse_last_seen_uid(account.last_seen_uid);
  report_sync_stage(sink_, account_, MailboxSyncStage::Searching, std::nullopt, false, true);
  std::vector<uint32_t> uids;
  // The last possible UID leaves nothing above it; 64 bits keep L + 1 from wrapping to 0.
  const bool nothing_above = !date_mode && last_seen >= 0xFFFFFFFFull;
  if (!nothing_above) {
    std::string key = date_mode       ? "SINCE " + format_imap_date(*since_day)
                      : last_seen > 0 ? fmt::format("UID {}:*", last_seen + 1)
                                      : std::string("ALL");
    auto found = session_->uid_search(key);
    if (!found) return unexpected(fail("搜索新邮件失败", found.error()));
    // Ascending and distinct. A range ending in "*" always answers the highest UID, even when
    // it is not above L.
    for (uint32_t uid : *found) {
      if (date_mode || uid > last_seen) uids.push_back(uid);
    }
  }
  found_ = uids.size();
  left_out_ = 0;
  const size_t cap = date_mode ? kSinceDayCap : kNewMailCap;
  pass_cap_ = cap;
  if (uids.size() > cap) {
    if (!date_mode && last_seen > 0) {
      // A backlog drains from its oldest end, so that no UID is ever skipped for good.
      if (!whole_backlog) uids.resize(cap);
    } else {
      left_out_ = uids.size() - cap;
      uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(cap));
    }
  }
  return uids;
}

MailResult<size_t> NewMailPasses::count_before(std::chrono::year_month_day day) {
  if (failed_) return unexpected(*failed_);
  auto found = session_->uid_search("BEFORE " + format_imap_date(day));
  if (!found) return unexpected(fail("搜索新邮件失败", found.error()));
  return found->size();
}

MailResult<void> NewMailPasses::plan(const std::vector<uint32_t>& uids) {
  if (failed_) return unexpected(*failed_);
  batches_.clear();
  next_batch_ = 0;
  if (uids.empty()) {
    logout();
    report_sync_stage(sink_, account_, MailboxSyncStage::Fetching, std::string("无新邮件"), false,
                      true);
    return {};
  }
  // The sizes first, however few the messages: a message too large to hold is never
  // downloaded (on a slow line, reading it through would take the whole session and import
  // nothing), and no pass asks for more than one answer may hold. A message the server gives no
  // size for is asked for whole: should it be too large after all, the client drops it and
  // next_mail() takes its header.
  std::map<uint32_t, uint64_t> sizes;
  for (size_t at = 0; at < uids.size(); at += kSizesPerCommand) {
    const std::vector<uint32_t> chunk(
        uids.begin() + static_cast<std::ptrdiff_t>(at),
        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kSizesPerCommand)));
    auto answered = session_->uid_fetch_ranges(chunk, kSizeItems);
    if (!answered) return unexpected(fail("拉取邮件失败", answered.error()));
    for (const imap::FetchItem& item : *answered) {
      if (item.size) sizes[item.uid] = *item.size;
    }
  }
  Batch batch;
  uint64_t batch_bytes = 0;
  auto close_batch = [&] {
    if (batch.size() > 0) batches_.push_back(std::move(batch));
    batch = Batch{};
    batch_bytes = 0;
  };
  for (uint32_t uid : uids) {
    const auto known = sizes.find(uid);
    const uint64_t size = known == sizes.end() ? 0 : known->second;
    if (size > imap::kMaxMessageBytes) {
      batch.too_large.emplace_back(uid, size);
    } else {
      if (batch.size() > 0 && batch_bytes + size > kMaxPassBytes) close_batch();
      batch.whole.emplace_back(uid, size);
      batch_bytes += size;
    }
    if (batch.size() >= pass_cap_) close_batch();
  }
  close_batch();
  return {};
}

MailResult<bool> NewMailPasses::next_pass() {
  if (failed_) return unexpected(*failed_);
  pass_size_ = 0;
  ready_.clear();
  commands_.clear();
  next_command_ = 0;
  pending_.reset();
  dropped_.clear();
  // The first pass always; a later one only while half the session's time is left, so that a
  // pass started is not cut off by the session's limit.
  const bool no_time = next_batch_ > 0 && current_clock().now().seconds - started_.seconds >=
                                              kImapSessionTimeLimit.count() / 2;
  if (next_batch_ >= batches_.size() || no_time) {
    logout();
    return false;
  }
  Batch& batch = batches_[next_batch_++];
  pass_size_ = batch.size();
  report_sync_stage(sink_, account_, MailboxSyncStage::Fetching,
                    fmt::format("共 {} 封", batch.size()), false, true);
  // The smallest first, so that a large message on a slow line keeps no small one waiting; the
  // small ones share commands.
  std::stable_sort(batch.whole.begin(), batch.whole.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  uint64_t command_bytes = 0;
  for (const auto& [uid, size] : batch.whole) {
    if (commands_.empty() || command_bytes + size > kMaxCommandBytes) {
      commands_.emplace_back();
      command_bytes = 0;
    }
    commands_.back().push_back(uid);
    command_bytes += size;
  }
  // The too-large ones come first, by their headers: few bytes each.
  auto headers = fetch_headers(batch.too_large);
  if (!headers) return unexpected(headers.error());
  for (FetchedMessage& m : *headers) ready_.emplace_back(std::move(m));
  return true;
}

MailResult<std::vector<FetchedMessage>> NewMailPasses::fetch_headers(
    const std::vector<std::pair<uint32_t, uint64_t>>& too_large) {
  struct HeaderOnly {
    uint32_t uid = 0;
    uint64_t size = 0;
    std::optional<std::string> header;
  };
  std::vector<HeaderOnly> known;
  std::vector<FetchedMessage> out;
  if (too_large.empty()) return out;
  std::vector<uint32_t> asked;
  for (const auto& [uid, size] : too_large) {
    asked.push_back(uid);
    known.push_back(HeaderOnly{uid, size, std::nullopt});
  }
  auto items = session_->uid_fetch(asked, kHeaderItems);
  if (!items) return unexpected(fail("拉取邮件失败", items.error()));
  for (imap::FetchItem& item : *items) {
    for (HeaderOnly& h : known) {
      if (h.uid != item.uid) continue;
      h.header = std::move(item.header);
      if (h.size == 0 && item.size) h.size = *item.size;
    }
  }
  // A message the server did not answer at all is still one the search found: it is stored by
  // what is known of it, so that it does not come back.
  for (HeaderOnly& h : known) {
    out.push_back(build_too_large_message(account_.id, h.uid, h.size, std::move(h.header)));
  }
  return out;
}

MailResult<std::optional<NewMail>> NewMailPasses::next_mail() {
  while (true) {
    if (failed_) return unexpected(*failed_);
    if (!ready_.empty()) {
      NewMail mail = std::move(ready_.front());
      ready_.pop_front();
      return std::optional<NewMail>(std::move(mail));
    }
    if (!pending_) {
      if (next_command_ >= commands_.size()) return std::optional<NewMail>();
      // The client keeps only answers for these UIDs, so nothing else can reach the last seen
      // UID.
      auto sent = session_->send_uid_fetch(commands_[next_command_++], kFetchItems);
      if (!sent) return unexpected(fail("拉取邮件失败", sent.error()));
      pending_ = std::move(*sent);
      continue;
    }
    auto item = session_->read_fetch_item(*pending_);
    if (!item) return unexpected(fail("拉取邮件失败", item.error()));
    if (!*item) {
      pending_.reset();
      // A message larger than its size said (or with no size) was dropped by the client: its
      // header is asked for once its command is through.
      if (!dropped_.empty()) {
        auto headers = fetch_headers(dropped_);
        dropped_.clear();
        if (!headers) return unexpected(headers.error());
        for (FetchedMessage& m : *headers) ready_.emplace_back(std::move(m));
      }
      continue;
    }
    imap::FetchItem& got = **item;
    if (got.body_skipped) {
      dropped_.emplace_back(got.uid, *got.body_skipped);
      continue;
    }
    if (!got.body) continue;
    auto parsed = MimeMessage::parse(std::move(*got.body));
    got.body.reset();
    if (!parsed) {
      return std::optional<NewMail>(
          SkippedMessage{got.uid, fmt::format("解析邮件 {} 失败：{}", got.uid, parsed.error())});
    }
    return std::optional<NewMail>(build_fetched_message(account_.id, got.uid, *parsed));
  }
}

MailResult<NewMessages> fetch_new_messages(const MailboxAccount& account,
                                           std::optional<std::chrono::year_month_day> since_day,
                                           const SyncProgressSink& sink,
                                           CredentialStore& credentials) {
  auto passes = NewMailPasses::start(account, since_day, sink, credentials, false);
  if (!passes) return unexpected(passes.error());
  NewMessages out;
  auto started = (*passes)->next_pass();
  if (!started) return unexpected(started.error());
  while (*started) {
    auto mail = (*passes)->next_mail();
    if (!mail) return unexpected(mail.error());
    if (!*mail) break;
    if (auto* skipped = std::get_if<SkippedMessage>(&**mail)) {
      out.skipped.push_back(std::move(*skipped));
    } else {
      out.messages.push_back(std::get<FetchedMessage>(std::move(**mail)));
    }
  }
  (*passes)->logout();
  auto numeric = [](const FetchedMessage& m) {
    return imap::parse_u32(m.headers.message_uid).value_or(0);
  };
  std::stable_sort(
      out.messages.begin(), out.messages.end(),
      [&](const FetchedMessage& a, const FetchedMessage& b) { return numeric(a) < numeric(b); });
  return out;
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
  if (renumbered_since_sync(account, imap)) {
    (void)imap.logout();
    return unexpected(fmt::format("补抓正文失败：{}", kRenumberedSinceSync));
  }
  for (size_t from = 0; from < uids.size(); from += kBackfillBatch) {
    if (from > 0) std::this_thread::sleep_for(kBackfillPause);
    size_t to = std::min(uids.size(), from + kBackfillBatch);
    report_sync_stage(sink, account, MailboxSyncStage::Fetching,
                      fmt::format("补抓正文 {}/{}", bodies.size(), uids.size()), false, true);
    const std::vector<uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(from),
                                      uids.begin() + static_cast<std::ptrdiff_t>(to));
    auto items = imap.uid_fetch(batch, kFetchItems);
    if (!items) return unexpected(exchange_failure_text("补抓正文失败", items.error()));
    for (imap::FetchItem& item : *items) {
      if (item.body_skipped) {
        bodies[std::to_string(item.uid)] = too_large_body(*item.body_skipped);
        continue;
      }
      if (!item.body) continue;
      auto parsed = MimeMessage::parse(std::move(*item.body));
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
    CredentialStore& credentials, const std::optional<std::string>& expected_message_id,
    const AttachmentSink* sink) {
  auto session = open_inbox_session(account, discarding_sync_sink(), credentials);
  if (!session) return unexpected(session.error());
  ImapSession& imap = **session;
  auto result = [&]() -> MailResult<FetchedAttachment> {
    if (renumbered_since_sync(account, imap)) {
      return unexpected(fmt::format("拉取附件失败：{}", kRenumberedSinceSync));
    }
    auto items = imap.uid_fetch({uid}, kFetchItems);
    if (!items) return unexpected(exchange_failure_text("拉取附件失败", items.error()));
    auto with_body = std::find_if(items->begin(), items->end(), [](const imap::FetchItem& i) {
      return i.body.has_value() || i.body_skipped.has_value();
    });
    if (with_body == items->end()) return unexpected(fmt::format("未取到 UID {} 的邮件正文", uid));
    if (with_body->body_skipped) {
      return unexpected(fmt::format(fmt::runtime(kAttachmentOfTooLarge),
                                    format_byte_size(*with_body->body_skipped)));
    }
    auto parsed = MimeMessage::parse(std::move(*with_body->body));
    if (!parsed) return unexpected(fmt::format("解析邮件 {} 失败：{}", uid, parsed.error()));
    if (expected_message_id && !same_message(*parsed, *expected_message_id)) {
      return unexpected(fmt::format("未取到 UID {} 的邮件正文", uid));
    }
    auto part = part_at_path(parsed->root(), part_path);
    if (!part) return unexpected(std::string("附件部件不存在或邮件结构已变"));
    FetchedAttachment a;
    a.content_type = part->mime_type();
    a.filename = part_file_name(*part);
    if (sink) {
      // Decoded straight to where it goes: the message is held once, its part not at all.
      auto written = part->write_decoded(*sink);
      if (!written) return unexpected(fmt::format("读取附件字节失败：{}", written.error()));
      return a;
    }
    auto data = part->decoded_bytes();
    if (!data) return unexpected(fmt::format("读取附件字节失败：{}", data.error()));
    a.data = std::move(*data);
    return a;
  }();
  (void)imap.logout();
  return result;
}

}  // namespace tandrel

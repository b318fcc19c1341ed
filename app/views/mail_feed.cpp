#include "app/views/mail_feed.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "app/ai/ai_processing.h"
#include "app/ai/thread_line_view.h"
#include "app/views/dashboard_dtos.h"
#include "app/views/local_calendar.h"
#include "app/views/newest_first.h"
#include "app/views/notify_history.h"
#include "app/wire/activity_rows.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/records/audit_log.h"
#include "core/records/mailbox_account.h"
#include "core/records/reminder_task.h"
#include "core/reminder/channel_mirror.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"
#include "core/util/shares.h"

namespace tandrel {

namespace {

std::string_view privacy_label(PrivacyLevel level) {
  static constexpr std::array<std::string_view, 10> kLabels = {
      "S0 设置", "S1 规则",     "S2 记忆",       "S3 邮件头",   "S4 邮件正文",
      "S5 附件", "C0 云端设置", "C1 云端邮件头", "C2 云端正文", "C3 云端附件"};
  return kLabels[static_cast<size_t>(level)];
}

// The verdict texts of one decision.
struct DecisionLabels {
  RuleResult rule;
  DecisionVerdict verdict;
  std::optional<std::string_view> protected_note;
  std::optional<std::string_view> block_note;
};

DecisionLabels decision_labels(MailDecision decision) {
  switch (decision) {
    case MailDecision::Ignored:
      return {RuleResult::Block, DecisionVerdict::None, std::nullopt, "已静默或归档"};
    case MailDecision::Protected:
      return {RuleResult::Protect, DecisionVerdict::None, "AI 不读取正文，仅基于元数据判断",
              std::nullopt};
    case MailDecision::Important:
      return {RuleResult::Allow, DecisionVerdict::Important, std::nullopt, std::nullopt};
    case MailDecision::Normal:
      return {RuleResult::Allow, DecisionVerdict::Low, std::nullopt, std::nullopt};
    case MailDecision::Pending:
      break;
  }
  return {RuleResult::Allow, DecisionVerdict::None, std::nullopt, std::nullopt};
}

std::optional<std::string> to_owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::string decision_rule_source(const MailEvent& event) {
  if (event.decision_reason) {
    const std::string_view reason = trim_unicode_whitespace(*event.decision_reason);
    constexpr std::string_view kMatched = "matched rule ";
    if (reason.starts_with(kMatched)) return "规则 " + std::string(reason.substr(kMatched.size()));
    if (reason == "no allow rule matched") return "未匹配规则";
    if (reason == "未发现重要性信号") return "未发现重要信号";
    if (!reason.empty()) return std::string(reason);
  }
  return std::string(privacy_label(event.privacy_level));
}

// The lists a feed row is joined with, each looked up in an index built once, so the feed stays
// linear in the lists. It holds views into the lists, which outlive it.
class DecisionRowJoins {
 public:
  DecisionRowJoins(const std::vector<MailboxAccount>& accounts,
                   const std::vector<ReminderTask>& reminders,
                   const std::vector<MemoryItem>& memory_items,
                   const std::vector<AuditLog>& audit_entries,
                   const std::vector<RuleHitEvent>& rule_hits) {
    for (const MailboxAccount& a : accounts) email_of_.try_emplace(a.id, &a.email);
    for (const RuleHitEvent& h : rule_hits) rule_of_.try_emplace(h.event_id, &h.rule_id);
    for (const ReminderTask& r : reminders) reminders_of_[r.event_id].push_back(&r);
    // An item naming the event twice (source_event_id and source_event_ids) is listed once.
    auto relate = [&](std::string_view event_id, const MemoryItem& item) {
      auto& related = memory_of_[event_id];
      if (related.empty() || related.back() != &item) related.push_back(&item);
    };
    for (const MemoryItem& item : memory_items) {
      relate(item.source_event_id, item);
      for (const std::string& id : item.source_event_ids) relate(id, item);
    }
    for (const MemoryItem& item : memory_items) title_of_.try_emplace(item.id, &item.title);
    // The first (newest) classification entry of an event decides its used memory.
    for (const AuditLog& entry : audit_entries) {
      const std::string* named = nullptr;
      if (const JsonValue* used = used_memory_value(entry, named)) {
        used_of_.try_emplace(*named, used);
      }
    }
  }

  // Sets every member of `row` from the event and the lists, whatever the row held before, so
  // one row and its buffers can be filled again for each event. The texts of an event given as
  // non-const are moved into the row (the event is not needed after it); of a const one, copied.
  template <class Event>
  void fill(DecisionRowDto& row, Event& e) const {
    auto pass = [](auto& member) -> decltype(auto) {
      if constexpr (std::is_const_v<Event>) {
        return std::as_const(member);
      } else {
        return std::move(member);
      }
    };
    if (auto it = email_of_.find(e.mailbox_id); it != email_of_.end()) {
      row.mailbox_email = *it->second;
    } else {
      row.mailbox_email = "未知邮箱";
    }
    row.received_at = e.received_at;
    row.created_at = e.created_at;
    row.time = local_clock_minute(e.received_at);
    row.from_name = sender_display_name(e.sender);
    const DecisionLabels labels = decision_labels(e.decision);
    row.rule = labels.rule;
    row.rule_src = decision_rule_source(e);
    row.verdict = labels.verdict;
    row.protected_note = to_owned(labels.protected_note);
    row.block_note = to_owned(labels.block_note);

    fill_joined(row, e);

    row.body_attachments.clear();
    row.body_attachments.reserve(e.body_attachments.size());
    for (const MailAttachment& a : e.body_attachments) {
      row.body_attachments.push_back(AttachmentMetadataDto::from_record(a));
    }
    row.ai_processed = e.ai_processed_at.has_value();
    row.ai_processed_at = e.ai_processed_at;
    row.ai_pending = awaits_ai_processing(e);
    row.ai_failed = ai_processing_failed(e);
    if (row.ai_pending) {
      row.ai_error = pass(e.ai_last_error);
    } else {
      row.ai_error.reset();
    }
    // The rest last, so nothing above reads a text that has moved.
    if (e.body_preview) {
      row.preview = pass(e.body_preview);
    } else {
      row.preview = e.body_text;
    }
    row.body_text = pass(e.body_text);
    row.body_html = pass(e.body_html);
    row.ai_summary = pass(e.ai_summary);
    row.recipients_to = pass(e.recipients_to);
    row.recipients_cc = pass(e.recipients_cc);
    row.body_notes = pass(e.body_notes);
    row.ai_tier_used = pass(e.ai_tier_used);
    row.ai_model_used = pass(e.ai_model_used);
    row.ai_degraded_from_tier = pass(e.ai_degraded_from_tier);
    row.ai_degrade_reason = pass(e.ai_degrade_reason);
    row.subject = pass(e.subject);
    row.from = pass(e.sender);
    row.mailbox_id = pass(e.mailbox_id);
    row.id = pass(e.id);
  }

  // The mailboxes that have an account, with the e-mail their rows show.
  std::vector<std::pair<std::string, std::string>> mailbox_emails() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(email_of_.size());
    for (const auto& [id, email] : email_of_) out.emplace_back(std::string(id), *email);
    return out;
  }

  // Each event some join names, with the text of what the joins give its row.
  std::vector<std::pair<std::string_view, std::string>> joined_texts() const {
    std::unordered_map<std::string_view, bool> named;
    for (const auto& entry : reminders_of_) named.emplace(entry.first, true);
    for (const auto& entry : memory_of_) named.emplace(entry.first, true);
    for (const auto& entry : used_of_) named.emplace(entry.first, true);
    for (const auto& entry : rule_of_) named.emplace(entry.first, true);
    std::vector<std::pair<std::string_view, std::string>> out;
    out.reserve(named.size());
    DecisionRowDto row;
    MailEvent bare;
    for (const auto& entry : named) {
      bare.id = std::string(entry.first);
      fill_joined(row, bare);
      JsonWriter w;
      w.raw('[');
      Codec<std::vector<std::string>>::write(w, row.notified);
      w.raw(',');
      Codec<std::vector<TodoDto>>::write(w, row.ai_todos);
      w.raw(',');
      Codec<std::optional<std::string>>::write(w, row.ai_memory);
      w.raw(',');
      Codec<std::vector<std::string>>::write(w, row.used_memory_ids);
      w.raw(',');
      Codec<std::vector<std::string>>::write(w, row.used_memory);
      w.raw(',');
      Codec<std::optional<std::string>>::write(w, row.matched_rule_id);
      w.raw(']');
      out.emplace_back(entry.first, w.take());
    }
    return out;
  }

 private:
  // The members of the row that the reminders, the memory items, the audit entries and the rule
  // hits give.
  void fill_joined(DecisionRowDto& row, const MailEvent& e) const {
    if (auto rule_it = rule_of_.find(e.id); rule_it != rule_of_.end()) {
      row.matched_rule_id = *rule_it->second;
    } else {
      row.matched_rule_id.reset();
    }

    auto reminders_it = reminders_of_.find(e.id);
    row.notified = reminder_delivery_labels(
        reminders_it == reminders_of_.end() ? kNoReminders : reminders_it->second);

    auto memory_it = memory_of_.find(e.id);
    const auto& related = memory_it == memory_of_.end() ? kNoMemory : memory_it->second;
    row.ai_todos.clear();
    std::string memory_text;
    for (const MemoryItem* item : related) {
      if (item->kind == MemoryKind::Todo) {
        row.ai_todos.push_back(TodoDto::from_memory_item(*item));
      } else {
        if (!memory_text.empty()) memory_text += "；";
        memory_text += item->title;
      }
    }
    if (!memory_text.empty()) {
      row.ai_memory = std::move(memory_text);
    } else {
      row.ai_memory.reset();
    }

    if (auto used_it = used_of_.find(e.id); used_it != used_of_.end()) {
      row.used_memory_ids = json_string_items(*used_it->second);
    } else {
      row.used_memory_ids.clear();
    }
    row.used_memory.clear();
    for (const std::string& id : row.used_memory_ids) {
      if (auto title_it = title_of_.find(id); title_it != title_of_.end()) {
        row.used_memory.push_back(*title_it->second);
      }
    }
  }

  static inline const std::vector<const ReminderTask*> kNoReminders;
  static inline const std::vector<const MemoryItem*> kNoMemory;

  std::unordered_map<std::string_view, const std::string*> email_of_;
  std::unordered_map<std::string_view, std::vector<const ReminderTask*>> reminders_of_;
  std::unordered_map<std::string_view, std::vector<const MemoryItem*>> memory_of_;
  std::unordered_map<std::string_view, const std::string*> title_of_;
  std::unordered_map<std::string_view, const JsonValue*> used_of_;
  std::unordered_map<std::string_view, const std::string*> rule_of_;
};

namespace {

// The feed's order of the events: newest received first, ties in list order.
std::vector<size_t> feed_order(const std::vector<MailEvent>& events) {
  return newest_first(events, [](const MailEvent& e) { return e.received_at; });
}

}  // namespace

std::vector<DecisionRowDto> build_decision_rows(std::vector<MailEvent> events,
                                                const std::vector<MailboxAccount>& accounts,
                                                const std::vector<ReminderTask>& reminders,
                                                const std::vector<MemoryItem>& memory_items,
                                                const std::vector<AuditLog>& audit_entries,
                                                const std::vector<RuleHitEvent>& rule_hits) {
  const DecisionRowJoins joins(accounts, reminders, memory_items, audit_entries, rule_hits);
  std::vector<DecisionRowDto> rows;
  rows.reserve(events.size());
  for (size_t index : feed_order(events)) {
    MailEvent& e = events[index];
    // Filled in its place in the list: a row is large, and most of its members stay empty.
    joins.fill(rows.emplace_back(), e);
    // What is left of the event goes now, so the rows after it can take its memory instead of
    // the feed holding both lists whole at its end.
    e = MailEvent{};
  }
  return rows;
}

struct DecisionRowFeed::Data {
  Data(std::shared_ptr<const void> keep_in,
       std::shared_ptr<const std::vector<const MailEvent*>> ordered,
       std::vector<MailboxAccount> accounts_in, std::vector<ReminderTask> reminders_in,
       std::vector<MemoryItem> memory_items_in, std::vector<AuditLog> audit_in,
       std::vector<RuleHitEvent> rule_hits_in)
      : keep(std::move(keep_in)),
        events(std::move(ordered)),
        accounts(std::move(accounts_in)),
        reminders(std::move(reminders_in)),
        memory_items(std::move(memory_items_in)),
        audit(std::move(audit_in)),
        rule_hits(std::move(rule_hits_in)),
        joins(accounts, reminders, memory_items, audit, rule_hits) {}

  std::shared_ptr<const void> keep;
  // In the feed's order.
  std::shared_ptr<const std::vector<const MailEvent*>> events;
  std::vector<MailboxAccount> accounts;
  std::vector<ReminderTask> reminders;
  std::vector<MemoryItem> memory_items;
  std::vector<AuditLog> audit;
  std::vector<RuleHitEvent> rule_hits;
  // Views into the lists above, which stay where they are.
  DecisionRowJoins joins;

  // The row of the event at `index` of the feed's order, into `row`.
  void fill(DecisionRowDto& row, size_t index) const {
    joins.fill(row, *(*events)[index]);
    row.body_text.reset();
  }
};

void RowDigestsSlot::put(std::shared_ptr<const RowDigestList> digests) {
  std::lock_guard lock(mutex_);
  digests_ = std::move(digests);
}

std::shared_ptr<const RowDigestList> RowDigestsSlot::get() const {
  std::lock_guard lock(mutex_);
  return digests_;
}

DecisionRowFeed::DecisionRowFeed() = default;

DecisionRowFeed::DecisionRowFeed(std::vector<MailEvent> events,
                                 std::vector<MailboxAccount> accounts,
                                 std::vector<ReminderTask> reminders,
                                 std::vector<MemoryItem> memory_items,
                                 std::vector<AuditLog> audit_entries,
                                 std::vector<RuleHitEvent> rule_hits) {
  auto held = std::make_shared<const std::vector<MailEvent>>(std::move(events));
  auto ordered = std::make_shared<std::vector<const MailEvent*>>();
  ordered->reserve(held->size());
  for (size_t index : feed_order(*held)) ordered->push_back(&(*held)[index]);
  data_ = std::make_shared<const Data>(std::move(held), std::move(ordered), std::move(accounts),
                                       std::move(reminders), std::move(memory_items),
                                       std::move(audit_entries), std::move(rule_hits));
}

DecisionRowFeed::DecisionRowFeed(std::shared_ptr<const void> keep,
                                 std::shared_ptr<const std::vector<const MailEvent*>> ordered,
                                 std::vector<MailboxAccount> accounts,
                                 std::vector<ReminderTask> reminders,
                                 std::vector<MemoryItem> memory_items,
                                 std::vector<AuditLog> audit_entries,
                                 std::vector<RuleHitEvent> rule_hits)
    : data_(std::make_shared<const Data>(std::move(keep), std::move(ordered), std::move(accounts),
                                         std::move(reminders), std::move(memory_items),
                                         std::move(audit_entries), std::move(rule_hits))) {}

size_t DecisionRowFeed::size() const { return data_ ? data_->events->size() : 0; }

const MailEvent& DecisionRowFeed::event(size_t position) const {
  return *(*data_->events)[position];
}

std::vector<DecisionRowDto> DecisionRowFeed::rows() const {
  std::vector<DecisionRowDto> out(size());
  for (size_t i = 0; i < out.size(); ++i) data_->fill(out[i], i);
  return out;
}

void DecisionRowFeed::set_known_digests(std::shared_ptr<const RowDigestList> digests) {
  known_ = std::move(digests);
}

std::vector<std::pair<std::string, std::string>> DecisionRowFeed::mailbox_emails() const {
  if (!data_) return {};
  return data_->joins.mailbox_emails();
}

std::vector<std::pair<std::string_view, std::string>> DecisionRowFeed::joined_texts() const {
  if (!data_) return {};
  return data_->joins.joined_texts();
}

namespace {

// SHA-256 of row texts, one context and one fetched algorithm for many rows: looking the
// algorithm up for each row takes a lock of libcrypto's, which the threads writing rows side by
// side then queue on.
class RowHasher {
 public:
  RowHasher()
      : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free),
        sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free) {}

  // The digest of `text` into `out`; false when libcrypto fails.
  bool digest(std::string_view text, DecisionRowFeed::RowDigest& out) {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx_ || !sha256_ || EVP_DigestInit_ex2(ctx_.get(), sha256_.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx_.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(ctx_.get(), full, &length) != 1 || length < out.size()) {
      return false;
    }
    std::memcpy(out.data(), full, out.size());
    return true;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha256_;
};

// The rows are shared out among a few threads when there are enough of them: each is written
// (and hashed) on its own from data no thread changes, and at 50,000 mails writing them on one
// took most of the first snapshot's time.
size_t row_shares(size_t count, size_t rows_per_thread) {
  constexpr size_t kMostThreads = 4;
  return share_count(count, rows_per_thread, kMostThreads);
}

// A row hashed alone needs one row's buffer a thread.
constexpr size_t kHashedRowsPerThread = 4096;
// A share written for the answer holds its text until it is appended, beside the answer itself:
// at 10,000 rows that raised the peak by two thirds of the answer for a few milliseconds gained.
constexpr size_t kWrittenRowsPerThread = 16384;
// The rows a share writes before the shares' texts are appended to the answer. What a round
// writes is held until it is appended and, for an answer that leaves while it is written, handed
// on as one piece: at 100,000 mails, rounds of 4,096 rows a share kept the app's peak about
// 45 MiB higher than rounds of 1,024, in share texts and pieces of nearly 4 MiB on their way to
// the page, and the whole answer was no faster for it.
constexpr size_t kRowsPerShareRound = 1024;

}  // namespace

template <class Position>
bool DecisionRowFeed::write_in_shares(JsonWriter& w, size_t count, const Position& position,
                                      std::vector<RowDigest>* digests) const {
  const size_t shares = row_shares(count, kWrittenRowsPerThread);
  // Share 0 writes into `w` itself, the others into writers of their own, appended in order
  // after each round; their buffers serve every round.
  std::vector<JsonWriter> others(shares - 1);
  std::atomic<bool> hashed = true;
  w.raw('[');
  // One share undrained appends nothing, so it writes its rows in one go; a drained writer hands
  // its text over only at the end of a round, so it writes in rounds even alone.
  const size_t round = shares == 1 && !w.draining() ? count : shares * kRowsPerShareRound;
  for (size_t begin = 0; begin < count; begin += round) {
    const size_t in_round = std::min(round, count - begin);
    in_shares(in_round, shares, [&](size_t share, size_t from, size_t to) {
      JsonWriter& out = share == 0 ? w : others[share - 1];
      std::optional<RowHasher> hasher;
      if (digests) hasher.emplace();
      DecisionRowDto row;
      for (size_t i = from; i < to; ++i) {
        // Share 0 goes on from the row the round before appended last.
        if (i > from || (share == 0 && begin > 0)) out.raw(',');
        const size_t at = position(begin + i);
        data_->fill(row, at);
        const size_t start = out.text().size();
        Codec<DecisionRowDto>::write(out, row);
        if (hasher && hashed.load(std::memory_order_relaxed) &&
            !hasher->digest(std::string_view(out.text()).substr(start), (*digests)[at])) {
          hashed = false;
        }
      }
    });
    // A writer with a drain hands each round over as it is appended, so that no more than a
    // round of the rows is held at once.
    w.flush();
    for (JsonWriter& share : others) {
      if (share.error()) w.fail(*share.error());
      if (!share.text().empty()) {
        w.raw(',');
        w.raw(share.text());
      }
      share.text().clear();
      w.flush();
    }
  }
  w.raw(']');
  return hashed;
}

void DecisionRowFeed::write(JsonWriter& w) const {
  write_in_shares(
      w, size(), [](size_t i) { return i; }, nullptr);
}

bool DecisionRowFeed::write_rows(JsonWriter& w, std::span<const uint32_t> positions,
                                 std::vector<RowDigest>* digests) const {
  return write_in_shares(
      w, positions.size(), [&](size_t i) { return positions[i]; }, digests);
}

std::optional<std::vector<DecisionRowFeed::RowDigest>> DecisionRowFeed::row_digests() const {
  if (known_) return known_->to_vector();
  std::vector<RowDigest> out(size());
  std::vector<uint32_t> all(out.size());
  std::iota(all.begin(), all.end(), 0u);
  if (!digest_rows(all, out)) return std::nullopt;
  return out;
}

bool DecisionRowFeed::digest_rows(std::span<const uint32_t> positions,
                                  std::span<RowDigest> digests) const {
  if (positions.empty()) return true;
  std::atomic<bool> failed = false;
  in_shares(positions.size(), row_shares(positions.size(), kHashedRowsPerThread),
            [&](size_t, size_t from, size_t to) {
              // One context and one buffer for every row of the share.
              RowHasher hasher;
              JsonWriter w;
              DecisionRowDto row;
              for (size_t i = from; i < to && !failed.load(std::memory_order_relaxed); ++i) {
                w.text().clear();
                const uint32_t at = positions[i];
                data_->fill(row, at);
                Codec<DecisionRowDto>::write(w, row);
                if (!hasher.digest(w.text(), digests[i])) failed = true;
              }
            });
  return !failed;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AttachmentMetadataDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AttachmentMetadataDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DecisionRowDto);
TANDREL_JSON_INSTANTIATE_SHAPE(DecisionRowDto);

}  // namespace tandrel

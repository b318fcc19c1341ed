// The first-scan digest of the stored mail: top senders, deadline and bill-or-code hints (a
// deadline hint is a deadline word, or a deadline the decision extraction found in the mail), and
// hinted mail from repeat senders that no AI processing has looked at yet.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/mail/first_scan_counts.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/service_context.h"
#include "core/records/decision_item.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"
#include "core/util/shares.h"

namespace tandrel {

namespace {

constexpr std::string_view kDeadlineWords[] = {"截止",    "到期",   "deadline", "due",
                                               "expires", "before", "最后期限"};
constexpr std::string_view kBillOrCodeWords[] = {
    "账单",   "对账单", "发票", "invoice",           "receipt",
    "验证码", "校验码", "otp",  "verification code", "code"};

// Which of the two word lists a lower-cased text holds a word of, found in one pass over the text:
// the words (each of two bytes or more) are listed by their first byte, so most bytes of a text
// are passed at a glance.
class HintWords {
 public:
  struct Found {
    bool deadline = false;
    bool bill = false;
  };

  HintWords() {
    for (std::string_view w : kDeadlineWords) by_first_[byte(w[0])].push_back({w, true});
    for (std::string_view w : kBillOrCodeWords) by_first_[byte(w[0])].push_back({w, false});
  }

  Found find(std::string_view lower) const {
    Found found;
    for (size_t i = 0; i < lower.size(); ++i) {
      for (const Word& w : by_first_[byte(lower[i])]) {
        bool& flag = w.deadline ? found.deadline : found.bill;
        // The second byte first: in Chinese text most characters share a first byte with a word.
        if (flag || i + 1 >= lower.size() || lower[i + 1] != w.text[1] ||
            lower.compare(i, w.text.size(), w.text) != 0) {
          continue;
        }
        flag = true;
        if (found.deadline && found.bill) return found;
      }
    }
    return found;
  }

 private:
  struct Word {
    std::string_view text;
    bool deadline;
  };
  static unsigned char byte(char c) { return static_cast<unsigned char>(c); }
  std::vector<Word> by_first_[256];
};

constexpr size_t kTopSenders = 5;
// Enough texts for a share to be worth its thread.
constexpr size_t kHintedPerThread = 4096;
constexpr size_t kMostHintThreads = 4;
// Enough mails for every thread's share of a slice.
constexpr size_t kSeenAtOnce = kHintedPerThread * kMostHintThreads;
constexpr size_t kMaybeMissed = 12;

// ASCII lower case, inline: every byte of every mail's sender and texts passes through it.
char ascii_lower_byte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

FirstScanHints first_scan_hints(const MailEvent& e, std::string& scratch) {
  static const HintWords hint_words;
  // Lower-cased once for both lists, whose words are lower case already.
  scratch.assign(e.subject);
  scratch += ' ';
  if (e.body_preview) scratch += *e.body_preview;
  for (char& c : scratch) c = ascii_lower_byte(c);
  const HintWords::Found found = hint_words.find(scratch);
  return {found.deadline, found.bill};
}

AppResult<FirstScanSummaryDto> MailService::build_first_scan_summary(
    const std::optional<std::string>& account_id) {
  auto all = context_->core->store()->list_mail_events();
  if (!all) return unexpected(AppError::Core(std::move(all).error()));
  auto decisions = context_->core->store()->list_decision_items(std::nullopt);
  if (!decisions) return unexpected(AppError::Core(std::move(decisions).error()));
  return first_scan_summary_over(*all, *decisions, account_id);
}

FirstScanSummaryDto MailService::first_scan_summary_over(
    const std::vector<MailEvent>& all, const std::vector<DecisionItem>& decisions,
    const std::optional<std::string>& account_id) {
  std::vector<const MailEvent*> events;
  for (const auto& e : all) {
    if (!account_id || e.mailbox_id == *account_id) events.push_back(&e);
  }
  return FirstScanCounts::of(events, FirstScanCounts::found_deadlines(decisions))
      .summary(account_id, now_utc());
}

namespace {

uint32_t saturated_count(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

bool FirstScanCounts::Rank::operator<(const Rank& o) const {
  if (count != o.count) return count > o.count;
  if (last_seen != o.last_seen) return last_seen > o.last_seen;
  return sender < o.sender;
}

std::vector<FirstScanCounts::Seen> FirstScanCounts::seen_of(
    std::span<const MailEvent* const> events) {
  std::vector<Seen> seen(events.size());
  // Each mail's hints depend on its own texts only: a store read whole looks through them side
  // by side.
  in_shares(events.size(), share_count(events.size(), kHintedPerThread, kMostHintThreads),
            [&](size_t, size_t from, size_t to) {
              std::string text;
              for (size_t i = from; i < to; ++i) {
                const MailEvent& e = *events[i];
                const std::string_view address = angle_address(e.sender);
                std::string& key = seen[i].sender;
                key.resize(address.size());
                for (size_t k = 0; k < address.size(); ++k) key[k] = ascii_lower_byte(address[k]);
                const FirstScanHints found = first_scan_hints(e, text);
                seen[i].deadline = found.deadline;
                seen[i].bill = found.bill;
              }
            });
  return seen;
}

std::unordered_set<std::string> FirstScanCounts::found_deadlines(
    const std::vector<DecisionItem>& decisions) {
  // Whatever became of the decision since.
  std::unordered_set<std::string> ids;
  for (const DecisionItem& d : decisions) {
    if (d.deadline) ids.insert(d.event_id);
  }
  return ids;
}

FirstScanCounts FirstScanCounts::of(std::span<const MailEvent* const> events,
                                    std::unordered_set<std::string> found_deadlines) {
  FirstScanCounts counts;
  counts.found_deadlines_ = std::move(found_deadlines);
  counts.apply({}, events);
  return counts;
}

void FirstScanCounts::set_found_deadlines(
    std::unordered_set<std::string> ids,
    const std::function<const MailEvent*(std::string_view id)>& event) {
  // The mail whose deadline came or went is counted again: taken away as it was counted, then
  // added with the new set.
  std::vector<const MailEvent*> changed;
  for (const std::string& id : ids) {
    if (found_deadlines_.contains(id)) continue;
    if (const MailEvent* e = event(id)) changed.push_back(e);
  }
  for (const std::string& id : found_deadlines_) {
    if (ids.contains(id)) continue;
    if (const MailEvent* e = event(id)) changed.push_back(e);
  }
  const std::vector<Seen> seen = seen_of(changed);
  for (size_t i = 0; i < changed.size(); ++i) count(*changed[i], seen[i], -1);
  found_deadlines_ = std::move(ids);
  for (size_t i = 0; i < changed.size(); ++i) count(*changed[i], seen[i], 1);
}

void FirstScanCounts::apply(std::span<const MailEvent* const> gone,
                            std::span<const MailEvent* const> came) {
  // What the mails' texts tell is had a slice at a time, each slice still read on several
  // threads: had for a whole store at once, it would be a key per mail held beside the heads.
  auto count_all = [this](std::span<const MailEvent* const> events, int64_t sign) {
    for (size_t from = 0; from < events.size(); from += kSeenAtOnce) {
      const auto slice = events.subspan(from, std::min(kSeenAtOnce, events.size() - from));
      const std::vector<Seen> seen = seen_of(slice);
      for (size_t i = 0; i < slice.size(); ++i) count(*slice[i], seen[i], sign);
    }
  };
  // Every mail that goes first: a changed mail keeps its id, which its new head then adds back.
  count_all(gone, -1);
  count_all(came, 1);
}

void FirstScanCounts::count(const MailEvent& e, const Seen& seen, int64_t sign) {
  auto at = senders_.try_emplace(seen.sender).first;
  Sender& s = at->second;
  if (s.count > 0) ranks_.erase(Rank{s.count, s.times.rbegin()->first, seen.sender});
  const bool deadline = seen.deadline || found_deadlines_.contains(e.id);
  const bool look = (deadline || seen.bill) && !e.ai_processed_at;
  if (sign > 0) {
    ++scanned_;
    if (deadline) ++deadline_hints_;
    if (seen.bill) ++bill_hints_;
    ++s.count;
    ++s.times[e.received_at];
    if (look) {
      s.hinted.insert(e.id);
      if (s.count >= 2) maybe_missed_.insert(e.id);
    }
    // The sender's second mail makes its hinted mail count as maybe missed.
    if (s.count == 2) maybe_missed_.insert(s.hinted.begin(), s.hinted.end());
  } else {
    --scanned_;
    if (deadline) --deadline_hints_;
    if (seen.bill) --bill_hints_;
    if (look) {
      s.hinted.erase(e.id);
      maybe_missed_.erase(e.id);
    }
    --s.count;
    if (auto t = s.times.find(e.received_at); t != s.times.end() && --t->second == 0) {
      s.times.erase(t);
    }
    if (s.count == 1) {
      for (const std::string& id : s.hinted) maybe_missed_.erase(id);
    }
  }
  if (s.count > 0) {
    ranks_.insert(Rank{s.count, s.times.rbegin()->first, seen.sender});
  } else {
    senders_.erase(at);
  }
}

FirstScanSummaryDto FirstScanCounts::summary(const std::optional<std::string>& account_id,
                                             UtcTime now) const {
  FirstScanSummaryDto summary;
  summary.account_id = account_id;
  summary.scanned_count = saturated_count(scanned_);
  for (const Rank& rank : ranks_) {
    if (summary.top_senders.size() == kTopSenders) break;
    summary.top_senders.push_back(
        TopSenderDto{rank.sender, saturated_count(rank.count), rank.last_seen});
  }
  summary.deadline_hint_count = saturated_count(deadline_hints_);
  summary.bill_or_otp_count = saturated_count(bill_hints_);
  for (const std::string& id : maybe_missed_) {
    if (summary.maybe_missed.size() == kMaybeMissed) break;
    summary.maybe_missed.push_back(id);
  }
  summary.generated_at = now;
  return summary;
}

AppResult<FirstScanSummaryDto> MailService::first_scan_summary() {
  return build_first_scan_summary(std::nullopt);
}

}  // namespace tandrel

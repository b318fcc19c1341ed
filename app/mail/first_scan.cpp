// The first-scan digest of the stored mail: top senders, deadline and bill-or-code hints (a
// deadline hint is a deadline word, or a deadline the decision extraction found in the mail), and
// hinted mail from repeat senders that no AI processing has looked at yet.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

void count_one_saturating(uint32_t& counter) {
  if (counter < std::numeric_limits<uint32_t>::max()) ++counter;
}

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
constexpr size_t kMaybeMissed = 12;

}  // namespace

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
  // The mail a deadline was found in, whatever became of the decision since.
  std::unordered_set<std::string_view> with_deadline;
  for (const DecisionItem& d : decisions) {
    if (d.deadline) with_deadline.insert(d.event_id);
  }

  std::vector<const MailEvent*> events;
  for (const auto& e : all) {
    if (!account_id || e.mailbox_id == *account_id) events.push_back(&e);
  }

  FirstScanSummaryDto summary;
  summary.account_id = account_id;
  summary.scanned_count = static_cast<uint32_t>(events.size());

  // ASCII lower case, inline: every byte of every mail's sender and texts passes through it.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // One tally per sender key, found by the key once per mail; each mail keeps its tally's slot
  // for the pass over the texts, which needs every sender's whole count.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> slot_of;
  std::vector<TopSenderDto> senders;
  std::vector<uint64_t> totals;
  std::vector<size_t> slots;
  slots.reserve(events.size());
  // One buffer for every key looked for, and one for every mail's lower-cased text: a snapshot
  // runs this over the whole store.
  std::string key;
  for (const MailEvent* e : events) {
    const std::string_view address = angle_address(e->sender);
    key.resize(address.size());
    for (size_t i = 0; i < address.size(); ++i) key[i] = lower(address[i]);
    auto it = slot_of.find(std::string_view(key));
    if (it == slot_of.end()) {
      it = slot_of.emplace(key, senders.size()).first;
      senders.push_back(TopSenderDto{key, 0, e->received_at});
      totals.push_back(0);
    }
    slots.push_back(it->second);
    ++totals[it->second];
  }

  // The texts are looked through side by side: each mail's hints depend on its own texts only,
  // and at tens of thousands of mails this pass was most of the digest, which every snapshot
  // makes.
  static const HintWords hint_words;
  std::vector<HintWords::Found> hints(events.size());
  in_shares(events.size(), share_count(events.size(), kHintedPerThread, kMostHintThreads),
            [&](size_t, size_t from, size_t to) {
              std::string text;
              for (size_t i = from; i < to; ++i) {
                const MailEvent& e = *events[i];
                // Lower-cased once for both lists, whose words are lower case already.
                text.assign(e.subject);
                text += ' ';
                if (e.body_preview) text += *e.body_preview;
                for (char& c : text) c = lower(c);
                hints[i] = hint_words.find(text);
              }
            });

  std::vector<std::string> missed;
  for (size_t i = 0; i < events.size(); ++i) {
    const MailEvent& e = *events[i];
    TopSenderDto& entry = senders[slots[i]];
    if (entry.last_seen < e.received_at) entry.last_seen = e.received_at;
    count_one_saturating(entry.count);

    const bool deadline = hints[i].deadline || with_deadline.contains(e.id);
    const bool bill = hints[i].bill;
    if (deadline) count_one_saturating(summary.deadline_hint_count);
    if (bill) count_one_saturating(summary.bill_or_otp_count);
    if ((deadline || bill) && !e.ai_processed_at && totals[slots[i]] >= 2) missed.push_back(e.id);
  }

  std::vector<TopSenderDto> top = std::move(senders);
  std::sort(top.begin(), top.end(), [](const TopSenderDto& a, const TopSenderDto& b) {
    if (a.count != b.count) return a.count > b.count;
    return b.last_seen < a.last_seen;
  });
  if (top.size() > kTopSenders) top.resize(kTopSenders);
  summary.top_senders = std::move(top);

  std::sort(missed.begin(), missed.end());
  if (missed.size() > kMaybeMissed) missed.resize(kMaybeMissed);
  summary.maybe_missed = std::move(missed);
  summary.generated_at = now_utc();
  return summary;
}

AppResult<FirstScanSummaryDto> MailService::first_scan_summary() {
  return build_first_scan_summary(std::nullopt);
}

}  // namespace tandrel

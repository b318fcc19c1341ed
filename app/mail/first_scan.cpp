// The first-scan digest of the stored mail: top senders, deadline and bill-or-code hints, and
// hinted mail from repeat senders that no AI processing has looked at yet.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/service.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

const std::vector<std::string>& deadline_keywords() {
  static const std::vector<std::string> words = {"截止",    "到期",   "deadline", "due",
                                                 "expires", "before", "最后期限"};
  return words;
}

const std::vector<std::string>& bill_or_code_keywords() {
  static const std::vector<std::string> words = {
      "账单",   "对账单", "发票", "invoice",           "receipt",
      "验证码", "校验码", "otp",  "verification code", "code"};
  return words;
}

void count_one_saturating(uint32_t& counter) {
  if (counter < std::numeric_limits<uint32_t>::max()) ++counter;
}

// contains_any_keyword over a text already lower-cased, for words that are lower case.
bool contains_lowercase_word(std::string_view lower, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (lower.find(w) != std::string_view::npos) return true;
  }
  return false;
}

constexpr size_t kTopSenders = 5;
constexpr size_t kMaybeMissed = 12;

}  // namespace

AppResult<FirstScanSummaryDto> Service::build_first_scan_summary(
    const std::optional<std::string>& account_id) {
  auto all = core->store()->list_mail_events();
  if (!all) return unexpected(AppError::Core(std::move(all).error()));
  return first_scan_summary_over(*all, account_id);
}

FirstScanSummaryDto Service::first_scan_summary_over(const std::vector<MailEvent>& all,
                                                     const std::optional<std::string>& account_id) {
  std::vector<const MailEvent*> events;
  for (const auto& e : all) {
    if (!account_id || e.mailbox_id == *account_id) events.push_back(&e);
  }

  FirstScanSummaryDto summary;
  summary.account_id = account_id;
  summary.scanned_count = static_cast<uint32_t>(events.size());

  std::vector<std::string> keys;
  keys.reserve(events.size());
  std::unordered_map<std::string, uint64_t> totals;
  for (const MailEvent* e : events) {
    keys.push_back(lowercase_angle_address(e->sender));
    ++totals[keys.back()];
  }

  std::unordered_map<std::string, TopSenderDto> senders;
  std::vector<std::string> missed;
  // One buffer for every mail's lower-cased text: a snapshot runs this over the whole store.
  std::string text;
  for (size_t i = 0; i < events.size(); ++i) {
    const MailEvent& e = *events[i];
    const std::string& key = keys[i];
    auto [it, inserted] = senders.try_emplace(key);
    TopSenderDto& entry = it->second;
    if (inserted) {
      entry.sender = key;
      entry.last_seen = e.received_at;
    } else if (entry.last_seen < e.received_at) {
      entry.last_seen = e.received_at;
    }
    count_one_saturating(entry.count);

    // Lower-cased once for both lists, whose words are lower case already.
    text.assign(e.subject);
    text += ' ';
    if (e.body_preview) text += *e.body_preview;
    for (char& c : text) c = ascii_lower(c);
    const bool deadline = contains_lowercase_word(text, deadline_keywords());
    const bool bill = contains_lowercase_word(text, bill_or_code_keywords());
    if (deadline) count_one_saturating(summary.deadline_hint_count);
    if (bill) count_one_saturating(summary.bill_or_otp_count);
    if ((deadline || bill) && !e.ai_processed_at && totals[key] >= 2) missed.push_back(e.id);
  }

  std::vector<TopSenderDto> top;
  top.reserve(senders.size());
  for (auto& [key, entry] : senders) top.push_back(std::move(entry));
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

AppResult<FirstScanSummaryDto> Service::first_scan_summary() {
  return build_first_scan_summary(std::nullopt);
}

}  // namespace tandrel

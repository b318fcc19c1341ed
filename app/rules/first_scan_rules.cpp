#include "app/rules/first_scan_rules.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/audit_note.h"
#include "app/service.h"
#include "app/util/text_utils.h"

namespace tandrel {
namespace {

const std::vector<std::string> kSystemSenderMarks = {"noreply",      "no-reply", "notify",
                                                     "notification", "系统",     "提醒"};
const std::vector<std::string> kMarketingSenderMarks = {"newsletter", "marketing", "promo",
                                                        "campaign",   "digest",    "weekly"};
const std::vector<std::string> kSignalWords = {
    // deadlines
    "截止", "到期", "deadline", "due", "expires", "before", "最后期限",
    // bills and codes
    "账单", "对账单", "发票", "invoice", "receipt", "验证码", "校验码", "otp", "verification code",
    "code"};

bool names_sender(const std::optional<std::string>& sender, const std::string& key) {
  return sender && lowercase_angle_address(*sender) == key;
}

}  // namespace

std::optional<FirstScanSuggestion> first_scan_suggestion(std::string_view sender_key,
                                                         std::string_view cluster_text,
                                                         size_t event_count) {
  if (event_count < 2) return std::nullopt;
  if (contains_any_keyword(cluster_text, kSignalWords)) {
    return FirstScanSuggestion{RuleResult::Allow, RuleAction::AiJudge, 80,
                               "命中截止、账单或验证码信号，建议让坦德尔深读并复核"};
  }
  if (contains_any_keyword(sender_key, kSystemSenderMarks)) {
    return FirstScanSuggestion{RuleResult::Protect, RuleAction::NotifyOnly, 45,
                               "高频系统通知，建议只提醒不细读"};
  }
  if (event_count >= 3 && contains_any_keyword(sender_key, kMarketingSenderMarks)) {
    return FirstScanSuggestion{RuleResult::Block, RuleAction::Skip, 20,
                               "高频订阅/营销类发件人，建议请坦德尔忽略"};
  }
  return std::nullopt;
}

AppResult<uint64_t> Service::suggest_first_scan_rules() {
  SqliteStore& store = *core->store();
  auto events = store.list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(AppError::Core(std::move(rules).error()));
  auto candidates = store.list_rule_candidates();
  if (!candidates) return unexpected(AppError::Core(std::move(candidates).error()));

  // Clusters in the order their sender first appears; events keep the list order (newest first).
  std::vector<std::string> keys;
  std::map<std::string, std::vector<const MailEvent*>> clusters;
  for (const MailEvent& e : *events) {
    std::string key = lowercase_angle_address(e.sender);
    auto [it, fresh] = clusters.try_emplace(key);
    if (fresh) keys.push_back(key);
    it->second.push_back(&e);
  }

  uint64_t made = 0;
  for (const std::string& key : keys) {
    const std::vector<const MailEvent*>& cluster = clusters[key];
    if (cluster.size() < 2) continue;
    bool known = false;
    for (const MailRule& r : *rules)
      known = known || names_sender(r.effective_predicate().sender, key);
    for (const RuleCandidate& c : *candidates) {
      known = known || names_sender(c.draft.predicate.sender, key);
    }
    if (known) continue;

    std::string text;
    for (const MailEvent* e : cluster) {
      if (!text.empty()) text += ' ';
      text += fmt::format("{} {}", e->subject, e->body_preview.value_or(""));
    }
    const auto suggestion = first_scan_suggestion(key, text, cluster.size());
    if (!suggestion) continue;

    RuleCandidateDraft draft;
    draft.predicate.sender = key;
    draft.result = suggestion->result;
    draft.action = suggestion->action;
    draft.priority = suggestion->priority;
    draft.rationale = std::string(suggestion->rationale);
    draft.source_utterance =
        fmt::format("首扫发现：{} 来了 {} 封，{}", key, cluster.size(), suggestion->rationale);
    draft.parser_confidence = kFirstScanConfidence;
    const RuleCandidate candidate =
        RuleCandidate::create(std::move(draft), std::string(kFirstScanRunId));
    if (auto r = store.insert_rule_candidate(candidate); !r) {
      return unexpected(AppError::Core(std::move(r).error()));
    }
    ++made;
  }
  if (made == 0) return uint64_t{0};

  if (auto asks = derive_candidate_asks(); !asks) return unexpected(asks.error());
  if (auto r = record_audit_note(store, "note", "首扫规则建议", fmt::format("生成 {} 条候选", made),
                                 "first-scan-rule-suggestions");
      !r) {
    return unexpected(r.error());
  }
  return made;
}

}  // namespace tandrel

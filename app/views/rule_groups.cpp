/*
 * Sorts the stored rules into three fixed groups and gives each row its hit count.
 * build_rule_groups collects the decision reasons and hands a counter over them to
 * build_rule_groups_counted, which does the grouping and also serves callers that count reasons
 * their own way.
 */
#include "app/views/rule_groups.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

std::vector<RuleGroupDto> build_rule_groups(const std::vector<MailRule>& rules,
                                            const std::vector<MailboxAccount>& accounts,
                                            const std::vector<MailEvent>& events,
                                            const std::vector<RuleHitEvent>& hits) {
  // These are views into `events`; the counter that reads them is used only until this function
  // returns.
  std::vector<std::string_view> reasons;
  for (const MailEvent& e : events) {
    if (e.decision_reason && !e.decision_reason->empty()) reasons.push_back(*e.decision_reason);
  }
  return build_rule_groups_counted(
      rules, accounts,
      [&](std::string_view rule_id) {
        return static_cast<uint64_t>(
            std::count_if(reasons.begin(), reasons.end(), [&](std::string_view reason) {
              return reason.find(rule_id) != std::string_view::npos;
            }));
      },
      hits);
}

std::vector<RuleGroupDto> build_rule_groups_counted(
    const std::vector<MailRule>& rules, const std::vector<MailboxAccount>& accounts,
    const std::function<uint64_t(std::string_view rule_id)>& reasons_naming,
    const std::vector<RuleHitEvent>& hits) {
  std::vector<RuleGroupDto> groups = {
      {"白名单 · AI 判断", "allow", RuleResult::Allow, {}},
      {"保护规则 · 不读正文", "protect", RuleResult::Protect, {}},
      {"黑名单 · 静默归档", "block", RuleResult::Block, {}},
  };
  // Keyed by views of the ids in `hits`, so no id is copied.
  std::unordered_map<std::string_view, uint64_t> direct;
  for (const RuleHitEvent& h : hits) ++direct[h.rule_id];

  // Passed to from_record so that it does not walk all events and hits for every rule; the count
  // it gives is replaced below.
  static const std::vector<MailEvent> kNoEvents;
  static const std::vector<RuleHitEvent> kNoHits;
  for (const MailRule& rule : rules) {
    // The row's texts come from the converter; its hit count from the counts above.
    RuleDto dto = RuleDto::from_record(rule, accounts, kNoEvents, kNoHits);
    auto it = direct.find(rule.id);
    const uint64_t by_hits = it == direct.end() ? 0 : it->second;
    // The larger count is shown, not the sum, since one mail can appear in both: 3 hit events and
    // 5 reasons give 5.
    dto.hits = static_cast<uint32_t>(std::max(by_hits, reasons_naming(rule.id)));
    for (RuleGroupDto& group : groups) {
      if (group.result == dto.result) {
        group.rules.push_back(std::move(dto));
        // `dto` has been moved from, so its result must not be compared with the next group.
        break;
      }
    }
  }
  return groups;
}

TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleGroupDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RuleGroupDto);

}  // namespace tandrel

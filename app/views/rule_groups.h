// The rules screen's three groups (allow, protect, block) with each stored rule as its row.
// Pure: reads no store and cannot fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wire/rule_views.h"

namespace tandrel {

struct RuleGroupDto {
  std::string title;
  std::string id;
  RuleResult result = RuleResult::Allow;
  std::vector<RuleDto> rules;

  bool operator==(const RuleGroupDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleGroupDto)
};

template <>
struct Fields<RuleGroupDto> {
  static constexpr std::string_view name = "RuleGroupDto";
  template <class T = RuleGroupDto>
  static inline const auto list = std::tuple{
      required("title", &T::title),
      required("id", &T::id),
      required("result", &T::result),
      required("rules", &T::rules),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleGroupDto);

// Always three groups in the order "白名单 · AI 判断" (allow), "保护规则 · 不读正文" (protect),
// "黑名单 · 静默归档" (block); each rule, in the given order, is the row RuleDto::from_record
// gives it, appended to the group of its shown result. Hit events are counted per rule id once
// and the decision reasons collected once, so the work grows with rules times reasons rather
// than rules times whole events. Never fails.
std::vector<RuleGroupDto> build_rule_groups(const std::vector<MailRule>& rules,
                                            const std::vector<MailboxAccount>& accounts,
                                            const std::vector<MailEvent>& events,
                                            const std::vector<RuleHitEvent>& hits);
// The same with the mail whose decision reason names a rule counted by the caller
// (`reasons_naming` of a rule id: the mail whose reason is not empty and holds the id).
std::vector<RuleGroupDto> build_rule_groups_counted(
    const std::vector<MailRule>& rules, const std::vector<MailboxAccount>& accounts,
    const std::function<uint64_t(std::string_view rule_id)>& reasons_naming,
    const std::vector<RuleHitEvent>& hits);

}  // namespace tandrel

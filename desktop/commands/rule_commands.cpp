// The mail rules: by hand, by import and from one sentence, and the review of rule candidates.
#include <optional>
#include <string>
#include <vector>

#include "app/rules/rule_service.h"
#include "app/views/rule_groups.h"
#include "app/views/view_service.h"
#include "app/wire/rule_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_rule_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::AddRule>(
      table, [](RuleService& r, const RuleDraftDto& draft) { return r.add_rule(draft); });
  // The whole list is read before anything is imported: one unreadable draft imports none.
  add_sync<sig::ImportRules>(table, [](RuleService& r, const std::vector<RuleDraftDto>& drafts) {
    return r.import_rules(drafts);
  });
  add_sync<sig::ToggleRule>(table,
                            [](RuleService& r, const Text& id) { return r.toggle_rule(id); });
  add_sync<sig::ListRuleGroups>(table, [](ViewService& v) { return v.list_rule_groups(); });
  add_async<sig::ParseRuleUtterance>(
      table, "规则解析任务执行失败：{}",
      [](RuleService& r, const Text& utterance) { return r.parse_rule_utterance(utterance); });
  add_sync<sig::ApproveRuleCandidate>(
      table,
      [](RuleService& r, const Text& id, const std::optional<RuleCandidateDraftDto>& edited) {
        return r.approve_rule_candidate(id, edited);
      });
  add_sync<sig::RejectRuleCandidate>(
      table, [](RuleService& r, const Text& id) { return r.reject_rule_candidate(id); });
}

}  // namespace tandrel::desktop

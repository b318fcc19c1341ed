// The mail rules and the memory: rules by hand, by import and from one sentence, the review of
// rule and memory candidates, manual memory notes, todos and archiving.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/memory/memory_service.h"
#include "app/rules/rule_service.h"
#include "app/views/memory_views.h"
#include "app/views/rule_groups.h"
#include "app/views/rule_views.h"
#include "app/views/view_service.h"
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
  add_sync<sig::AddMemoryNote>(table, [](MemoryService& m, const MemoryDraftDto& draft) {
    return m.add_memory_note(draft);
  });
  add_sync<sig::ToggleTodo>(table,
                            [](MemoryService& m, const Text& id) { return m.toggle_todo(id); });
  add_sync<sig::ArchiveMemoryItem>(
      table, [](MemoryService& m, const Text& id) { return m.archive_memory_item(id); });
  add_sync<sig::ListPendingMemoryCandidates>(
      table, [](MemoryService& m) { return m.list_pending_memory_candidates(); });
  add_sync<sig::ApproveMemoryCandidate>(
      table, [](MemoryService& m, const Text& id) { return m.approve_memory_candidate(id); });
  add_sync<sig::RejectMemoryCandidate>(
      table, [](MemoryService& m, const Text& id) { return m.reject_memory_candidate(id); });
}

}  // namespace tandrel::desktop

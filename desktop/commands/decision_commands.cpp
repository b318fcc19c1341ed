// Decision items: the list, its history, and resolving or dismissing one.
#include <string>

#include "app/decisions/decision_service.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

// The lambdas must stay without captures, because signature_handler turns each into a plain
// function pointer. Their DecisionService& parameter makes run_body look the service up before it
// reads arguments, and refuse the call when it is missing.
void register_decision_commands(CommandTable& table) {
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::ListDecisionItems>(table,
                                   [](DecisionService& d) { return d.list_decision_items(); });
  // The const reference is stripped before the parameter types are compared with the signature's;
  // a mismatch stops the build.
  add_sync<sig::ListDecisionItemsHistory>(
      table, [](DecisionService& d, const DecisionItemHistoryQuery& query) {
        return d.list_decision_items_history(query);
      });
  // An id that cannot be read answers with the reader's failure, and the service is not called.
  add_sync<sig::ResolveDecisionItem>(
      table, [](DecisionService& d, const Text& id) { return d.resolve_decision_item(id); });
  add_sync<sig::DismissDecisionItem>(
      table, [](DecisionService& d, const Text& id) { return d.dismiss_decision_item(id); });
}

}  // namespace tandrel::desktop

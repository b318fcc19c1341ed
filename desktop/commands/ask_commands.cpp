// The agent's questions to the user: the list, an answer (which the agent acts on) and a dismissal.
#include <optional>
#include <string>

#include "app/agent/agent_service.h"
#include "app/asks/ask_service.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_ask_commands(CommandTable& table) {
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::ListAgentAsks>(table, [](AskService& a) { return a.list_agent_asks(); });
  add_sync<sig::AnswerAgentAsk>(table, [](AgentService& s, const Text& id, const Text& option_key,
                                          const std::optional<Text>& note, const Text& via) {
    return s.answer_agent_ask(id, option_key, note, via);
  });
  add_sync<sig::DismissAgentAsk>(
      table, [](AskService& a, const Text& id) { return a.dismiss_agent_ask(id); });
}

}  // namespace tandrel::desktop

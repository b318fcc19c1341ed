// The bubble window's commands: the bubble page reports its stack after every change, and the
// user's actions on a bubble are recorded by the service; the two that open something also bring
// the main window forward and tell its page what to show.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"
#include "desktop/shell/core/bubble_publisher.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/window_rules.h"

namespace tandrel::desktop {
namespace {

using command_support::add_sync;
using command_support::add_window_sync;

// Records the bubble as opened, brings the main window forward, stops the blink and sends the
// focus event; the action stays recorded when a later step fails.
template <class Payload>
Expected<void, std::string> open_from_bubble(const CommandEnv& env, AgentService& service,
                                             const std::string& bubble_id, Payload payload) {
  if (auto done = service.handle_bubble_action(bubble_id, "opened"); !done) {
    return unexpected(map_err_to_string(done.error()));
  }
  if (env.app.windows) show_main_window(*env.app.windows);
  stop_tray_blink(*env.state);
  if (!env.app.events) return unexpected(std::string("no event bus"));
  emit_bubble_focus(*env.app.events, payload);
  return {};
}

Expected<void, std::string> report_bubble_stack(
    const CommandEnv& env, bool visible, double height, uint32_t stack_count,
    const std::optional<std::vector<std::string>>& shown_bubble_ids) {
  if (!env.state) {
    return unexpected(
        fmt::format("state not managed for key `state` of command `{}`", env.args.command()));
  }
  if (!env.app.windows) return unexpected(std::string("no windows"));
  if (auto applied =
          apply_bubble_report(*env.state, *env.app.windows, visible, height, stack_count);
      !applied) {
    return applied;
  }
  // The window was asked to show them; their deliveries wait for it to be on screen.
  if (visible && shown_bubble_ids && env.state->bubbles) {
    env.state->bubbles->note_shown(*shown_bubble_ids);
  }
  return {};
}

}  // namespace

void register_bubble_commands(CommandTable& table) {
  using Text = std::string;
  add_sync<sig::BubbleAction>(table,
                              [](AgentService& s, const Text& bubble_id, const Text& action) {
                                return s.handle_bubble_action(bubble_id, action);
                              });
  add_sync<sig::BubbleFocusEvent>(table, [](const CommandEnv& env, AgentService& s,
                                            const Text& bubble_id, const Text& event_id) {
    return open_from_bubble(env, s, bubble_id, BubbleFocusEventPayload{event_id});
  });
  add_sync<sig::BubbleOpenAsk>(
      table, [](const CommandEnv& env, AgentService& s, const Text& bubble_id, const Text& ask_id) {
        return open_from_bubble(env, s, bubble_id, BubbleFocusAskPayload{ask_id});
      });
  add_window_sync<sig::SetBubbleWindowState>(table, report_bubble_stack);
}

}  // namespace tandrel::desktop

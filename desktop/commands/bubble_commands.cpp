// The bubble window's commands: the bubble page reports its stack after every change, and the
// user's actions on a bubble are recorded by the service; the two that open something also bring
// the main window forward and tell its page what to show.
#include <fmt/format.h>

#include "app/commands/argument_reading.h"
#include "app/service.h"
#include "core/json/primitives.h"
#include "core/json/value.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"
#include "desktop/shell/events.h"
#include "desktop/shell/window_rules.h"

namespace tandrel::desktop {
namespace {

using command_support::add_sync;
using command_support::answer;
using command_support::service_of;

const IntRange kU32 = int_range_of<uint32_t>("u32");

ArgResult<double> number_argument(const CommandArgs& args, std::string_view key) {
  const JsonValue* v = find_argument(args.values(), key);
  if (!v) return unexpected(args.invalid(key, missing_argument_text(args.command(), key)));
  auto n = number_from_value(*v, "f64");
  if (!n) return unexpected(args.invalid(key, n.error().to_string()));
  return *n;
}

ArgResult<uint32_t> u32_argument(const CommandArgs& args, std::string_view key) {
  const JsonValue* v = find_argument(args.values(), key);
  if (!v) return unexpected(args.invalid(key, missing_argument_text(args.command(), key)));
  auto n = int_from_value(*v, kU32);
  if (!n) return unexpected(args.invalid(key, n.error().to_string()));
  return static_cast<uint32_t>(n->u);
}

CommandOutcome cmd_bubble_action(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto bubble_id = env.args.text("bubbleId");
  if (!bubble_id) return unexpected(std::move(bubble_id).error());
  auto action = env.args.text("action");
  if (!action) return unexpected(std::move(action).error());
  return answer((*service)->handle_bubble_action(*bubble_id, *action));
}

// Records the bubble as opened, brings the main window forward, stops the blink and sends the
// focus event; the action stays recorded when a later step fails.
CommandOutcome open_from_bubble(const CommandEnv& env, std::string_view target_key,
                                std::string_view event, std::string_view payload_key) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto bubble_id = env.args.text("bubbleId");
  if (!bubble_id) return unexpected(std::move(bubble_id).error());
  auto target = env.args.text(target_key);
  if (!target) return unexpected(std::move(target).error());
  if (auto done = (*service)->handle_bubble_action(*bubble_id, "opened"); !done) {
    return unexpected(map_err_to_string(done.error()));
  }
  if (env.app.windows) show_main_window(*env.app.windows);
  stop_tray_blink(*env.state);
  if (!env.app.events) return unexpected(std::string("no event bus"));
  JsonValue::Object payload;
  payload.emplace(std::string(payload_key), JsonValue(*target));
  env.app.events->emit(event, JsonValue(std::move(payload)).dump());
  return std::string("null");
}

CommandOutcome cmd_set_bubble_window_state(const CommandEnv& env) {
  if (!env.state) {
    return unexpected(
        fmt::format("state not managed for key `state` of command `{}`", env.args.command()));
  }
  auto visible = env.args.boolean("visible");
  if (!visible) return unexpected(std::move(visible).error());
  auto height = number_argument(env.args, "height");
  if (!height) return unexpected(std::move(height).error());
  auto stack_count = u32_argument(env.args, "stackCount");
  if (!stack_count) return unexpected(std::move(stack_count).error());
  if (!env.app.windows) return unexpected(std::string("no windows"));
  if (auto applied =
          apply_bubble_report(*env.state, *env.app.windows, *visible, *height, *stack_count);
      !applied) {
    return unexpected(std::move(applied).error());
  }
  return std::string("null");
}

}  // namespace

void register_bubble_commands(CommandTable& table) {
  add_sync(table, "cmd_bubble_action", cmd_bubble_action);
  add_sync(table, "cmd_bubble_focus_event", [](const CommandEnv& env) {
    return open_from_bubble(env, "eventId", "bubble_focus_event", "event_id");
  });
  add_sync(table, "cmd_bubble_open_ask", [](const CommandEnv& env) {
    return open_from_bubble(env, "askId", "bubble_focus_ask", "ask_id");
  });
  add_sync(table, "cmd_set_bubble_window_state", cmd_set_bubble_window_state);
}

}  // namespace tandrel::desktop

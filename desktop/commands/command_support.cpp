/*
 * Supplies the non-template helpers that command bodies and their runner share: the refusal for
 * missing managed state, progress sinks tied to the shell's event bus, and JSON text for scalars.
 */
#include "desktop/commands/command_support.h"

#include <fmt/format.h>

#include "core/json/value.h"
#include "desktop/shell/core/events.h"

namespace tandrel::desktop::command_support {

std::string not_managed(const CommandEnv& env, std::string_view key) {
  return fmt::format("state not managed for key `{}` of command `{}`", key, env.args.command());
}

SyncSinks sync_sinks(const CommandEnv& env) {
  if (!env.app.events) return {};
  return sync_emitters(env.app.events);
}

// Without a bus the sink is a callable that does nothing rather than an empty one, so a body can
// report progress unchecked.
AiProgressSink ai_progress_sink(const CommandEnv& env) {
  if (!env.app.events) return [](AiProgressDto) {};
  return ai_progress_emitter(env.app.events);
}

std::string json_text(bool value) { return value ? "true" : "false"; }

std::string json_text(uint64_t value) { return std::to_string(value); }

// The JSON writer adds the quotes and escapes: a"b becomes "a\"b".
std::string json_text(const std::string& value) { return JsonValue(value).dump(); }

}  // namespace tandrel::desktop::command_support

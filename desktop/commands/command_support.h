// What the command groups share: the registration of a command into the table, and the small
// adapters of a command body (the service of the managed state, the JSON text of a value, the
// answer of a service result).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ai/ai_processing.h"
#include "app/error.h"
#include "app/mail/sync_progress.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/command_table.h"

namespace tandrel::desktop {
namespace command_support {

inline void add_sync(CommandTable& table, std::string name, CommandHandler handler) {
  table.add({std::move(name), CommandKind::Sync, std::move(handler), {}});
}

inline void add_async(CommandTable& table, std::string name, std::string join_text,
                      CommandHandler handler) {
  table.add({std::move(name), CommandKind::Async, std::move(handler), std::move(join_text)});
}

// A command that talks to a mail server: it runs on the shell's mailbox threads.
inline void add_mailbox_io(CommandTable& table, std::string name, CommandKind kind,
                           std::string join_text, CommandHandler handler) {
  table.add({std::move(name), kind, std::move(handler), std::move(join_text), true});
}

// The refusal of a command whose managed state under `key` is missing: the start registers the
// states before any page can call, so it only shows a shell built without them.
std::string not_managed(const CommandEnv& env, std::string_view key);

// The shared service of the managed state, read as the command's parameter `key`; the failure is
// not_managed's text. A job holds the returned share, so the service outlives a call still
// running at shutdown.
ArgResult<std::shared_ptr<Service>> service_of(const CommandEnv& env,
                                               std::string_view key = "state");

// Emitters of the calling shell's event bus; a shell without one discards the records.
SyncProgressSink sync_progress_sink(const CommandEnv& env);
AiProgressSink ai_progress_sink(const CommandEnv& env);

// The JSON texts of scalar answers.
std::string json_text(bool value);
std::string json_text(uint64_t value);
std::string json_text(const std::string& value);

// A record through its own writer; a value that cannot be written rejects the call with the
// writer's text. A writer that cannot fail gives its text as it is.
template <class T>
CommandOutcome json_of(const T& value) {
  if constexpr (std::is_same_v<decltype(value.to_json()), std::string>) {
    return value.to_json();
  } else {
    auto text = value.to_json();
    if (!text) return unexpected(text.error().to_string());
    return std::move(*text);
  }
}

inline CommandOutcome json_of(bool value) { return json_text(value); }
inline CommandOutcome json_of(uint64_t value) { return json_text(value); }
inline CommandOutcome json_of(const std::string& value) { return json_text(value); }

// Absent is null.
template <class T>
CommandOutcome json_of(const std::optional<T>& value) {
  if (!value) return std::string("null");
  return json_of(*value);
}

// A list as an array in list order.
template <class T>
CommandOutcome json_of(const std::vector<T>& values) {
  std::string out = "[";
  for (const auto& v : values) {
    auto item = json_of(v);
    if (!item) return item;
    if (out.size() > 1) out += ',';
    out += *item;
  }
  out += ']';
  return out;
}

// The value's JSON text, or the error's display text.
template <class T>
CommandOutcome answer(const AppResult<T>& result) {
  if (!result) return unexpected(map_err_to_string(result.error()));
  return json_of(*result);
}

inline CommandOutcome answer(const AppResult<void>& result) {
  if (!result) return unexpected(map_err_to_string(result.error()));
  return std::string("null");
}

// A body that reads one text under `key` after the state and passes it to one operation of the
// service, answering with the operation's result.
template <auto Operation>
CommandOutcome by_text(const CommandEnv& env, std::string_view key) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto text = env.args.text(key);
  if (!text) return unexpected(std::move(text).error());
  return answer(((**service).*Operation)(*text));
}

}  // namespace command_support
}  // namespace tandrel::desktop

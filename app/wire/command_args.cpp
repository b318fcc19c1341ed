/*
 * Words the failures of argument reading and finds arguments by key; a missing key's text from
 * missing_argument_text becomes the reason that invalid_args_text wraps with key and command.
 */
#include "app/wire/command_args.h"

#include <fmt/format.h>

namespace tandrel {

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view failure) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, failure);
}

const JsonValue* find_argument(const JsonValue& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

}  // namespace tandrel

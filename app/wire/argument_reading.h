// What every reader of a command's arguments shares, whatever reads the value itself: the lookup
// of a key in the argument object and the failure texts. Light on purpose (no codec), so that the
// shell's argument reader can build on it too.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/json/json_error.h"
#include "core/json/value.h"
#include "core/util/expected.h"

namespace tandrel {

// The reason given for an argument key the call does not hold:
// "command {command} missing required key {key}".
std::string missing_argument_text(std::string_view command, std::string_view key);

// A command's failure to read one of its arguments: "invalid args `{key}` for command
// `{command}`: {failure}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view failure);

// The member `key` of the argument object, or null when it is absent (or `args` is no object).
const JsonValue* find_argument(const JsonValue& args, std::string_view key);

// Reads the argument `key` of `command` with `read`, a parsed-value reader giving a
// JsonResult<T>. Fails with invalid_args_text around the reason: missing_argument_text when the
// key is absent, else the reader's text.
template <class T, class Read>
Expected<T, std::string> read_argument_with(const JsonValue& args, std::string_view command,
                                            std::string_view key, Read&& read) {
  const JsonValue* value = find_argument(args, key);
  if (!value) {
    return unexpected(invalid_args_text(key, command, missing_argument_text(command, key)));
  }
  auto out = std::forward<Read>(read)(*value);
  if (!out) return unexpected(invalid_args_text(key, command, out.error().to_string()));
  return T(std::move(*out));
}

}  // namespace tandrel

// Reading a command's arguments from the front end. A call's arguments arrive as one JSON object
// already parsed (so a key repeated in the request has kept its later value); each argument is
// taken out by its key and read by its type's own from_value, and a failure becomes the command's
// failure text. The records are read for shape and type only: their field tables say which
// members are required, optional (null or left out, but an array element) or defaulted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/wire/argument_reading.h"
#include "core/json/json.h"
#include "core/util/expected.h"

namespace tandrel {

// Reads the argument `key` of `command` as a T (a record, a list of records, a text, ...) with
// T's parsed-value reader. Fails with invalid_args_text around the reason: missing_argument_text
// when the key is absent (as the shell's own arguments fail), else the reader's text; nothing
// else is looked at.
template <class T>
Expected<T, std::string> read_argument(const JsonValue& args, std::string_view command,
                                       std::string_view key) {
  return read_argument_with<T>(args, command, key,
                               [](const JsonValue& value) { return from_json_value<T>(value); });
}

// As read_argument, for an argument that may be left out: absent or null gives none (the edited
// draft of cmd_approve_rule_candidate).
template <class T>
Expected<std::optional<T>, std::string> read_optional_argument(const JsonValue& args,
                                                               std::string_view command,
                                                               std::string_view key) {
  const JsonValue* value = find_argument(args, key);
  if (!value || value->is_null()) return std::optional<T>();
  auto out = from_json_value<T>(*value);
  if (!out) return unexpected(invalid_args_text(key, command, out.error().to_string()));
  return std::optional<T>(std::move(*out));
}

}  // namespace tandrel

// The reading of one command's values from the page's argument object. Keys are camelCase and
// matched exactly; keys no command reads are ignored; values are never coerced between JSON
// types and texts are taken exactly as sent. Every failure is the call's whole answer:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/wire/argument_reading.h"
#include "core/json/value.h"
#include "core/util/expected.h"

namespace tandrel::desktop {

template <class T>
using ArgResult = Expected<T, std::string>;

class CommandArgs {
 public:
  // Arguments that are not a JSON object count as an empty object. Both are borrowed.
  CommandArgs(std::string_view command, const JsonValue& args) : command_(command), args_(args) {}

  std::string_view command() const { return command_; }
  // The argument value as the call sent it, for the readers of app/wire/command_args.h.
  const JsonValue& values() const { return args_; }

  // A required text: a missing key fails with "command {} missing required key {}", null or
  // another type with the reader's invalid-type reason.
  ArgResult<std::string> text(std::string_view key) const;
  // Absent and null give none; another type fails as above.
  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  ArgResult<bool> boolean(std::string_view key) const;
  // A whole JSON number from 0: a negative one fails with an invalid-value reason, a fractional
  // one (or another type) with an invalid-type reason.
  ArgResult<uint64_t> unsigned_integer(std::string_view key) const;
  ArgResult<std::optional<uint64_t>> optional_unsigned_integer(std::string_view key) const;
  // A whole JSON number from 0 through 2^32 - 1, failing as above ("expected u32").
  ArgResult<uint32_t> unsigned_integer_32(std::string_view key) const;
  // Any JSON number; another type fails with an invalid-type reason.
  ArgResult<double> number(std::string_view key) const;

  // A record (object or array form) read by its own reader, T::from_value.
  template <class T>
  ArgResult<T> record(std::string_view key) const {
    return read_argument_with<T>(args_, command_, key,
                                 [](const JsonValue& value) { return T::from_value(value); });
  }

  // The whole failure text for a value under `key`.
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  const JsonValue* find(std::string_view key) const;
  std::string missing(std::string_view key) const;

  std::string_view command_;
  const JsonValue& args_;
};

}  // namespace tandrel::desktop

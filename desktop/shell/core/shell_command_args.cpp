/*
 * Reads one command's arguments by key and turns a value that is missing or does not fit into an
 * error text. The readers share one path: find the key, convert the value with a core JSON reader,
 * and wrap the reason of a failure through invalid. Required readers pass a null on to the
 * conversion, while optional ones stop at it and return none.
 */
#include "desktop/shell/core/shell_command_args.h"

#include "core/json/primitives.h"

namespace tandrel::desktop {
namespace {

const IntRange kU64 = int_range_of<uint64_t>("u64");
const IntRange kU32 = int_range_of<uint32_t>("u32");

// Shared by the required and the optional 64-bit reader. Its error has already been through
// invalid, so callers hand it on as it is; wrapping it again would repeat the prefix.
ArgResult<uint64_t> u64_from(const CommandArgs& args, std::string_view key, const JsonValue& v) {
  auto n = int_from_value(v, kU64);
  if (!n) return unexpected(args.invalid(key, n.error().to_string()));
  return n->u;
}

}  // namespace

const JsonValue* CommandArgs::find(std::string_view key) const { return find_argument(args_, key); }

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return invalid_args_text(key, command_, reason);
}

std::string CommandArgs::missing(std::string_view key) const {
  // The missing-key reason is wrapped like any other, so the command's name stands twice in the
  // finished text.
  return invalid(key, missing_argument_text(command_, key));
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const {
  const JsonValue* v = find(key);
  if (!v) return unexpected(missing(key));
  auto s = string_from_value(*v);
  if (!s) return unexpected(invalid(key, s.error().to_string()));
  return std::move(*s);
}

ArgResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const JsonValue* v = find(key);
  // An absent key is a null pointer and an explicit null is a JSON value, so both are tested, the
  // pointer first.
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = string_from_value(*v);
  if (!s) return unexpected(invalid(key, s.error().to_string()));
  return std::optional<std::string>(std::move(*s));
}

ArgResult<bool> CommandArgs::boolean(std::string_view key) const {
  const JsonValue* v = find(key);
  if (!v) return unexpected(missing(key));
  auto b = bool_from_value(*v);
  if (!b) return unexpected(invalid(key, b.error().to_string()));
  return *b;
}

ArgResult<uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  const JsonValue* v = find(key);
  if (!v) return unexpected(missing(key));
  return u64_from(*this, key, *v);
}

ArgResult<std::optional<uint64_t>> CommandArgs::optional_unsigned_integer(
    std::string_view key) const {
  const JsonValue* v = find(key);
  if (!v || v->is_null()) return std::optional<uint64_t>{};
  auto n = u64_from(*this, key, *v);
  if (!n) return unexpected(std::move(n).error());
  return std::optional<uint64_t>(*n);
}

ArgResult<uint32_t> CommandArgs::unsigned_integer_32(std::string_view key) const {
  const JsonValue* v = find(key);
  if (!v) return unexpected(missing(key));
  auto n = int_from_value(*v, kU32);
  if (!n) return unexpected(invalid(key, n.error().to_string()));
  // The cast drops no bits: the range kU32 has already turned 4294967296 and up into an error.
  return static_cast<uint32_t>(n->u);
}

ArgResult<double> CommandArgs::number(std::string_view key) const {
  const JsonValue* v = find(key);
  if (!v) return unexpected(missing(key));
  auto n = number_from_value(*v, "f64");
  if (!n) return unexpected(invalid(key, n.error().to_string()));
  return *n;
}

}  // namespace tandrel::desktop

#include "app/commands/assignment_args.h"

#include <fmt/format.h>

#include "core/json/json.h"

namespace tandrel {
namespace {

// The argument `key` read as a T, or the command's error text.
template <class T, class Read>
Expected<T, std::string> read_arg(const JsonValue& args, std::string_view key,
                                  std::string_view command, Read&& read) {
  const JsonValue* value = args.is_object() ? args.find(key) : nullptr;
  if (!value) {
    return unexpected(invalid_args_text(key, command, fmt::format("missing field `{}`", key)));
  }
  auto out = read(*value);
  if (!out) return unexpected(invalid_args_text(key, command, out.error().to_string()));
  return std::move(*out);
}

Expected<UserAssignmentInputDto, std::string> read_input(const JsonValue& args,
                                                         std::string_view command) {
  return read_arg<UserAssignmentInputDto>(args, "input", command, [](const JsonValue& v) {
    return UserAssignmentInputDto::from_value(v);
  });
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view failure) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, failure);
}

Expected<SaveUserAssignmentArgs, std::string> read_save_user_assignment_args(
    const JsonValue& args) {
  auto input = read_input(args, kCmdSaveUserAssignment);
  if (!input) return unexpected(std::move(input).error());
  return SaveUserAssignmentArgs{std::move(*input)};
}

Expected<CreateAssignmentCandidateArgs, std::string> read_create_assignment_candidate_args(
    const JsonValue& args) {
  auto input = read_input(args, kCmdCreateAssignmentCandidate);
  if (!input) return unexpected(std::move(input).error());
  auto utterance =
      read_arg<std::string>(args, "sourceUtterance", kCmdCreateAssignmentCandidate,
                            [](const JsonValue& v) { return from_json_value<std::string>(v); });
  if (!utterance) return unexpected(std::move(utterance).error());
  return CreateAssignmentCandidateArgs{std::move(*input), std::move(*utterance)};
}

}  // namespace tandrel

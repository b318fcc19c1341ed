#include "app/commands/assignment_args.h"

namespace tandrel {

Expected<SaveUserAssignmentArgs, std::string> read_save_user_assignment_args(
    const JsonValue& args) {
  auto input = read_argument<UserAssignmentInputDto>(args, kCmdSaveUserAssignment, "input");
  if (!input) return unexpected(std::move(input).error());
  return SaveUserAssignmentArgs{std::move(*input)};
}

Expected<CreateAssignmentCandidateArgs, std::string> read_create_assignment_candidate_args(
    const JsonValue& args) {
  auto input = read_argument<UserAssignmentInputDto>(args, kCmdCreateAssignmentCandidate, "input");
  if (!input) return unexpected(std::move(input).error());
  auto utterance =
      read_argument<std::string>(args, kCmdCreateAssignmentCandidate, "sourceUtterance");
  if (!utterance) return unexpected(std::move(utterance).error());
  return CreateAssignmentCandidateArgs{std::move(*input), std::move(*utterance)};
}

}  // namespace tandrel

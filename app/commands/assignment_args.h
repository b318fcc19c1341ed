// The arguments of the two commands that take a user assignment from the front end:
// cmd_save_user_assignment (`input`) and cmd_create_assignment_candidate (`input`,
// `sourceUtterance`). The request's arguments arrive already parsed into one JSON object value,
// in which a key repeated in the request has kept its later value. The assignment terms inside
// `input` (trigger, watch scope, success condition, unmet actions, priority, and the event
// triggers and urgencies nested in them) are read by their records' own from_value, which check
// form only: empty texts, empty lists and negative numbers pass, and no id is looked up.
#pragma once

#include <string>
#include <string_view>

#include "app/assignments/assignment_input.h"
#include "app/commands/command_args.h"
#include "core/json/value.h"
#include "core/util/expected.h"

namespace tandrel {

inline constexpr std::string_view kCmdSaveUserAssignment = "cmd_save_user_assignment";
inline constexpr std::string_view kCmdCreateAssignmentCandidate = "cmd_create_assignment_candidate";

struct SaveUserAssignmentArgs {
  UserAssignmentInputDto input;
};

struct CreateAssignmentCandidateArgs {
  UserAssignmentInputDto input;
  std::string source_utterance;
};

// Reads `input` of cmd_save_user_assignment from the argument object. On failure returns the
// command's error text (invalid_args_text with the reader's own text, for example "invalid
// args `input` for command `cmd_save_user_assignment`: missing field `kind`"); an absent
// argument, or arguments that are no object, fail with "invalid args `input` for command
// `cmd_save_user_assignment`: command cmd_save_user_assignment missing required key input"
// (app/commands/command_args.h).
Expected<SaveUserAssignmentArgs, std::string> read_save_user_assignment_args(const JsonValue& args);

// Reads `input`, then `sourceUtterance` (a JSON string), of cmd_create_assignment_candidate;
// the first failing argument gives the error text as above.
Expected<CreateAssignmentCandidateArgs, std::string> read_create_assignment_candidate_args(
    const JsonValue& args);

}  // namespace tandrel

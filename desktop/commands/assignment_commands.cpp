// Standing instructions: candidates made by hand or parsed from one sentence, their review, and
// the user's saved assignments with their review by the model.
#include <string>

#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

// All entries call AssignmentService, and the lambdas add no logic of their own. Candidates are
// created or parsed, then approved or rejected by id; saved assignments have their own save, list
// and review commands.
void register_assignment_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::ListAssignmentCandidates>(
      table, [](AssignmentService& s) { return s.list_assignment_candidates(); });
  // The input and the source sentence stay separate arguments, so the service receives the wording
  // beside the structured fields.
  add_sync<sig::CreateAssignmentCandidate>(
      table,
      [](AssignmentService& s, const UserAssignmentInputDto& input, const Text& source_utterance) {
        return s.create_assignment_candidate(input, source_utterance);
      });
  // Runs asynchronously because parsing asks the model, which can take far longer than the other
  // candidate commands. The message is the text for a failed run.
  add_async<sig::ParseAssignmentCandidate>(table, "嘱托解析任务执行失败：{}",
                                           [](AssignmentService& s, const Text& utterance) {
                                             return s.parse_assignment_candidate(utterance);
                                           });
  add_sync<sig::ApproveAssignmentCandidate>(table, [](AssignmentService& s, const Text& id) {
    return s.approve_assignment_candidate(id);
  });
  add_sync<sig::RejectAssignmentCandidate>(table, [](AssignmentService& s, const Text& id) {
    return s.reject_assignment_candidate(id);
  });
  // Saves straight from the input, with no candidate id involved.
  add_sync<sig::SaveUserAssignment>(table,
                                    [](AssignmentService& s, const UserAssignmentInputDto& input) {
                                      return s.save_user_assignment(input);
                                    });
  add_sync<sig::ListUserAssignments>(
      table, [](AssignmentService& s) { return s.list_user_assignments(); });
  // Also waits on the model, hence asynchronous, with a failure message distinct from that of
  // parsing.
  add_async<sig::ReviewUserAssignment>(
      table, "嘱托复核任务执行失败：{}",
      [](AssignmentService& s, const Text& id) { return s.review_user_assignment(id); });
}

}  // namespace tandrel::desktop

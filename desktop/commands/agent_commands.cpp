// Agent asks, assignment candidates, user assignments and focus projects. Parsing a sentence and
// reviewing an assignment call the model, so those two run asynchronously.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/asks/ask_service.h"
#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/focus/focus_service.h"
#include "app/views/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

// Each lambda takes the service it calls, then the command's arguments in order, and returns the
// service's result untouched, so rules and checks belong in the services and not here. The
// add_async entries also carry a failure message with one {} placeholder.
void register_agent_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::ListAgentAsks>(table, [](AskService& a) { return a.list_agent_asks(); });
  // Answering goes to AgentService, while listing and dismissing go to AskService, because the
  // agent acts on an answer. A missing note is passed on as an empty optional, which stays
  // distinct from an empty text.
  add_sync<sig::AnswerAgentAsk>(table, [](AgentService& s, const Text& id, const Text& option_key,
                                          const std::optional<Text>& note, const Text& via) {
    return s.answer_agent_ask(id, option_key, note, via);
  });
  add_sync<sig::DismissAgentAsk>(
      table, [](AskService& a, const Text& id) { return a.dismiss_agent_ask(id); });
  add_sync<sig::ListAssignmentCandidates>(
      table, [](AssignmentService& s) { return s.list_assignment_candidates(); });
  // Takes the structured input together with the sentence it came from; the parse command below
  // starts from the sentence alone.
  add_sync<sig::CreateAssignmentCandidate>(
      table,
      [](AssignmentService& s, const UserAssignmentInputDto& input, const Text& source_utterance) {
        return s.create_assignment_candidate(input, source_utterance);
      });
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
  // Takes the same input type as a candidate but no source sentence, and is a separate call from
  // the approval of a candidate.
  add_sync<sig::SaveUserAssignment>(table,
                                    [](AssignmentService& s, const UserAssignmentInputDto& input) {
                                      return s.save_user_assignment(input);
                                    });
  add_sync<sig::ListUserAssignments>(
      table, [](AssignmentService& s) { return s.list_user_assignments(); });
  // Only the id is passed, so edits still open in a form are not part of what gets reviewed.
  add_async<sig::ReviewUserAssignment>(
      table, "嘱托复核任务执行失败：{}",
      [](AssignmentService& s, const Text& id) { return s.review_user_assignment(id); });
  add_sync<sig::SaveFocusProject>(table, [](FocusService& s, const FocusProjectInputDto& input) {
    return s.save_focus_project(input);
  });
  add_sync<sig::ListFocusProjects>(table, [](FocusService& s) { return s.list_focus_projects(); });
  // Archiving needs only the id, unlike saving, which takes the whole project input.
  add_sync<sig::ArchiveFocusProject>(
      table, [](FocusService& s, const Text& id) { return s.archive_focus_project(id); });
}

}  // namespace tandrel::desktop

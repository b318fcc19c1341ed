// The chat branches that start the assistant's own work (thread refresh, assignment review,
// decision extraction) and change the user's working records. Each calls the service operation
// that already does the work; an id in the arguments is used only once its record is found, so
// a record that does not exist is NotFound, never an empty success.
#include <string>
#include <utility>
#include <vector>

#include "app/assignments/assignment_input.h"
#include "app/chat/chat_service.h"
#include "app/chat/derived_text_gate.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_branches.h"
#include "app/mail/sync_dtos.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/records/assignment.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/thread_line.h"
#include "core/store/sqlite_store.h"

namespace tandrel {

namespace {

// Upper bound on the thread lines returned after a refresh: with 8 active lines, `threads` holds
// the first 5 in the store's order and leaves out the other 3.
constexpr size_t kRefreshedThreadsShown = 5;
// Stands in as the candidate's source text when the arguments carry neither spelling of
// `sourceUtterance`.
constexpr std::string_view kChatAssignmentUtterance = "雀语创建嘱托";
// Goes into the assignment's history, so a cancellation made through chat can be recognised there
// later.
constexpr std::string_view kChatCancelNote = "用户通过 TandChat 取消嘱托";

// The assignment form read from a model-given value; the reader's own text names what is wrong.
AppResult<UserAssignmentInputDto> assignment_input_from(const JsonValue& value) {
  auto input = UserAssignmentInputDto::from_value(value);
  if (!input) {
    return unexpected(AppError::Validation("嘱托参数格式错误: " + input.error().to_string()));
  }
  return std::move(*input);
}

// The starting form for an edit that names only some fields: whatever the model leaves out keeps
// its stored value. A field added to the input DTO must be copied here too, or such an edit would
// save it with its default.
UserAssignmentInputDto input_of(const UserAssignment& assignment) {
  UserAssignmentInputDto input;
  input.id = assignment.id;
  input.title = assignment.title;
  input.instruction = assignment.instruction;
  input.trigger = assignment.trigger;
  input.watch_scope = assignment.watch_scope;
  input.success_condition = assignment.success_condition;
  input.on_unmet_actions = assignment.on_unmet_actions;
  input.priority = assignment.priority;
  input.linked_focus_id = assignment.linked_focus_id;
  input.linked_mailbox_id = assignment.linked_mailbox_id;
  return input;
}

// Splits the store's two-layer answer: a failed read becomes a core error, a successful read with
// no record becomes NotFound, and otherwise the record is moved out to the caller.
AppResult<UserAssignment> load_assignment(SqliteStore& store, const std::string& id) {
  auto found = store.get_user_assignment(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("assignment " + id));
  return std::move(**found);
}

// Takes the whole result rather than a project, so create, edit and archive can pass their port
// call straight in; an error goes through unchanged.
AppResult<JsonValue> saved_focus(AppResult<FocusProjectDto> saved) {
  if (!saved) return unexpected(std::move(saved).error());
  return one_member("focusProject", to_json_value(*saved));
}

}  // namespace

// The order matters: the refresh runs first so that the lines listed next already reflect it, and
// the pending mail is counted last. A failure after the refresh is returned as the tool's error,
// although the refresh itself has already run.
AppResult<JsonValue> trigger_synthesize_threads_tool(const ChatToolCall& call) {
  auto summary = call.chat.ports().refresh_thread_lines();
  if (!summary) return unexpected(std::move(summary).error());
  auto lines = store_of(call).list_thread_lines(ThreadLineState::Active);
  if (!lines) return unexpected(core_error(std::move(lines).error()));
  // Cut before the privacy gate, so only the lines that will be shown are gated.
  if (lines->size() > kRefreshedThreadsShown) lines->resize(kRefreshedThreadsShown);
  auto threads = thread_lines_json(call, *lines);
  if (!threads) return unexpected(std::move(threads).error());
  auto pending = call.chat.ports().count_events_pending_ai();
  if (!pending) return unexpected(std::move(pending).error());
  // Mail still waiting for the AI would be missing from these lines: look again once it is in.
  bool followup = false;
  // With nothing pending no rescan is asked for. Otherwise the port decides, so 3 waiting mails
  // can give `pendingCount` 3 with `followupScheduled` either true or false.
  if (*pending > 0) {
    auto scheduled = call.chat.ports().schedule_chat_thread_rescan(std::string(call.session_id));
    if (!scheduled) return unexpected(std::move(scheduled).error());
    followup = *scheduled;
  }
  JsonValue result = JsonValue::object();
  result.set("summary", to_json_value(*summary));
  result.set("threads", std::move(*threads));
  result.set("pendingCount", JsonValue(*pending));
  result.set("followupScheduled", JsonValue(followup));
  return result;
}

// The id is not looked up here; the review port receives it as given and its error is passed on as
// it is.
AppResult<JsonValue> trigger_review_assignment_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto reviewed = call.chat.ports().review_user_assignment(*id);
  if (!reviewed) return unexpected(std::move(reviewed).error());
  return one_member("assignment", to_json_value(*reviewed));
}

AppResult<JsonValue> trigger_extract_decision_tool(const ChatToolCall& call) {
  const auto id = first_str_arg(call.args, {"eventId", "event_id", "id"});
  if (!id) return unexpected(missing_argument("eventId"));
  // The port works on the mail record, not on an id, so the mail is loaded first and an unknown id
  // stops here, before any extraction starts.
  auto found = store_of(call).get_mail_event(*id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("mail event " + *id));
  auto decision = call.chat.ports().extract_decision(**found);
  if (!decision) return unexpected(std::move(decision).error());
  // Mail that yields no decision is a success with `decision` null, which the model can tell apart
  // from a failed extraction.
  if (!*decision) return one_member("decision", JsonValue());
  auto shown = decision_item_json(call, **decision);
  if (!shown) return unexpected(std::move(shown).error());
  return one_member("decision", std::move(*shown));
}

// Accepts three shapes, tried in this order: a form under `input`, a form spread over the top
// level and recognised by its `title`, and a free-text `utterance` for the parser. Arguments with
// both `title` and `utterance` are read as a form, and the utterance is not parsed. Every
// successful path answers under `candidate`.
AppResult<JsonValue> create_assignment_tool(const ChatToolCall& call) {
  const JsonValue* value = call.args.find("input");
  // The whole argument object serves as the form here, so the reader also meets keys that are not
  // form fields, such as `sourceUtterance`.
  if (value == nullptr && call.args.find("title") != nullptr) value = &call.args;
  if (value == nullptr) {
    const auto utterance = optional_str_arg(call.args, "utterance");
    if (!utterance) return unexpected(AppError::Validation("缺少嘱托内容"));
    auto parsed = call.chat.ports().parse_assignment_candidate(*utterance);
    if (!parsed) return unexpected(std::move(parsed).error());
    return one_member("candidate", to_json_value(*parsed));
  }
  auto input = assignment_input_from(*value);
  if (!input) return unexpected(std::move(input).error());
  // Read from the top level only: a `sourceUtterance` nested inside `input` is not seen here, and
  // the default text is used.
  const std::string source = first_str_arg(call.args, {"sourceUtterance", "source_utterance"})
                                 .value_or(std::string(kChatAssignmentUtterance));
  // Only a candidate: the assignment exists once the user approves it through its ask.
  auto candidate = call.chat.ports().create_assignment_candidate(*input, source);
  if (!candidate) return unexpected(std::move(candidate).error());
  return one_member("candidate", to_json_value(*candidate));
}

// Has two modes. A given `input` is taken as the complete form, with nothing merged in from the
// stored record. Without it, the stored assignment is loaded and overlaid: `{"id": "a1", "title":
// "T"}` saves title T with the stored instruction, trigger and priority.
AppResult<JsonValue> edit_assignment_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  UserAssignmentInputDto input;
  if (const JsonValue* given = call.args.find("input")) {
    auto read = assignment_input_from(*given);
    if (!read) return unexpected(std::move(read).error());
    input = std::move(*read);
  } else {
    auto assignment = load_assignment(store_of(call), *id);
    if (!assignment) return unexpected(std::move(assignment).error());
    input = input_of(*assignment);
    // Only `title` and `instruction` can be changed from the top level; a change to any other
    // field has to come through `input`.
    if (auto title = optional_str_arg(call.args, "title")) input.title = std::move(*title);
    if (auto instruction = optional_str_arg(call.args, "instruction")) {
      input.instruction = std::move(*instruction);
    }
  }
  // The argument names the assignment, whatever id the input carries; saving finds it or
  // fails with NotFound.
  input.id = *id;
  auto saved = call.chat.ports().save_user_assignment(input);
  if (!saved) return unexpected(std::move(saved).error());
  return one_member("assignment", to_json_value(*saved));
}

// The null pointer means there is no existing project to start from; edit_focus_project_tool
// passes the stored one to the same reader.
AppResult<JsonValue> create_focus_project_tool(const ChatToolCall& call) {
  auto input = focus_project_input_from_args(call.args, nullptr);
  if (!input) return unexpected(std::move(input).error());
  return saved_focus(call.chat.ports().save_focus_project(*input));
}

AppResult<JsonValue> edit_focus_project_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto found = store_of(call).get_focus_project(*id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("focus " + *id));
  // The first dereference opens the result and the second the optional, both checked above. The
  // pointer refers into `found`, which must stay alive and unmoved until the reader returns.
  auto input = focus_project_input_from_args(call.args, &**found);
  if (!input) return unexpected(std::move(input).error());
  return saved_focus(call.chat.ports().save_focus_project(*input));
}

// Cancelling keeps the record: its status becomes Dismissed and a history entry says why, so the
// assignment and its past can still be returned to the model.
AppResult<JsonValue> cancel_assignment_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  // In one hold, so a check or an answer finishing meanwhile keeps its history entries.
  auto cancelled = store_of(call).modify_user_assignment(
      *id, [](UserAssignment& assignment) -> CoreResult<ChangeAction> {
        assignment.status = AssignmentStatus::Dismissed;
        assignment.push_history(AssignmentEventKind::StatusChanged, std::nullopt, kChatCancelNote);
        return ChangeAction::Write;
      });
  // The outer check catches a store failure, the next one an id with no assignment behind it.
  if (!cancelled) return unexpected(core_error(std::move(cancelled).error()));
  if (!*cancelled) return unexpected(AppError::NotFound("assignment " + *id));
  return one_member("assignment", to_json_value(UserAssignmentDto::from_record(**cancelled)));
}

// The status is changed before the answer is gated, so an error from the gate means the item could
// not be shown, not that it was left undismissed.
AppResult<JsonValue> dismiss_decision_item_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto item = call.chat.ports().set_decision_item_status(*id, DecisionStatus::Dismissed);
  if (!item) return unexpected(std::move(item).error());
  JsonValue shown = to_json_value(*item);
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  // The gate works on `shown` in place and returns only success or failure, so it has to run
  // before the value is moved into the result.
  if (auto r = DerivedTextGate(store_of(call), *gate).gate_decision_item(shown); !r) {
    return unexpected(std::move(r).error());
  }
  return one_member("decision", std::move(shown));
}

// There is no lookup here, unlike in the edit branch: the archive port gets the id directly, and
// saved_focus passes on its error or wraps the project.
AppResult<JsonValue> archive_focus_project_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  return saved_focus(call.chat.ports().archive_focus_project(*id));
}

// As with decision items, the dismissal comes first and the gating of its answer second, so a gate
// error does not undo it.
AppResult<JsonValue> dismiss_agent_ask_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto ask = call.chat.ports().dismiss_agent_ask(*id);
  if (!ask) return unexpected(std::move(ask).error());
  // An ask about mail may quote what was written from it (a memory candidate's title).
  JsonValue shown = to_json_value(*ask);
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  if (auto r = DerivedTextGate(store_of(call), *gate).gate_ask(shown); !r) {
    return unexpected(std::move(r).error());
  }
  return one_member("ask", std::move(shown));
}

}  // namespace tandrel

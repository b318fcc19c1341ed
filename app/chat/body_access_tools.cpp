// The chat branches that hand the user something to answer instead of acting: the request to
// read a mail body (an approval ask whose answer creates the grant body_access_granted finds;
// the ask is the only way the assistant gets past metadata) and the suggested follow-up actions,
// which run nothing here.
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "app/audit_note.h"
#include "app/chat/body_access.h"
#include "app/chat/chat_service.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_branches.h"
#include "app/record_lists.h"
#include "app/service_context.h"
#include "core/records/agent_ask.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

constexpr size_t kReasonChars = 96;
constexpr size_t kSubjectLabelChars = 48;
constexpr size_t kQuestionChars = 200;
constexpr size_t kSuggestedActionsShown = 4;

// The question cut to what an ask holds: a longer one keeps 197 characters and "...".
std::string fit_body_question(std::string question) {
  // A question about a mail fits by itself: 16 fixed characters, a subject of at most 51 and a
  // reason of at most 99, dots included, make 166. A sender target is not shortened, so beside a
  // full reason one longer than 81 characters gets the question cut.
  if (char_count(question) <= kQuestionChars) return question;
  return truncate_chars(question, kQuestionChars - 3);
}

// A new ask and one already waiting are reported in this same shape. The chat planner reads
// "askId" from it to name the ask in its notice, so that key must stay in step with
// body_access_text.
JsonValue waiting_result(const std::string& ask_id, const std::string& scope,
                         const std::string& target, const std::string& reason) {
  JsonValue result = JsonValue::object();
  result.set("askId", JsonValue(ask_id));
  result.set("status", JsonValue("waiting_for_approval"));
  result.set("scope", JsonValue(scope));
  result.set("target", JsonValue(target));
  result.set("reason", JsonValue(reason));
  return result;
}

}  // namespace

// Arguments, scope and mail are all checked before anything is posted, so a bad request leaves no
// ask behind. Allowing happens later, through the side effect of the option the user picks; this
// call only reports that it waits.
AppResult<JsonValue> request_body_access_tool(const ChatToolCall& call) {
  auto scope = required_str_arg(call.args, "scope");
  if (!scope) return unexpected(std::move(scope).error());
  auto target = required_str_arg(call.args, "target");
  if (!target) return unexpected(std::move(target).error());
  auto reason = required_str_arg(call.args, "reason");
  if (!reason) return unexpected(std::move(reason).error());
  const std::string cut_reason = truncate_chars(*reason, kReasonChars);

  SqliteStore& store = *call.chat.context().core->store();
  ContextKind kind = ContextKind::Sender;
  std::string label;
  if (*scope == kBodyAccessScopeSender) {
    label = fmt::format("来自 {} 的邮件正文", *target);
  } else if (*scope == kBodyAccessScopeEvent) {
    // Looking the mail up first keeps an unknown id from becoming a question, and gives the
    // subject by which the user can recognise the mail.
    auto event = store.get_mail_event(*target);
    if (!event) return unexpected(core_error(std::move(event).error()));
    if (!*event) return unexpected(AppError::NotFound("mail event " + *target));
    kind = ContextKind::Event;
    label = fmt::format("《{}》的正文", truncate_chars((*event)->subject, kSubjectLabelChars));
  } else {
    // Other scopes stop here, because the grant lookups build keys for these two only; a grant
    // under a third scope would never be found.
    return unexpected(AppError::Validation("正文授权 scope 只能是 event 或 sender"));
  }

  // A request already waiting for the user stands for this one: one ask per mail or sender.
  auto asks = store.list_agent_asks(std::nullopt);
  if (!asks) return unexpected(core_error(std::move(asks).error()));
  // The waiting ask keeps the question it was created with, while the result carries the reason of
  // the present call, so the two may differ.
  if (auto open = find_open_ask_for_context(std::move(*asks), kind, *target)) {
    return waiting_result(open->id, *scope, *target, cut_reason);
  }

  const std::string session(call.session_id);
  // Each allowing option carries session, scope and target itself, so the answer can be acted on
  // after this call has returned.
  std::vector<AskOption> options{
      AskOption{"allow_once", "仅本轮允许",
                SideEffect{SideEffect::GrantBodyAccessOnce{session, *scope, *target}}},
      AskOption{"allow_always", "以后也允许",
                SideEffect{SideEffect::GrantBodyAccessAlways{session, *scope, *target}}},
      AskOption{"deny", "不允许", SideEffect{SideEffect::None{}}},
  };
  auto ask = create_agent_ask(
      AskKind::Approval, AskUrgency::Whenever,
      fit_body_question(fmt::format("坦德尔需要阅读{}，原因：{}", label, cut_reason)),
      {ContextRef{kind, *target, label}}, std::move(options),
      AskOrigin{AskOrigin::HarnessRun{std::string(call.run_id)}}, std::nullopt);
  if (!ask) return unexpected(core_error(std::move(ask).error()));
  // Copied out because the ask is moved into the port on the next line, while the note and the
  // result still need its id.
  const std::string ask_id = ask->id;
  if (auto posted = call.chat.ports().post_agent_ask(std::move(*ask)); !posted) {
    return unexpected(std::move(posted).error());
  }
  // The ask is already posted at this point; a failed note makes the tool report an error but does
  // not withdraw the ask.
  if (auto noted = record_audit_note(store, "note", "等待正文授权",
                                     fmt::format("{}:{}", *scope, *target), ask_id);
      !noted) {
    return unexpected(std::move(noted).error());
  }
  return waiting_result(ask_id, *scope, *target, cut_reason);
}

// Lenient on purpose of display: a missing "actions" or one that is not an array gives an empty
// list, not an error. Unreadable elements are skipped and do not use up a place, so of six
// elements with the second unreadable the first, third, fourth and fifth are shown.
AppResult<JsonValue> propose_actions_tool(const ChatToolCall& call) {
  JsonValue::Array actions;
  const JsonValue* given = call.args.find("actions");
  if (const JsonValue::Array* list = given ? given->as_array() : nullptr) {
    for (const JsonValue& element : *list) {
      if (actions.size() == kSuggestedActionsShown) break;
      auto action = parse_suggested_action(element);
      if (!action) continue;
      JsonValue::Object shown;
      shown["label"] = JsonValue(action->label);
      shown["tool"] = JsonValue(enum_name(action->suggested_tool_call.tool));
      shown["args"] = std::move(action->suggested_tool_call.args);
      actions.emplace_back(std::move(shown));
    }
  }
  JsonValue result = JsonValue::object();
  result.set("actions", JsonValue(std::move(actions)));
  return result;
}

}  // namespace tandrel

#include "app/chat/confirmation_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/chat/chat_service.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_catalogue.h"
#include "app/service_context.h"
#include "core/records/agent_ask.h"
#include "core/records/assignment.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/mail_event.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool is_local_char(char c) {
  return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; }

void add_all(std::set<std::string>& known, std::string_view text) {
  for (std::string& address : addresses_in_text(text)) known.insert(std::move(address));
}

// Every address a draft may go to without asking: the user's own mailboxes and, for a reply,
// the sender of the mail replied to (none: a new mail). A contact in memory is not among them:
// what a memory holds may have come from a mail, so a planner steered by mail could otherwise
// reach any address a mail once got remembered.
AppResult<std::set<std::string>> known_addresses(SqliteStore& store, const MailEvent* thread) {
  std::set<std::string> known;
  auto accounts = store.list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  for (const MailboxAccount& account : *accounts) add_all(known, account.email);
  // Of the mail replied to, only its sender: its To and Cc are whatever the sender wrote there.
  if (thread != nullptr) add_all(known, thread->sender);
  return known;
}

// The recipients of the lists that are not known, in order, each once, added to `outside`. An
// entry in which some "@" is not part of an address read from it (no address at all, or one
// written in a form the reader does not take apart) is itself an unknown recipient: what it
// would reach cannot be told from here.
void note_outside_recipients(const std::vector<std::vector<std::string>>& lists,
                             const std::set<std::string>& known,
                             std::vector<std::string>& outside) {
  std::set<std::string> noted(outside.begin(), outside.end());
  auto note = [&](std::string who) {
    if (noted.insert(who).second) outside.push_back(std::move(who));
  };
  for (const auto& list : lists) {
    for (const std::string& entry : list) {
      std::vector<std::string> found = addresses_in_text(entry);
      const auto ats = static_cast<size_t>(std::count(entry.begin(), entry.end(), '@'));
      if (found.empty() || found.size() < ats) note(ascii_lowercase(entry));
      for (std::string& address : found) {
        if (!known.contains(address)) note(std::move(address));
      }
    }
  }
}

// The mail a reply's arguments name, or none.
AppResult<std::optional<MailEvent>> replied_mail(SqliteStore& store, const JsonValue& args) {
  const auto id = first_str_arg(args, {"eventId", "event_id", "id"});
  if (!id) return std::optional<MailEvent>();
  auto found = store.get_mail_event(*id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  return std::move(*found);
}

std::string draft_prompt(const std::vector<std::string>& outside) {
  std::string who;
  for (const std::string& address : outside) {
    if (!who.empty()) who += "、";
    who += address;
  }
  return fmt::format("确认起草发给 {} 的邮件？", who);
}

}  // namespace

ConfirmationNamer chat_record_namer(Store& store) {
  return [&store](ToolName tool, std::string_view key) -> std::optional<std::string> {
    const std::string id(key);
    auto name = [](auto found, auto field) -> std::optional<std::string> {
      if (!found || !*found) return std::nullopt;
      return field(**found);
    };
    switch (tool) {
      case ToolName::CancelAssignment:
      case ToolName::EditAssignment:
      case ToolName::TriggerReviewAssignment:
        return name(store.get_user_assignment(id), [](const auto& r) { return r.title; });
      case ToolName::DismissDecisionItem:
        return name(store.get_decision_item(id), [](const auto& r) { return r.ask_text; });
      case ToolName::ArchiveFocusProject:
      case ToolName::EditFocusProject:
        return name(store.get_focus_project(id), [](const auto& r) { return r.title; });
      case ToolName::DeleteMemoryItem:
        return name(store.get_memory_item(id), [](const auto& r) { return r.title; });
      case ToolName::DismissAgentAsk:
        return name(store.get_agent_ask(id), [](const auto& r) { return r.question; });
      case ToolName::DraftReply:
      case ToolName::TriggerExtractDecision:
        return name(store.get_mail_event(id), [](const auto& r) { return r.subject; });
      default:
        return std::nullopt;
    }
  };
}

std::vector<std::string> addresses_in_text(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t begin = at;
    while (begin > 0 && is_local_char(text[begin - 1])) --begin;
    size_t end = at + 1;
    while (end < text.size() && is_domain_char(text[end])) ++end;
    while (end > at + 1 && text[end - 1] == '.') --end;
    if (begin == at || end == at + 1) continue;
    std::string address = ascii_lowercase(text.substr(begin, end - begin));
    if (seen.insert(address).second) out.push_back(std::move(address));
  }
  return out;
}

AppResult<std::optional<std::string>> chat_call_confirmation(ChatService& chat, ToolName tool,
                                                             const JsonValue& args) {
  auto spec = tool_spec(tool);
  if (!spec) return unexpected(std::move(spec).error());
  SqliteStore& store = *chat.context().core->store();
  if ((*spec)->requires_confirmation) {
    return confirmation_prompt(tool, args, chat_record_namer(store));
  }

  if (tool == ToolName::DraftFreshEmail) {
    auto known = known_addresses(store, nullptr);
    if (!known) return unexpected(std::move(known).error());
    std::vector<std::string> outside;
    note_outside_recipients(
        {string_list_arg(args, "to"), string_list_arg(args, "cc"), string_list_arg(args, "bcc")},
        *known, outside);
    if (outside.empty()) return std::nullopt;
    return draft_prompt(outside);
  }
  if (tool == ToolName::DraftReply) {
    // What the planner can steer is the intent it passes on, so every address that names must
    // be known; and a reply it hands over already composed goes to its To and Cc.
    const std::optional<std::string> intent = optional_str_arg(args, "instructions");
    const std::vector<std::string> named =
        intent ? addresses_in_text(*intent) : std::vector<std::string>{};
    const JsonValue* held = object_member(args, kHeldReplyKey);
    if (named.empty() && held == nullptr) return std::nullopt;
    auto thread = replied_mail(store, args);
    if (!thread) return unexpected(std::move(thread).error());
    auto known = known_addresses(store, *thread ? &**thread : nullptr);
    if (!known) return unexpected(std::move(known).error());
    std::vector<std::string> outside;
    note_outside_recipients({named}, *known, outside);
    if (held != nullptr) {
      note_outside_recipients(
          {string_list_arg(*held, "recipientsTo"), string_list_arg(*held, "recipientsCc")}, *known,
          outside);
    }
    if (outside.empty()) return std::nullopt;
    return draft_prompt(outside);
  }
  return std::nullopt;
}

AppResult<std::optional<std::string>> composed_reply_confirmation(
    ChatService& chat, const JsonValue& args, const std::vector<std::string>& recipients_to,
    const std::vector<std::string>& recipients_cc) {
  SqliteStore& store = *chat.context().core->store();
  auto thread = replied_mail(store, args);
  if (!thread) return unexpected(std::move(thread).error());
  auto known = known_addresses(store, *thread ? &**thread : nullptr);
  if (!known) return unexpected(std::move(known).error());
  // The call ran, so whatever its instructions name was known or confirmed before.
  if (const auto intent = optional_str_arg(args, "instructions")) add_all(*known, *intent);
  std::vector<std::string> outside;
  note_outside_recipients({recipients_to, recipients_cc}, *known, outside);
  if (outside.empty()) return std::nullopt;
  return draft_prompt(outside);
}

AppResult<std::optional<std::string>> clicked_action_confirmation(ChatService& chat, ToolName tool,
                                                                  const JsonValue& args) {
  auto prompt = chat_call_confirmation(chat, tool, args);
  if (!prompt) return unexpected(std::move(prompt).error());
  if (*prompt || is_reading_tool(tool)) return prompt;
  return std::optional<std::string>(
      confirmation_prompt(tool, args, chat_record_namer(*chat.context().core->store())));
}

JsonValue held_call_result(std::string prompt, JsonValue args) {
  JsonValue held = JsonValue::object();
  held.set("prompt", std::move(prompt));
  held.set("args", std::move(args));
  JsonValue result = JsonValue::object();
  result.set(std::string(kHeldCallKey), std::move(held));
  return result;
}

std::optional<HeldCall> held_call_of(ToolName tool, const ToolOutcome& outcome) {
  if (tool != ToolName::DraftReply) return std::nullopt;
  const auto* success = std::get_if<ToolOutcome::Success>(&outcome.v);
  if (!success) return std::nullopt;
  const JsonValue* held = object_member(success->value, kHeldCallKey);
  const JsonValue* prompt = held ? object_member(*held, "prompt") : nullptr;
  const JsonValue* args = held ? object_member(*held, "args") : nullptr;
  if (!prompt || !prompt->as_string() || !args) return std::nullopt;
  return HeldCall{*prompt->as_string(), *args};
}

}  // namespace tandrel

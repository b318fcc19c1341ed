// The chat branches that propose things for the user's approval (rules, memory), prepare mail
// without sending it, remove a memory item and change one whitelisted preference. Proposals
// become pending candidates with their approval asks; nothing here sends mail or applies a
// rule, and the preference whitelist is the settings layer's own (update_user_preference).
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "app/audit_note.h"
#include "app/chat/chat_service.h"
#include "app/chat/confirmation_gate.h"
#include "app/chat/derived_text_gate.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_branches.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/reply_drafting.h"
#include "app/service_context.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/records/memory.h"

namespace tandrel {

namespace {

constexpr double kDefaultMemoryConfidence = 0.8;

// The model's number as the candidate's 32-bit confidence, unclamped. A value beyond the float
// range becomes an infinity explicitly (the plain conversion is undefined), which the store then
// refuses to write.
float as_confidence(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

JsonValue text_list(const std::vector<std::string>& texts) {
  JsonValue list = JsonValue::array();
  for (const std::string& t : texts) list.push(JsonValue(t));
  return list;
}

// A composed reply as it waits in a confirmation's arguments (kHeldReplyKey).
JsonValue held_reply_value(const std::string& run_id, const ComposeDraft& draft) {
  JsonValue held = JsonValue::object();
  held.set("runId", run_id);
  held.set("subject", draft.subject);
  held.set("body", draft.body);
  held.set("recipientsTo", text_list(draft.recipients_to));
  held.set("recipientsCc", text_list(draft.recipients_cc));
  held.set("language", draft.language);
  return held;
}

// The run and the reply of held_reply_value, the texts as written (a body keeps its
// indentation). "缺少参数 composedReply" when a text is missing or no recipient is left in To.
AppResult<std::pair<std::string, ComposeDraft>> held_reply(const JsonValue& held) {
  auto text = [&](std::string_view key) -> const std::string* {
    const JsonValue* v = object_member(held, key);
    return v ? v->as_string() : nullptr;
  };
  const std::string* run_id = text("runId");
  const std::string* subject = text("subject");
  const std::string* body = text("body");
  const std::string* language = text("language");
  ComposeDraft draft;
  draft.recipients_to = string_list_arg(held, "recipientsTo");
  draft.recipients_cc = string_list_arg(held, "recipientsCc");
  if (!run_id || !subject || !body || !language || draft.recipients_to.empty()) {
    return unexpected(missing_argument(kHeldReplyKey));
  }
  draft.subject = *subject;
  draft.body = *body;
  draft.language = *language;
  return std::pair{*run_id, std::move(draft)};
}

}  // namespace

AppResult<JsonValue> propose_rule_tool(const ChatToolCall& call) {
  auto utterance = required_str_arg(call.args, "utterance");
  if (!utterance) return unexpected(std::move(utterance).error());
  auto candidate = call.chat.ports().parse_rule_utterance(*utterance);
  if (!candidate) return unexpected(std::move(candidate).error());
  return one_member("candidate", to_json_value(*candidate));
}

AppResult<JsonValue> propose_memory_item_tool(const ChatToolCall& call) {
  auto title = required_str_arg(call.args, "title");
  if (!title) return unexpected(std::move(title).error());
  auto summary = required_summary_arg(call.args);
  if (!summary) return unexpected(std::move(summary).error());
  auto kind = parse_memory_kind_arg(optional_str_arg(call.args, "kind").value_or("preference"));
  if (!kind) return unexpected(std::move(kind).error());
  auto action = parse_memory_action_arg(
      first_str_arg(call.args, {"proposedAction", "proposed_action"}).value_or("remember"));
  if (!action) return unexpected(std::move(action).error());

  ModelMemoryCandidate proposal;
  proposal.kind = *kind;
  proposal.title = std::move(*title);
  proposal.summary = std::move(*summary);
  proposal.proposed_action = *action;
  proposal.confidence = as_confidence(confidence_arg(call.args).value_or(kDefaultMemoryConfidence));
  const std::string run_id(call.run_id);
  const MemoryCandidate candidate =
      MemoryCandidate::create(fmt::format("chat:{}", run_id), run_id, std::move(proposal));
  if (auto stored = store_of(call).insert_memory_candidate(candidate); !stored) {
    return unexpected(core_error(std::move(stored).error()));
  }
  if (auto asks = call.chat.ports().derive_candidate_asks(); !asks) {
    return unexpected(std::move(asks).error());
  }
  // A chat proposal has no source mail; the lookup finds none and the view shows null.
  auto source = store_of(call).get_mail_event(candidate.event_id);
  if (!source) return unexpected(core_error(std::move(source).error()));
  return one_member("candidate", to_json_value(MemoryCandidateDto::from_record(
                                     candidate, *source ? &**source : nullptr)));
}

AppResult<JsonValue> delete_memory_item_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto found = store_of(call).get_memory_item(*id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("memory " + *id));
  const std::string title = (*found)->title;
  // The title goes back to the model only as far as the memory's texts may go now.
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  auto open = DerivedTextGate(store_of(call), *gate).memory_open(**found);
  if (!open) return unexpected(std::move(open).error());
  if (auto deleted = store_of(call).delete_memory_item(*id); !deleted) {
    return unexpected(core_error(std::move(deleted).error()));
  }
  if (auto noted = record_audit_note(store_of(call), "note", "删除记忆", title, *id); !noted) {
    return unexpected(std::move(noted).error());
  }
  JsonValue result = JsonValue::object();
  result.set("deletedMemoryId", JsonValue(*id));
  result.set("title", *open ? JsonValue(title) : JsonValue());
  return result;
}

AppResult<JsonValue> draft_reply_tool(const ChatToolCall& call) {
  const auto event_id = first_str_arg(call.args, {"eventId", "event_id", "id"});
  if (!event_id) return unexpected(missing_argument("eventId"));
  const ChatService::Ports& ports = call.chat.ports();
  // A reply composed before and put to the user as it stands: saved as it stands.
  if (const JsonValue* held = object_member(call.args, kHeldReplyKey)) {
    auto composed = held_reply(*held);
    if (!composed) return unexpected(std::move(composed).error());
    auto saved = ports.save_composed_reply(*event_id, composed->first, composed->second);
    if (!saved) return unexpected(std::move(saved).error());
    return one_member("draft", to_json_value(*saved));
  }
  GenerateReplyRequestDto request;
  request.event_id = *event_id;
  request.instructions = optional_str_arg(call.args, "instructions");
  request.language = optional_str_arg(call.args, "language");
  auto composed = ports.compose_reply(request);
  if (!composed) return unexpected(std::move(composed).error());
  if (composed->saved) return one_member("draft", to_json_value(*composed->saved));
  // The composer read the mail, and mail is written by strangers: it may have added anyone.
  const ComposeDraft& draft = composed->draft;
  auto prompt =
      composed_reply_confirmation(call.chat, call.args, draft.recipients_to, draft.recipients_cc);
  if (!prompt) return unexpected(std::move(prompt).error());
  if (*prompt) {
    JsonValue held_args = call.args;
    held_args.set(std::string(kHeldReplyKey), held_reply_value(composed->run_id, draft));
    return held_call_result(std::move(**prompt), std::move(held_args));
  }
  auto saved = ports.save_composed_reply(composed->event_id, composed->run_id, draft);
  if (!saved) return unexpected(std::move(saved).error());
  return one_member("draft", to_json_value(*saved));
}

AppResult<JsonValue> draft_fresh_email_tool(const ChatToolCall& call) {
  OutgoingDraftInputDto input;
  const auto mailbox = first_str_arg(call.args, {"mailboxId", "mailbox_id"});
  if (!mailbox) return unexpected(missing_argument("mailboxId"));
  input.mailbox_id = *mailbox;
  input.source_run_id = std::string(call.run_id);
  auto subject = required_str_arg(call.args, "subject");
  if (!subject) return unexpected(std::move(subject).error());
  input.subject = std::move(*subject);
  const auto body = first_str_arg(call.args, {"bodyText", "body_text", "body"});
  if (!body) return unexpected(missing_argument("bodyText"));
  input.body_text = *body;
  input.body_html = first_str_arg(call.args, {"bodyHtml", "body_html"});
  auto to = recipients_to_arg(call.args);
  if (!to) return unexpected(std::move(to).error());
  input.recipients_to = std::move(*to);
  input.recipients_cc = string_list_arg(call.args, "cc");
  input.recipients_bcc = string_list_arg(call.args, "bcc");
  input.language = optional_str_arg(call.args, "language");
  // Stored as a draft only: sending stays the user's own step.
  auto draft = call.chat.ports().save_outgoing_draft(input);
  if (!draft) return unexpected(std::move(draft).error());
  return one_member("draft", to_json_value(*draft));
}

AppResult<JsonValue> update_user_preference_tool(const ChatToolCall& call) {
  auto field = required_str_arg(call.args, "field");
  if (!field) return unexpected(std::move(field).error());
  const JsonValue* value = call.args.find("value");
  if (value == nullptr) return unexpected(missing_argument("value"));
  if (auto updated = call.chat.ports().update_user_preference(*field, *value); !updated) {
    return unexpected(std::move(updated).error());
  }
  JsonValue result = JsonValue::object();
  result.set("field", JsonValue(*field));
  result.set("updated", JsonValue(true));
  return result;
}

}  // namespace tandrel

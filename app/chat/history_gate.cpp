#include "app/chat/history_gate.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/chat/chat_service.h"
#include "app/chat/chat_tool_task.h"
#include "app/chat/confirmation_gate.h"
#include "app/chat/derived_text_gate.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_catalogue.h"
#include "app/service_context.h"
#include "core/records/decision_item.h"
#include "core/records/memory.h"
#include "core/records/outgoing_message.h"
#include "core/records/thread_line.h"
#include "core/store/store.h"

namespace tandrel {

constexpr std::string_view kEventIdPrefix = "event_";
constexpr std::string_view kThreadIdPrefix = "thread_";
constexpr std::string_view kDecisionIdPrefix = "decision_";
constexpr std::string_view kMemoryIdPrefix = "memory_";
constexpr std::string_view kAuditIdPrefix = "audit_";
constexpr std::string_view kAskIdPrefix = "ask_";
// The prompt of a draft that waits for its recipients: it names addresses only.
constexpr std::string_view kDraftRecipientsPrompt = "确认起草发给 ";

// The gate's word on each mail named in what is replayed, read once per mail, and what it took
// out.
class ExchangeResultGate::Lookup {
 public:
  // Earlier turns: no grant counts.
  Lookup(Store& store, const PrivacyGate& gate) : store_(store), gate_(gate), texts_(store, gate) {}
  // The exchange under way: the session's body access counts as the chat tools count it.
  Lookup(ChatService& chat, std::string session_id, const PrivacyGate& gate)
      : store_(*chat.context().core->store()),
        gate_(gate),
        texts_(store_, gate),
        chat_(&chat),
        session_id_(std::move(session_id)) {}

  struct Seen {
    MailEvent event;
    MailAccess access;
  };

  // None when the mail is gone or the gate leaves it out.
  AppResult<const Seen*> find(const std::string& id) {
    auto known = seen_.find(id);
    if (known == seen_.end()) {
      auto stored = store_.get_mail_event(id);
      if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
      std::optional<Seen> entry;
      if (*stored) {
        MailAccess access = gate_.access(**stored, AccessLevel::SanitizedSummary);
        if (chat_ != nullptr) {
          auto gated = gate_chat_tool_mail(*chat_, gate_, session_id_, **stored,
                                           AccessLevel::SanitizedSummary);
          if (!gated) return unexpected(std::move(gated).error());
          access = gated->access;
        }
        if (access.include) entry = Seen{std::move(**stored), access};
      }
      known = seen_.emplace(id, std::move(entry)).first;
    }
    return known->second ? &*known->second : nullptr;
  }

  // Whether a body may stay: only in the exchange under way, while the session may read it.
  static bool keeps_body(const Lookup& mails, const Seen& seen) {
    return mails.chat_ != nullptr && seen.access.body();
  }

  Store& store() { return store_; }
  const PrivacyGate& gate() const { return gate_; }
  DerivedTextGate& texts() { return texts_; }

  // The names of the targets of calls, as far as their texts may go now: a mail by its subject
  // unless the gate leaves it out, a record by its name while record_open lets it through.
  ConfirmationNamer namer() {
    return [this](ToolName tool, std::string_view key) -> std::optional<std::string> {
      const std::string id(key);
      if (tool == ToolName::DraftReply || tool == ToolName::TriggerExtractDecision) {
        auto seen = find(id);
        if (!seen || *seen == nullptr) return std::nullopt;
        return (*seen)->event.subject;
      }
      auto open = texts_.record_open(id);
      if (!open || !*open) return std::nullopt;
      if (tool == ToolName::DeleteMemoryItem) {
        // The memory of any id, not only those named "memory_...".
        auto item = store_.get_memory_item(id);
        if (!item || !*item) return std::nullopt;
        auto memory = texts_.memory_open(**item);
        if (!memory || !*memory) return std::nullopt;
        return (*item)->title;
      }
      if (tool == ToolName::DismissDecisionItem) {
        auto item = store_.get_decision_item(id);
        if (!item || !*item) return std::nullopt;
        auto source = texts_.open({(*item)->event_id});
        if (!source || !*source) return std::nullopt;
        return (*item)->ask_text;
      }
      return chat_record_namer(store_)(tool, key);
    };
  }

  // Set when a gate took a text of mail out of the exchange being replayed.
  bool withheld = false;

 private:
  Store& store_;
  const PrivacyGate& gate_;
  DerivedTextGate texts_;
  ChatService* chat_ = nullptr;
  std::string session_id_;
  std::map<std::string, std::optional<Seen>> seen_;
};

namespace {

using Lookup = ExchangeResultGate::Lookup;

const std::string* string_member(const JsonValue::Object& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.as_string();
}

const std::string* id_with_prefix(const JsonValue& value, std::string_view prefix) {
  const JsonValue::Object* object = value.as_object();
  if (object == nullptr) return nullptr;
  const std::string* text = string_member(*object, "id");
  return text != nullptr && text->starts_with(prefix) ? text : nullptr;
}

bool has_member(const JsonValue& value, const char* key) {
  const JsonValue::Object* object = value.as_object();
  return object != nullptr && object->contains(key);
}

// Nulls the member; true when it held something.
bool clear_member(JsonValue::Object& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->second.is_null()) return false;
  it->second = JsonValue();
  return true;
}

// A gate of DerivedTextGate run on the value; its word goes into `withheld`.
template <class Gate>
AppResult<void> note(Lookup& mails, Gate gate) {
  auto taken = gate();
  if (!taken) return unexpected(std::move(taken).error());
  mails.withheld |= *taken;
  return {};
}

// Gates the value in place; false when it is a mail item to leave out.
AppResult<bool> gate_value(Lookup& mails, JsonValue& value) {
  DerivedTextGate& texts = mails.texts();
  AppResult<void> gated;
  if (const std::string* id = id_with_prefix(value, kEventIdPrefix)) {
    auto seen = mails.find(*id);
    if (!seen) return unexpected(std::move(seen).error());
    if (*seen == nullptr) {
      mails.withheld = true;
      return false;
    }
    JsonValue::Object& object = *value.as_object();
    if (!(*seen)->access.summary()) {
      mails.withheld |= clear_member(object, "summary");
      mails.withheld |= clear_member(object, "preview");
    }
    if (!Lookup::keeps_body(mails, **seen)) {
      mails.withheld |= clear_member(object, "bodyText");
      if (auto it = object.find("bodyAccess"); it != object.end()) {
        it->second = JsonValue("metadata_only");
      }
    }
  } else if (id_with_prefix(value, kThreadIdPrefix) && has_member(value, "member_event_ids")) {
    gated = note(mails, [&] { return texts.gate_thread_line(value); });
  } else if (id_with_prefix(value, kDecisionIdPrefix) &&
             (has_member(value, "event_id") || has_member(value, "eventId"))) {
    gated = note(mails, [&] { return texts.gate_decision_item(value); });
  } else if (id_with_prefix(value, kMemoryIdPrefix) && has_member(value, "source_event_id")) {
    gated = note(mails, [&] { return texts.gate_memory_item(value); });
  } else if (id_with_prefix(value, kAuditIdPrefix) && has_member(value, "emphasis")) {
    gated = note(mails, [&] { return texts.gate_audit_row(value); });
  } else if (id_with_prefix(value, kAskIdPrefix) && has_member(value, "question")) {
    gated = note(mails, [&] { return texts.gate_ask(value); });
  } else if (has_member(value, "sourceEventId") && has_member(value, "bodyText")) {
    gated = note(mails, [&] { return texts.gate_draft(value); });
  }
  if (!gated) return unexpected(std::move(gated).error());
  if (JsonValue::Array* list = value.as_array()) {
    JsonValue::Array kept;
    kept.reserve(list->size());
    for (JsonValue& element : *list) {
      auto keep = gate_value(mails, element);
      if (!keep) return unexpected(std::move(keep).error());
      if (*keep) kept.push_back(std::move(element));
    }
    *list = std::move(kept);
  } else if (JsonValue::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) {
      auto keep = gate_value(mails, member);
      if (!keep) return unexpected(std::move(keep).error());
      if (!*keep) member = JsonValue();
    }
  }
  return true;
}

// The digest's own texts, written from what it was given of each mail it lists: open while every
// such mail may still show the model that much (its headers, and its preview or summary where
// the digest was given them), and the texts written from the mails it was given more than the
// headers of may pass. The headers of a protected mail are what any task may send of it, so a
// digest that was given only those of a mail is not closed by that mail's protection.
AppResult<void> gate_digest(Lookup& mails, JsonValue& result) {
  JsonValue::Object* object = result.as_object();
  if (object == nullptr) return {};
  bool open = true;
  std::vector<std::string> read;
  if (auto events = object->find("events"); events != object->end()) {
    if (const JsonValue::Array* list = events->second.as_array()) {
      for (const JsonValue& entry : *list) {
        const std::string* id = id_with_prefix(entry, kEventIdPrefix);
        if (id == nullptr) continue;
        const JsonValue::Object& fields = *entry.as_object();
        const auto given = [&](const char* key) {
          auto it = fields.find(key);
          return it != fields.end() && !it->second.is_null();
        };
        const bool texts_given = given("summary") || given("preview");
        if (texts_given) read.push_back(*id);
        auto seen = mails.find(*id);
        if (!seen) return unexpected(std::move(seen).error());
        // A mail gone from the store holds nothing back; one the gate leaves out does.
        if (*seen == nullptr) {
          auto stored = mails.store().get_mail_event(*id);
          if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
          if (*stored) open = false;
        } else if (texts_given && !(*seen)->access.summary()) {
          open = false;
        }
      }
    }
  }
  if (open) {
    auto texts = mails.texts().open(read);
    if (!texts) return unexpected(std::move(texts).error());
    open = *texts;
  }
  if (open) return {};
  mails.withheld |= clear_member(*object, "summary");
  if (auto it = object->find("highlights"); it != object->end()) {
    const JsonValue::Array* list = it->second.as_array();
    if (list == nullptr || !list->empty()) mails.withheld = true;
    it->second = JsonValue(JsonValue::Array{});
  }
  return {};
}

AppResult<bool> gate_result(Lookup& mails, ToolName tool, ToolOutcome& outcome) {
  auto* success = std::get_if<ToolOutcome::Success>(&outcome.v);
  if (success == nullptr) return false;
  const bool before = mails.withheld;
  mails.withheld = false;
  if (tool == ToolName::SummarizeRecentInbox) {
    if (auto r = gate_digest(mails, success->value); !r) return unexpected(r.error());
  }
  auto keep = gate_value(mails, success->value);
  if (!keep) return unexpected(std::move(keep).error());
  if (!*keep) success->value = JsonValue();
  const bool taken = mails.withheld;
  mails.withheld = before || taken;
  return taken;
}

// A record card's texts (a thread line's title, a decision's ask, a memory's title): open while
// the record's texts are.
AppResult<bool> record_card_open(Lookup& mails, const ChatAttachment::RichCard& card) {
  Store& store = mails.store();
  DerivedTextGate& texts = mails.texts();
  if (card.kind == RichCardKind::ThreadLine) {
    auto line = store.get_thread_line(card.target_id);
    if (!line) return unexpected(AppError::Core(std::move(line).error()));
    if (!*line) return false;
    return texts.open((*line)->member_event_ids);
  }
  if (card.kind == RichCardKind::DecisionItem) {
    auto item = store.get_decision_item(card.target_id);
    if (!item) return unexpected(AppError::Core(std::move(item).error()));
    if (!*item) return false;
    return texts.open({(*item)->event_id});
  }
  if (card.kind == RichCardKind::MemoryItem) {
    auto item = store.get_memory_item(card.target_id);
    if (!item) return unexpected(AppError::Core(std::move(item).error()));
    if (!*item) return false;
    return texts.memory_open(**item);
  }
  return true;
}

// Gates the cards of an answer; false for a card to leave out.
AppResult<bool> gate_card(Lookup& mails, ChatAttachment& attachment) {
  if (auto* preview = std::get_if<ChatAttachment::DraftPreview>(&attachment.v)) {
    // The draft as stored says which mail it answers; one that is gone cannot.
    auto draft = mails.store().get_outgoing_message(preview->draft_id);
    if (!draft) return unexpected(AppError::Core(std::move(draft).error()));
    bool open = draft->has_value();
    if (open && (*draft)->source_event_id) {
      auto source = mails.texts().open({*(*draft)->source_event_id});
      if (!source) return unexpected(std::move(source).error());
      open = *source;
    }
    if (!open && (!preview->subject.empty() || !preview->body_text.empty())) {
      preview->subject.clear();
      preview->body_text.clear();
      mails.withheld = true;
    }
    return true;
  }
  if (auto* action = std::get_if<ChatAttachment::SuggestedAction>(&attachment.v)) {
    // A button of an answer made from withheld text carries that text in its call.
    if (mails.withheld) return false;
    action->label = suggested_action_label(action->suggested_tool_call.tool,
                                           action->suggested_tool_call.args, mails.namer());
    return true;
  }
  auto* card = std::get_if<ChatAttachment::RichCard>(&attachment.v);
  if (card == nullptr) return true;
  if (card->kind == RichCardKind::EmailSummary) {
    auto seen = mails.find(card->target_id);
    if (!seen) return unexpected(std::move(seen).error());
    if (*seen == nullptr) {
      mails.withheld = true;
      return false;
    }
    if (!(*seen)->access.summary()) {
      std::string headers = (*seen)->event.subject + " · " + (*seen)->event.sender;
      mails.withheld |= headers != card->snippet;
      card->snippet = std::move(headers);
    }
    return true;
  }
  auto open = record_card_open(mails, *card);
  if (!open) return unexpected(std::move(open).error());
  if (!*open && card->snippet != card->target_id) {
    card->snippet = card->target_id;
    mails.withheld = true;
  }
  return true;
}

// A held reply in a call's arguments, and the arguments of a call the model made after reading
// what is withheld now.
AppResult<void> gate_call_args(Lookup& mails, ToolName tool, JsonValue& args) {
  if (mails.withheld) {
    args = JsonValue::object();
    return {};
  }
  if (tool != ToolName::DraftReply) return {};
  return note(mails, [&] { return mails.texts().gate_held_reply(args); });
}

AppResult<void> gate_confirmation(Lookup& mails, ChatContent::Confirmation& confirmation) {
  ToolCallSpec& call = confirmation.pending_tool_call;
  if (mails.withheld) {
    call.args = JsonValue::object();
    confirmation.action_description = std::string(kAnswerWithheldText);
    return {};
  }
  if (auto r = gate_call_args(mails, call.tool, call.args); !r) return r;
  // A draft waiting for its recipients is named by them alone; every other question names its
  // target, which is named again as far as it may be now.
  if (!confirmation.action_description.starts_with(kDraftRecipientsPrompt)) {
    confirmation.action_description = confirmation_prompt(call.tool, call.args, mails.namer());
  }
  return {};
}

// The call a click started, when `next` follows the user's turn of one: its confirmation or its
// run.
const ToolCallSpec* clicked_call(const ChatTurn& next, ToolCallSpec& scratch) {
  if (const auto* c = std::get_if<ChatContent::Confirmation>(&next.content.v)) {
    return &c->pending_tool_call;
  }
  if (const auto* call = std::get_if<ChatContent::ToolCall>(&next.content.v)) {
    scratch = ToolCallSpec{call->tool, call->args};
    return &scratch;
  }
  return nullptr;
}

// A click stores what it runs as the user's turn, naming its target; it is named again as far as
// its texts may go now. Any other text the user wrote stays.
void gate_click_text(Lookup& mails, ChatContent::UserText& text, const ChatTurn* next) {
  if (next == nullptr) return;
  ToolCallSpec scratch;
  const ToolCallSpec* call = clicked_call(*next, scratch);
  if (call == nullptr || !is_suggestable_tool(call->tool)) return;
  if (text.text != suggested_action_label(call->tool, call->args, chat_record_namer(mails.store())))
    return;
  text.text = suggested_action_label(call->tool, call->args, mails.namer());
}

}  // namespace

AppResult<std::vector<ChatTurn>> gate_history_turns(Store& store, const PrivacyGate& gate,
                                                    std::vector<ChatTurn> turns) {
  Lookup mails(store, gate);
  for (size_t i = 0; i < turns.size(); ++i) {
    ChatTurn& turn = turns[i];
    const ChatTurn* next = i + 1 < turns.size() ? &turns[i + 1] : nullptr;
    if (auto* text = std::get_if<ChatContent::UserText>(&turn.content.v)) {
      // Each user turn begins an exchange; what its tool results lose decides the rest of it.
      mails.withheld = false;
      gate_click_text(mails, *text, next);
    } else if (auto* result = std::get_if<ChatContent::ToolResult>(&turn.content.v)) {
      if (auto r = gate_result(mails, result->tool, result->outcome); !r) {
        return unexpected(std::move(r).error());
      }
    } else if (auto* call = std::get_if<ChatContent::ToolCall>(&turn.content.v)) {
      if (auto r = gate_call_args(mails, call->tool, call->args); !r) return unexpected(r.error());
    } else if (auto* confirmation = std::get_if<ChatContent::Confirmation>(&turn.content.v)) {
      if (auto r = gate_confirmation(mails, *confirmation); !r) return unexpected(r.error());
    } else if (auto* answer = std::get_if<ChatContent::AssistantText>(&turn.content.v)) {
      std::vector<ChatAttachment> kept;
      kept.reserve(answer->attachments.size());
      for (ChatAttachment& attachment : answer->attachments) {
        auto keep = gate_card(mails, attachment);
        if (!keep) return unexpected(std::move(keep).error());
        if (*keep) kept.push_back(std::move(attachment));
      }
      answer->attachments = std::move(kept);
      if (mails.withheld) answer->text = std::string(kAnswerWithheldText);
    }
  }
  return turns;
}

ExchangeResultGate::ExchangeResultGate(ChatService& chat, std::string session_id,
                                       const PrivacyGate& gate)
    : mails_(std::make_unique<Lookup>(chat, std::move(session_id), gate)) {}

ExchangeResultGate::~ExchangeResultGate() = default;

AppResult<bool> ExchangeResultGate::gate(ToolName tool, ToolOutcome& outcome) {
  mails_->withheld = false;
  return gate_result(*mails_, tool, outcome);
}

}  // namespace tandrel

#include "app/chat/history_gate.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/store/store.h"

namespace tandrel {
namespace {

constexpr std::string_view kEventIdPrefix = "event_";

// The gate's word on each mail named in the history, read once per mail.
class MailLookup {
 public:
  MailLookup(Store& store, const PrivacyGate& gate) : store_(store), gate_(gate) {}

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
        const MailAccess access = gate_.access(**stored, AccessLevel::SanitizedSummary);
        if (access.include) entry = Seen{std::move(**stored), access};
      }
      known = seen_.emplace(id, std::move(entry)).first;
    }
    return known->second ? &*known->second : nullptr;
  }

 private:
  Store& store_;
  const PrivacyGate& gate_;
  std::map<std::string, std::optional<Seen>> seen_;
};

const std::string* mail_item_id(const JsonValue& value) {
  const JsonValue::Object* object = value.as_object();
  if (object == nullptr) return nullptr;
  const auto id = object->find("id");
  if (id == object->end()) return nullptr;
  const std::string* text = id->second.as_string();
  if (text == nullptr || !text->starts_with(kEventIdPrefix)) return nullptr;
  return text;
}

void clear_member(JsonValue::Object& object, const char* key) {
  if (auto it = object.find(key); it != object.end()) it->second = JsonValue();
}

// Gates the value in place; false when it is a mail item to leave out.
AppResult<bool> gate_value(MailLookup& mails, JsonValue& value) {
  if (const std::string* id = mail_item_id(value)) {
    auto seen = mails.find(*id);
    if (!seen) return unexpected(std::move(seen).error());
    if (*seen == nullptr) return false;
    JsonValue::Object& object = *value.as_object();
    if (!(*seen)->access.summary()) {
      clear_member(object, "summary");
      clear_member(object, "preview");
    }
    clear_member(object, "bodyText");
    if (auto it = object.find("bodyAccess"); it != object.end()) {
      it->second = JsonValue("metadata_only");
    }
  }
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

// Gates the email cards of an answer; false for a card to leave out.
AppResult<bool> gate_card(MailLookup& mails, ChatAttachment& attachment) {
  auto* card = std::get_if<ChatAttachment::RichCard>(&attachment.v);
  if (card == nullptr || card->kind != RichCardKind::EmailSummary) return true;
  auto seen = mails.find(card->target_id);
  if (!seen) return unexpected(std::move(seen).error());
  if (*seen == nullptr) return false;
  if (!(*seen)->access.summary()) {
    card->snippet = (*seen)->event.subject + " · " + (*seen)->event.sender;
  }
  return true;
}

}  // namespace

AppResult<std::vector<ChatTurn>> gate_history_turns(Store& store, const PrivacyGate& gate,
                                                    std::vector<ChatTurn> turns) {
  MailLookup mails(store, gate);
  for (ChatTurn& turn : turns) {
    if (auto* result = std::get_if<ChatContent::ToolResult>(&turn.content.v)) {
      if (auto* success = std::get_if<ToolOutcome::Success>(&result->outcome.v)) {
        auto keep = gate_value(mails, success->value);
        if (!keep) return unexpected(std::move(keep).error());
        if (!*keep) success->value = JsonValue();
      }
    } else if (auto* answer = std::get_if<ChatContent::AssistantText>(&turn.content.v)) {
      std::vector<ChatAttachment> kept;
      kept.reserve(answer->attachments.size());
      for (ChatAttachment& attachment : answer->attachments) {
        auto keep = gate_card(mails, attachment);
        if (!keep) return unexpected(std::move(keep).error());
        if (*keep) kept.push_back(std::move(attachment));
      }
      answer->attachments = std::move(kept);
    }
  }
  return turns;
}

}  // namespace tandrel

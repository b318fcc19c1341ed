#include "app/chat/history_gate.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/chat/derived_text_gate.h"
#include "core/records/decision_item.h"
#include "core/records/thread_line.h"
#include "core/store/store.h"

namespace tandrel {
namespace {

constexpr std::string_view kEventIdPrefix = "event_";
constexpr std::string_view kThreadIdPrefix = "thread_";
constexpr std::string_view kDecisionIdPrefix = "decision_";

// The gate's word on each mail named in the history, read once per mail, and what it took out.
class MailLookup {
 public:
  MailLookup(Store& store, const PrivacyGate& gate)
      : store_(store), gate_(gate), texts_(store, gate) {}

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

  Store& store() { return store_; }
  DerivedTextGate& texts() { return texts_; }

  // Set when a gate took a text of mail out of the exchange being replayed.
  bool withheld = false;

 private:
  Store& store_;
  const PrivacyGate& gate_;
  DerivedTextGate texts_;
  std::map<std::string, std::optional<Seen>> seen_;
};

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

// Gates the value in place; false when it is a mail item to leave out.
AppResult<bool> gate_value(MailLookup& mails, JsonValue& value) {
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
    mails.withheld |= clear_member(object, "bodyText");
    if (auto it = object.find("bodyAccess"); it != object.end()) {
      it->second = JsonValue("metadata_only");
    }
  } else if (id_with_prefix(value, kThreadIdPrefix) && has_member(value, "member_event_ids")) {
    auto taken = mails.texts().gate_thread_line(value);
    if (!taken) return unexpected(std::move(taken).error());
    mails.withheld |= *taken;
  } else if (id_with_prefix(value, kDecisionIdPrefix) &&
             (has_member(value, "event_id") || has_member(value, "eventId"))) {
    auto taken = mails.texts().gate_decision_item(value);
    if (!taken) return unexpected(std::move(taken).error());
    mails.withheld |= *taken;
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

// The digest's own texts, written from what it was given of each mail it lists: open while every
// such mail may still show the model that much (its headers, and its preview or summary where
// the digest was given them) and the texts written from them may pass.
AppResult<void> gate_digest(MailLookup& mails, JsonValue& result) {
  JsonValue::Object* object = result.as_object();
  if (object == nullptr) return {};
  bool open = true;
  std::vector<std::string> ids;
  if (auto events = object->find("events"); events != object->end()) {
    if (const JsonValue::Array* list = events->second.as_array()) {
      for (const JsonValue& entry : *list) {
        const std::string* id = id_with_prefix(entry, kEventIdPrefix);
        if (id == nullptr) continue;
        ids.push_back(*id);
        const JsonValue::Object& fields = *entry.as_object();
        const auto given = [&](const char* key) {
          auto it = fields.find(key);
          return it != fields.end() && !it->second.is_null();
        };
        auto seen = mails.find(*id);
        if (!seen) return unexpected(std::move(seen).error());
        // A mail gone from the store holds nothing back; one the gate leaves out does.
        if (*seen == nullptr) {
          auto stored = mails.store().get_mail_event(*id);
          if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
          if (*stored) open = false;
        } else if ((given("summary") || given("preview")) && !(*seen)->access.summary()) {
          open = false;
        }
      }
    }
  }
  if (open) {
    auto texts = mails.texts().open(ids);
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

// Gates the cards of an answer; false for a card to leave out.
AppResult<bool> gate_card(MailLookup& mails, ChatAttachment& attachment) {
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
  // A thread-line or decision card shows the record's title or ask.
  std::optional<JsonValue> record;
  bool found = false;
  if (card->kind == RichCardKind::ThreadLine) {
    auto line = mails.store().get_thread_line(card->target_id);
    if (!line) return unexpected(AppError::Core(std::move(line).error()));
    found = line->has_value();
    if (found) record = to_json_value(**line);
  } else if (card->kind == RichCardKind::DecisionItem) {
    auto item = mails.store().get_decision_item(card->target_id);
    if (!item) return unexpected(AppError::Core(std::move(item).error()));
    found = item->has_value();
    if (found) record = to_json_value(**item);
  } else {
    return true;
  }
  bool closed = !found;
  if (found) {
    auto taken = card->kind == RichCardKind::ThreadLine ? mails.texts().gate_thread_line(*record)
                                                        : mails.texts().gate_decision_item(*record);
    if (!taken) return unexpected(std::move(taken).error());
    closed = *taken;
  }
  if (closed && card->snippet != card->target_id) {
    card->snippet = card->target_id;
    mails.withheld = true;
  }
  return true;
}

}  // namespace

AppResult<std::vector<ChatTurn>> gate_history_turns(Store& store, const PrivacyGate& gate,
                                                    std::vector<ChatTurn> turns) {
  MailLookup mails(store, gate);
  for (ChatTurn& turn : turns) {
    // Each user turn begins an exchange; what its tool results lose decides its answer.
    if (turn.role == ChatRole::User) mails.withheld = false;
    if (auto* result = std::get_if<ChatContent::ToolResult>(&turn.content.v)) {
      if (auto* success = std::get_if<ToolOutcome::Success>(&result->outcome.v)) {
        if (result->tool == ToolName::SummarizeRecentInbox) {
          if (auto r = gate_digest(mails, success->value); !r) return unexpected(r.error());
        }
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
      if (mails.withheld) answer->text = std::string(kAnswerWithheldText);
    }
  }
  return turns;
}

}  // namespace tandrel

#include "app/chat/derived_text_gate.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/store/store.h"

namespace tandrel {
namespace {

constexpr std::array<std::string_view, 5> kThreadLineTexts = {
    "title", "status_summary", "waiting_on", "last_progress", "next_step"};
// The record form's keys, then the front end view's (which a dismissal hands back).
constexpr std::array<std::string_view, 4> kDecisionTexts = {"ask_text", "evidence_excerpt",
                                                            "askText", "evidenceExcerpt"};

// The texts under `keys` made null; true when one of them held text.
template <size_t N>
bool clear_texts(JsonValue::Object& object, const std::array<std::string_view, N>& keys) {
  bool cleared = false;
  for (std::string_view key : keys) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->second.is_null()) continue;
    it->second = JsonValue();
    cleared = true;
  }
  return cleared;
}

}  // namespace

AppResult<bool> DerivedTextGate::mail_open(const std::string& event_id) {
  if (auto known = seen_.find(event_id); known != seen_.end()) return known->second;
  auto stored = store_.get_mail_event(event_id);
  if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
  const bool open = !*stored || !gate_.protected_or_ignored(**stored);
  seen_.emplace(event_id, open);
  return open;
}

AppResult<bool> DerivedTextGate::open(const std::vector<std::string>& event_ids) {
  if (gate_.mode() == MailPrivacyMode::HeadersOnly) return false;
  for (const std::string& id : event_ids) {
    auto open = mail_open(id);
    if (!open) return unexpected(std::move(open).error());
    if (!*open) return false;
  }
  return true;
}

AppResult<bool> DerivedTextGate::gate_thread_line(JsonValue& record) {
  JsonValue::Object* object = record.as_object();
  if (object == nullptr) return false;
  std::vector<std::string> members;
  if (auto it = object->find("member_event_ids"); it != object->end()) {
    if (const JsonValue::Array* list = it->second.as_array()) {
      for (const JsonValue& id : *list) {
        if (const std::string* text = id.as_string()) members.push_back(*text);
      }
    }
  }
  auto open = this->open(members);
  if (!open) return unexpected(std::move(open).error());
  return !*open && clear_texts(*object, kThreadLineTexts);
}

AppResult<bool> DerivedTextGate::gate_decision_item(JsonValue& record) {
  JsonValue::Object* object = record.as_object();
  if (object == nullptr) return false;
  std::vector<std::string> sources;
  for (const char* key : {"event_id", "eventId"}) {
    if (auto it = object->find(key); it != object->end()) {
      if (const std::string* text = it->second.as_string()) sources.push_back(*text);
    }
  }
  auto open = this->open(sources);
  if (!open) return unexpected(std::move(open).error());
  return !*open && clear_texts(*object, kDecisionTexts);
}

}  // namespace tandrel

/*
 * Decides whether text written from mail may reach the model and, where it may not, sets those
 * members of a JSON record to null while its keys and other members stay. The gate_ methods take
 * source ids out of a record, put them to open() or record_open(), and clear only on a closed
 * answer. What is learned about a mail or a record id is kept for the object's life, so a later
 * change in the store does not show for an id already asked about. A failed store read comes back
 * as an error with the record untouched and that answer uncached, so asking again reads again.
 */
#include "app/chat/derived_text_gate.h"

#include <array>
#include <string_view>
#include <utility>

#include "app/chat/confirmation_gate.h"
#include "core/pipeline/memory_gate.h"
#include "core/records/agent_ask.h"
#include "core/records/decision_item.h"
#include "core/records/memory.h"
#include "core/records/outgoing_message.h"
#include "core/records/reminder_task.h"
#include "core/records/thread_line.h"
#include "core/store/store.h"

namespace tandrel {
namespace {

// Only listed members are ever cleared: a new text member of a thread line passes the gate until
// its key is added here.
constexpr std::array<std::string_view, 5> kThreadLineTexts = {
    "title", "status_summary", "waiting_on", "last_progress", "next_step"};
// The record form's keys, then the front end view's (which a dismissal hands back).
constexpr std::array<std::string_view, 4> kDecisionTexts = {"ask_text", "evidence_excerpt",
                                                            "askText", "evidenceExcerpt"};
constexpr std::array<std::string_view, 2> kMemoryTexts = {"title", "summary"};
constexpr std::array<std::string_view, 3> kDraftTexts = {"subject", "bodyText", "bodyHtml"};
constexpr std::array<std::string_view, 2> kHeldReplyTexts = {"subject", "body"};
constexpr std::array<std::string_view, 1> kAuditTexts = {"emphasis"};
constexpr std::array<std::string_view, 1> kAskTexts = {"question"};
constexpr std::array<std::string_view, 1> kRefTexts = {"label"};

// The texts under `keys` made null; true when one of them held text.
template <size_t N>
bool clear_texts(JsonValue::Object& object, const std::array<std::string_view, N>& keys) {
  bool cleared = false;
  for (std::string_view key : keys) {
    auto it = object.find(std::string(key));
    // An absent or already null member does not count, so {"title": "a", "summary": null} gives
    // true the first time and false when the same record is gated again.
    if (it == object.end() || it->second.is_null()) continue;
    it->second = JsonValue();
    cleared = true;
  }
  return cleared;
}

// Null both for an absent key and for a value that is not a string. The pointer looks into the
// object, so use it before that member is changed.
const std::string* text_member(const JsonValue::Object& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : it->second.as_string();
}

// The kinds of record whose texts come from mail, by the prefix of their ids.
constexpr std::string_view kMailPrefix = "event_";
constexpr std::string_view kThreadPrefix = "thread_";
constexpr std::string_view kDecisionPrefix = "decision_";
constexpr std::string_view kMemoryPrefix = "memory_";
constexpr std::string_view kMemoryCandidatePrefix = "candidate_";
constexpr std::string_view kReminderPrefix = "reminder_";
constexpr std::string_view kDraftPrefix = "outgoing_";
constexpr std::string_view kAskPrefix = "ask_";

}  // namespace

AppResult<DerivedTextGate::Mail> DerivedTextGate::mail(const std::string& event_id) {
  if (auto known = mails_.find(event_id); known != mails_.end()) return known->second;
  auto stored = store_.get_mail_event(event_id);
  if (!stored) return unexpected(AppError::Core(std::move(stored).error()));
  // The && keeps the gate from being asked about a mail that was not found; such a mail becomes
  // {false, false}, which mail_open reports as open.
  const Mail found{stored->has_value(), *stored && gate_.protected_or_ignored(**stored)};
  mails_.emplace(event_id, found);
  return found;
}

AppResult<bool> DerivedTextGate::mail_open(const std::string& event_id) {
  auto found = mail(event_id);
  if (!found) return unexpected(std::move(found).error());
  return !found->closed;
}

AppResult<bool> DerivedTextGate::open(const std::vector<std::string>& event_ids) {
  // Tested before the ids, so under headers-only even an empty list is closed, while in the other
  // modes an empty list is open.
  if (gate_.mode() == MailPrivacyMode::HeadersOnly) return false;
  for (const std::string& id : event_ids) {
    auto open = mail_open(id);
    if (!open) return unexpected(std::move(open).error());
    if (!*open) return false;
  }
  return true;
}

// Differs from open() in testing the mode only once a stored mail is found: under headers-only, a
// single id that is no longer stored gives true here and false there.
AppResult<bool> DerivedTextGate::stored_sources_open(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    auto found = mail(id);
    if (!found) return unexpected(std::move(found).error());
    if (!found->stored) continue;
    if (gate_.mode() == MailPrivacyMode::HeadersOnly || found->closed) return false;
  }
  return true;
}

AppResult<bool> DerivedTextGate::memory_open(const MemoryItem& item) {
  // Works from the store and the gate directly, without the mails_ cache; the outcome is
  // remembered only when the question came through record_open.
  return from_core(memory_texts_open(store_, gate_, item));
}

AppResult<std::optional<std::string>> DerivedTextGate::reminder_mail(
    const std::string& reminder_id) {
  if (!reminder_mails_) {
    auto reminders = store_.list_reminder_tasks();
    if (!reminders) return unexpected(AppError::Core(std::move(reminders).error()));
    // Filled only after the list was read, so a failed read leaves the optional empty and the next
    // call tries again.
    reminder_mails_.emplace();
    for (const ReminderTask& r : *reminders) reminder_mails_->emplace(r.id, r.event_id);
  }
  auto it = reminder_mails_->find(reminder_id);
  // An empty optional means the reminder is not in the list, which is no error; find_record_open
  // answers it as closed.
  if (it == reminder_mails_->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

AppResult<bool> DerivedTextGate::record_open(const std::string& id) {
  if (auto known = records_.find(id); known != records_.end()) return known->second;
  auto open = find_record_open(id);
  if (!open) return unexpected(std::move(open).error());
  records_.emplace(id, *open);
  return *open;
}

AppResult<bool> DerivedTextGate::find_record_open(const std::string& id) {
  // What a found record says; a record of these kinds that is gone cannot say where it came
  // from, so nothing written about it goes.
  const auto by_source = [&](auto found, auto sources) -> AppResult<bool> {
    // Three outcomes: a failed read is an error, an empty optional is closed, and a found record
    // is judged by its sources.
    if (!found) return unexpected(AppError::Core(std::move(found).error()));
    if (!*found) return false;
    return sources(**found);
  };
  // No prefix here begins another, so the order of the tests does not matter. Unlike the other
  // kinds, a mail that is gone is open unless the mode is headers-only.
  if (id.starts_with(kMailPrefix)) return open({id});
  if (id.starts_with(kThreadPrefix)) {
    return by_source(store_.get_thread_line(id),
                     [&](const ThreadLine& line) { return open(line.member_event_ids); });
  }
  if (id.starts_with(kDecisionPrefix)) {
    return by_source(store_.get_decision_item(id),
                     [&](const DecisionItem& item) { return open({item.event_id}); });
  }
  if (id.starts_with(kMemoryPrefix)) {
    return by_source(store_.get_memory_item(id),
                     [&](const MemoryItem& item) { return memory_open(item); });
  }
  if (id.starts_with(kMemoryCandidatePrefix)) {
    // Judged through stored_sources_open, so a candidate whose event_id names no stored mail stays
    // open even under headers-only.
    return by_source(store_.get_memory_candidate(id), [&](const MemoryCandidate& candidate) {
      return stored_sources_open({candidate.event_id});
    });
  }
  if (id.starts_with(kDraftPrefix)) {
    return by_source(store_.get_outgoing_message(id),
                     [&](const OutgoingMessage& draft) -> AppResult<bool> {
                       // Returns before open() is asked, so a draft that replies to nothing stays
                       // open under headers-only too.
                       if (!draft.source_event_id) return true;
                       return open({*draft.source_event_id});
                     });
  }
  if (id.starts_with(kReminderPrefix)) {
    auto source = reminder_mail(id);
    if (!source) return unexpected(std::move(source).error());
    if (!*source) return false;
    return open({**source});
  }
  if (id.starts_with(kAskPrefix)) {
    return by_source(store_.get_agent_ask(id), [&](const AgentAsk& ask) -> AppResult<bool> {
      // Each reference goes back through record_open and shares its cache; the first closed one
      // closes the ask. With no references, or only Sender ones, the ask is open in every mode.
      for (const ContextRef& ref : ask.context_refs) {
        if (ref.kind == ContextKind::Sender) continue;
        auto open = record_open(ref.id);
        if (!open) return unexpected(std::move(open).error());
        if (!*open) return false;
      }
      return true;
    });
  }
  return true;
}

AppResult<bool> DerivedTextGate::gate_thread_line(JsonValue& record) {
  JsonValue::Object* object = record.as_object();
  if (object == nullptr) return false;
  std::vector<std::string> members;
  if (auto it = object->find("member_event_ids"); it != object->end()) {
    if (const JsonValue::Array* list = it->second.as_array()) {
      // Entries that are not strings are skipped. If no id remains, open() gets an empty list, so
      // the texts are cleared only under headers-only.
      for (const JsonValue& id : *list) {
        if (const std::string* text = id.as_string()) members.push_back(*text);
      }
    }
  }
  // The this-> is needed because the new variable has the method's name and already hides it in
  // its own initializer.
  auto open = this->open(members);
  if (!open) return unexpected(std::move(open).error());
  // False covers both an open record and a closed one with nothing left to clear, so it must not
  // be read as permission.
  return !*open && clear_texts(*object, kThreadLineTexts);
}

AppResult<bool> DerivedTextGate::gate_decision_item(JsonValue& record) {
  JsonValue::Object* object = record.as_object();
  if (object == nullptr) return false;
  std::vector<std::string> sources;
  // Both spellings are collected, not the first one found: when a record carries both, both mails
  // must be open.
  for (const char* key : {"event_id", "eventId"}) {
    if (const std::string* text = text_member(*object, key)) sources.push_back(*text);
  }
  auto open = this->open(sources);
  if (!open) return unexpected(std::move(open).error());
  return !*open && clear_texts(*object, kDecisionTexts);
}

AppResult<bool> DerivedTextGate::gate_memory_item(JsonValue& record) {
  JsonValue::Object* object = record.as_object();
  if (object == nullptr) return false;
  // The record as the store holds it: the texts of the replayed copy may be older, the sources
  // are not.
  const std::string* id = text_member(*object, "id");
  if (id == nullptr) return false;
  // The id's prefix picks the rule, and for a "memory_" id the stored record is judged; if that
  // record is gone, the copy's texts are cleared.
  auto open = record_open(*id);
  if (!open) return unexpected(std::move(open).error());
  return !*open && clear_texts(*object, kMemoryTexts);
}

AppResult<bool> DerivedTextGate::gate_draft(JsonValue& draft) {
  JsonValue::Object* object = draft.as_object();
  if (object == nullptr) return false;
  const std::string* source = text_member(*object, "sourceEventId");
  // Without a string source the method stops before the mode is looked at, the same answer
  // find_record_open gives for a stored draft without one.
  if (source == nullptr) return false;
  auto open = this->open({*source});
  if (!open) return unexpected(std::move(open).error());
  return !*open && clear_texts(*object, kDraftTexts);
}

AppResult<bool> DerivedTextGate::gate_held_reply(JsonValue& args) {
  JsonValue::Object* object = args.as_object();
  if (object == nullptr) return false;
  auto held = object->find(std::string(kHeldReplyKey));
  if (held == object->end() || !held->second.is_object()) return false;
  const std::string* mail = nullptr;
  // The first key holding a string wins and later ones are ignored: with "eventId" a number and
  // "id" "event_7", event_7 is the mail judged.
  for (const char* key : {"eventId", "event_id", "id"}) {
    if ((mail = text_member(*object, key)) != nullptr) break;
  }
  // A held reply always answers a mail; one that names none is closed.
  bool open_now = false;
  if (mail != nullptr) {
    auto open = this->open({*mail});
    if (!open) return unexpected(std::move(open).error());
    open_now = *open;
  }
  // The pointer can be dereferenced because anything but an object was turned away above.
  return !open_now && clear_texts(*held->second.as_object(), kHeldReplyTexts);
}

AppResult<bool> DerivedTextGate::gate_audit_row(JsonValue& row) {
  JsonValue::Object* object = row.as_object();
  if (object == nullptr) return false;
  const std::string* target = text_member(*object, "target");
  if (target == nullptr) return false;
  // The target may be of any kind; one whose prefix find_record_open does not know is open, so its
  // note stays.
  auto open = record_open(*target);
  if (!open) return unexpected(std::move(open).error());
  return !*open && clear_texts(*object, kAuditTexts);
}

AppResult<bool> DerivedTextGate::gate_ask(JsonValue& ask) {
  JsonValue::Object* object = ask.as_object();
  if (object == nullptr) return false;
  const std::string* id = text_member(*object, "id");
  if (id == nullptr) return false;
  auto open = record_open(*id);
  if (!open) return unexpected(std::move(open).error());
  if (*open) return false;
  // One closed reference clears the question and the labels of all references, including those
  // whose own records are open.
  bool cleared = clear_texts(*object, kAskTexts);
  if (auto refs = object->find("contextRefs"); refs != object->end()) {
    if (JsonValue::Array* list = refs->second.as_array()) {
      for (JsonValue& ref : *list) {
        // With |= the call runs for every reference; a short-circuiting || would stop clearing
        // labels after the first text was taken out.
        if (JsonValue::Object* fields = ref.as_object()) cleared |= clear_texts(*fields, kRefTexts);
      }
    }
  }
  return cleared;
}

}  // namespace tandrel

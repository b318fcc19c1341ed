#include "desktop/shell/core/events.h"

#include <type_traits>
#include <utility>

#include "app/chat/chat_sessions.h"
#include "app/wire/json_forms.h"
#include "core/json/shape_impl.h"

namespace tandrel::desktop {

uint64_t EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventBus::unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventBus::emit(std::string_view name, std::string_view payload_json) {
  // Held across the calls so that an unsubscribed listener is never called afterwards; the
  // listeners only queue the frame.
  std::lock_guard lock(mutex_);
  for (auto& [id, listener] : listeners_) listener(name, payload_json);
}

size_t EventBus::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

namespace {

template <class Event, class Record>
void emit_record(EventBus& bus, const Record& record) {
  static_assert(std::is_same_v<typename Event::Payload, Record>);
  auto text = record.to_json();
  if (text) bus.emit(Event::name, *text);
}

// A payload of text members only, so its writer cannot fail.
template <class Event, class Payload>
void emit_written(EventBus& bus, const Payload& payload) {
  static_assert(std::is_same_v<typename Event::Payload, Payload>);
  std::string out;
  JsonObjectWriter object(out);
  visit_written(payload, [&](std::string_view key, const std::string& value) {
    (void)object.member(key, value);
  });
  object.finish();
  bus.emit(Event::name, out);
}

}  // namespace

SyncSinks sync_emitters(std::shared_ptr<EventBus> bus) {
  return SyncSinks([bus](SyncProgressDto record) { emit_record<ev::SyncProgress>(*bus, record); },
                   [bus](MailChangedDto record) { emit_record<ev::MailChanged>(*bus, record); });
}

AiProgressSink ai_progress_emitter(std::shared_ptr<EventBus> bus) {
  return [bus = std::move(bus)](AiProgressDto record) {
    emit_record<ev::AiProgress>(*bus, record);
    // A run that found no mail changed none. The run's end is told after its last step, so that a
    // page reading the mail again finds the progress display already done.
    if (!record.done || record.total == 0) return;
    MailChangedDto changed;
    changed.cause = MailChangeCause::AiRun;
    changed.event_id = std::move(record.event_id);
    emit_record<ev::MailChanged>(*bus, changed);
  };
}

std::function<void(const ChatTurnDto&)> chat_turn_emitter(std::shared_ptr<EventBus> bus) {
  return [bus = std::move(bus)](const ChatTurnDto& record) {
    emit_record<ev::ChatTurn>(*bus, record);
  };
}

void emit_bubble_focus(EventBus& bus, const BubbleFocusEventPayload& payload) {
  emit_written<ev::BubbleFocusEvent>(bus, payload);
}

void emit_bubble_focus(EventBus& bus, const BubbleFocusAskPayload& payload) {
  emit_written<ev::BubbleFocusAsk>(bus, payload);
}

void emit_delivery_ended(EventBus& bus) {
  MailChangedDto changed;
  changed.cause = MailChangeCause::Delivery;
  emit_record<ev::MailChanged>(bus, changed);
}

}  // namespace tandrel::desktop

// The shapes of the payloads written here, for the front end's event types.
namespace tandrel {
TANDREL_JSON_INSTANTIATE_SHAPE(BubbleFocusEventPayload);
TANDREL_JSON_INSTANTIATE_SHAPE(BubbleFocusAskPayload);
}  // namespace tandrel

/*
 * Fans named JSON events out to the subscribed listeners, and wraps the bus in sinks that turn
 * sync, AI and chat-turn records into such events. One mutex guards the listener table, so an emit
 * on one thread holds up calls from others until its listeners return. Nothing is kept for later
 * subscribers.
 */
#include "desktop/shell/events.h"

#include <utility>

#include "app/chat/chat_sessions.h"

namespace tandrel::desktop {

uint64_t EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventBus::unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  // An id that is unknown or already removed erases nothing.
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

template <class Record>
void emit_record(EventBus& bus, std::string_view name, const Record& record) {
  // A record that yields no JSON text is dropped without an event or an error.
  auto text = record.to_json();
  if (text) bus.emit(name, *text);
}

}  // namespace

SyncProgressSink sync_progress_emitter(std::shared_ptr<EventBus> bus) {
  // The sink shares ownership of the bus, which therefore lives at least as long.
  return [bus = std::move(bus)](SyncProgressDto record) {
    emit_record(*bus, "sync_progress", record);
  };
}

AiProgressSink ai_progress_emitter(std::shared_ptr<EventBus> bus) {
  return [bus = std::move(bus)](AiProgressDto record) { emit_record(*bus, "ai_progress", record); };
}

std::function<void(const ChatTurnDto&)> chat_turn_emitter(std::shared_ptr<EventBus> bus) {
  return
      [bus = std::move(bus)](const ChatTurnDto& record) { emit_record(*bus, "chat_turn", record); };
}

}  // namespace tandrel::desktop

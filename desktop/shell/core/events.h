// Named events from the native side to every page, and the progress emitters that commands hand
// to service operations. Sending never waits for a page and keeps no backlog: an event sent while
// no page listens is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/ai/ai_processing.h"
#include "app/mail/sync_progress.h"
#include "core/json/written.h"
#include "desktop/shell/core/wire_contract.h"

namespace tandrel {

struct BubbleSpecDto;
struct ChatTurnDto;

// What the main window is asked to show after the user opened a bubble: a mail, or an ask.
struct BubbleFocusEventPayload {
  std::string event_id;
};
struct BubbleFocusAskPayload {
  std::string ask_id;
};

template <>
struct WrittenFields<BubbleFocusEventPayload> {
  static constexpr std::string_view name = "BubbleFocusEventPayload";
  template <class T = BubbleFocusEventPayload>
  static inline const auto list = std::tuple{written("event_id", &T::event_id)};
};
template <>
struct WrittenFields<BubbleFocusAskPayload> {
  static constexpr std::string_view name = "BubbleFocusAskPayload";
  template <class T = BubbleFocusAskPayload>
  static inline const auto list = std::tuple{written("ask_id", &T::ask_id)};
};

}  // namespace tandrel

namespace tandrel::desktop {

// Every page listens here. Thread-safe; listeners are called on the emitting thread, in the
// order of their subscription, and must not block or call back into the bus.
class EventBus {
 public:
  // The JSON text of the payload is handed over as written.
  using Listener = std::function<void(std::string_view name, std::string_view payload_json)>;

  // Adds a listener; the id removes it again.
  uint64_t subscribe(Listener listener);
  // After this returns, the listener is not called again (a call in progress has finished).
  void unsubscribe(uint64_t id);
  // Sends the event to every listener.
  void emit(std::string_view name, std::string_view payload_json);
  size_t listener_count() const;

 private:
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Listener> listeners_;
};

// Every event the pages hear, with its payload. The front end's event list is generated from it.
namespace ev {
using SyncProgress = EventSignature<"sync_progress", SyncProgressDto>;
using MailChanged = EventSignature<"mail_changed", MailChangedDto>;
using AiProgress = EventSignature<"ai_progress", AiProgressDto>;
using ChatTurn = EventSignature<"chat_turn", ChatTurnDto>;
using BubbleShow = EventSignature<"bubble_show", BubbleSpecDto>;
using BubbleFocusEvent = EventSignature<"bubble_focus_event", BubbleFocusEventPayload>;
using BubbleFocusAsk = EventSignature<"bubble_focus_ask", BubbleFocusAskPayload>;
using All = TypeList<SyncProgress, MailChanged, AiProgress, ChatTurn, BubbleShow, BubbleFocusEvent,
                     BubbleFocusAsk>;
}  // namespace ev

// Emitters for one command call: each writes the record with its own writer and sends it as
// "sync_progress" (and a sync's intake end as "mail_changed"), "ai_progress" (and the end of a run
// over mail as "mail_changed") or "chat_turn". A record that cannot be written is dropped.
SyncSinks sync_emitters(std::shared_ptr<EventBus> bus);
AiProgressSink ai_progress_emitter(std::shared_ptr<EventBus> bus);
std::function<void(const ChatTurnDto&)> chat_turn_emitter(std::shared_ptr<EventBus> bus);

// Sends "bubble_focus_event" or "bubble_focus_ask" with its payload.
void emit_bubble_focus(EventBus& bus, const BubbleFocusEventPayload& payload);
void emit_bubble_focus(EventBus& bus, const BubbleFocusAskPayload& payload);
// Sends "mail_changed" for a notification's delivery that has ended and been recorded, so that a
// page showing the delivery reads it again.
void emit_delivery_ended(EventBus& bus);

}  // namespace tandrel::desktop

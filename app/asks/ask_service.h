// The asks feature's service: the agent's questions to the user. Posting an ask (its channel plan
// fitted to the bubble settings, older open asks of the same kind and origin superseded), the ask
// list with its archive window, dismissing, the nudge about an assignment without a success
// signal, the approval asks of pending candidates, the tick's ask bubbles, and the notification
// history and ignored-notification count that the bubble responses read. Built by the
// composition root (app/compose/app_services.h) from the shared context and the ports below, after
// the settings and notify services they bind and before every service that posts or derives asks
// (assignments, the agent's tick, wake-ups and bubble responses, the chat tools, the cloud
// changes, the rules) or lists them (the snapshot), which reach it through their ports. The ask
// commands take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace tandrel {

enum class AskUrgency;
struct AgentAsk;
struct AgentAskDto;
struct BubbleSpecDto;
struct NotificationEventDto;
struct ServiceContext;
struct UserAssignment;
struct UserSettings;
struct UtcTime;

// Takes no lock of another feature but through its ports, never across a store call. Candidate
// asks are derived one derivation at a time, process-wide; only store calls run under that turn.
class AskService {
 public:
  // What the asks need of the settings and notify features, bound by the composition root.
  struct Ports {
    // A copy of the user settings (the bubble settings, the archive window).
    std::function<UserSettings()> user_settings;
    // Whether a channel row is on, `when_missing` without such a row (the ask bubbles show only
    // while the bubble row is on).
    std::function<bool(std::string_view id, bool when_missing)> channel_on;
    // Shows one bubble in the bubble window; the sink's error as AppError::Core.
    std::function<AppResult<void>(const BubbleSpecDto&)> publish_bubble;
  };

  AskService(std::shared_ptr<ServiceContext> context, Ports ports);
  AskService(const AskService&) = delete;
  AskService& operator=(const AskService&) = delete;

  // --- agent asks and ask bubbles (app/asks/agent_asks.cpp, app/asks/ask_bubbles.cpp) ---

  // Stores a new ask after fitting its channel plan to the bubble settings (a clarification of
  // urgency now bubbles for at least 300 s; a nudge of urgency now or today bubbles for the
  // configured time, or goes to the sentinel list alone while nudges may not bubble) and after
  // marking every open ask of the same kind and origin superseded. A store error is returned
  // as AppError::Core; asks superseded before it stay superseded and the new one is not stored.
  AppResult<void> post_agent_ask(AgentAsk ask);
  // The views of the listed asks, newest created first, at most 120. A store error is returned.
  AppResult<std::vector<AgentAskDto>> list_agent_asks();
  // Whether the ask list shows the ask at `now`: always while it is open, else while its answer,
  // bubble or creation time (the first that is set) is at most auto_archive_answered_after_days
  // days old (0 counts as 1). Never fails.
  bool is_ask_listed(const AgentAsk& ask, UtcTime now) const;
  // Dismisses the ask unless it is answered, expired or superseded (then it stays as it is),
  // stores it, derives the candidate asks (a candidate still pending gets a new approval ask) and
  // returns its view. NotFound "agent ask {id}"; store errors as AppError::Core; a failed
  // derivation is returned with the dismissal kept.
  AppResult<AgentAskDto> dismiss_agent_ask(const std::string& id);
  // Posts the nudge about an assignment without a success signal, with the options "complete",
  // "snooze_24h" (until now + 24 h) and "dismiss". The question is the message, trimmed, or the
  // default question with the title when the message is absent or blank; a question of more
  // than 200 characters is cut to 197 and "...". Errors of create_agent_ask and of posting.
  AppResult<void> post_unmet_assignment_ask(const UserAssignment& assignment, AskUrgency urgency,
                                            const std::optional<std::string>& message);
  // Shows every pending ask whose plan is bubble_then_sentinel as a bubble, newest first: one
  // stored notification event (channel "agent_ask_bubble") per bubble, published through the
  // bubble sink, then the ask stored as bubble_shown. Returns how many it showed; 0 while the
  // "bubble" channel row is off. The first store or publish error is returned; asks shown
  // before it stay shown.
  AppResult<uint64_t> show_ask_bubbles();
  // The notifications of one mail event, latest shown first. Store errors as AppError::Core.
  AppResult<std::vector<NotificationEventDto>> list_notification_events(
      const std::string& event_id);
  // How many notifications of the last 30 days whose sender has the sender-pattern key of
  // `sender` (a sender text or a key) the user dismissed or let time out. Store errors as
  // AppError::Core.
  AppResult<uint64_t> recent_ignored_count(std::string_view sender, UtcTime now);

  // --- candidate asks (app/asks/candidate_asks.cpp) ---

  // Brings the candidate asks in line with the candidates (app/asks/candidate_asks.cpp): every
  // open approval ask whose memory, rule or assignment candidate is no longer pending is
  // withdrawn (superseded), then every pending candidate that has no open approval ask gets one.
  // Returns the count of asks made. The first store error or refused ask ends it; the asks
  // withdrawn or made before it stay so.
  AppResult<uint64_t> derive_candidate_asks();

 private:
  std::shared_ptr<ServiceContext> context_;
  Ports ports_;
};

}  // namespace tandrel

// Ask bubbles and notification history: the tick's pass that shows each new ask whose plan asks
// for it as a bubble (recorded as a notification event, like a reminder bubble, so that the
// user's response to it is kept the same way), the notification history of one mail event, and
// the count of notifications the user recently ignored from one sender.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/asks/agent_asks.h"
#include "app/asks/ask_service.h"
#include "app/notify/adapters.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/text/address.h"

namespace tandrel {
namespace {

std::string_view bubble_subject(AskKind kind) {
  switch (kind) {
    case AskKind::Clarification:
    case AskKind::BlockingClarification:
      return "助手请你澄清";
    case AskKind::Approval:
      return "助手请你审批";
    case AskKind::Confirmation:
      return "助手请你确认";
    case AskKind::Nudge:
      return "助手提醒";
  }
  return "助手提醒";
}

// The bubble's time to live in milliseconds, held at the largest 32-bit value.
uint32_t auto_dismiss_ms(uint32_t ttl_seconds) {
  const uint64_t ms = uint64_t{ttl_seconds} * 1000;
  return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(ms);
}

BubbleSpecDto ask_bubble(const AgentAsk& ask, const NotificationEvent& shown, uint32_t ttl) {
  BubbleSpecDto spec;
  spec.bubble_id = shown.id;
  spec.reminder_id = ask.id;
  spec.event_id = ask.id;
  spec.ask_id = ask.id;
  spec.subject = std::string(bubble_subject(ask.kind));
  spec.sender = "Agent";
  spec.sender_label = "坦德尔助手";
  spec.ai_summary = ask.question;
  spec.auto_dismiss_ms = auto_dismiss_ms(ttl);
  for (const AskOption& option : ask.options) spec.actions.push_back({option.key, option.label});
  if (ask.options.empty()) spec.actions.push_back({"navigate", "前往"});
  return spec;
}

}  // namespace

uint64_t count_recent_ignored_notifications(const std::vector<NotificationEvent>& events,
                                            std::string_view sender, UtcTime now) {
  // Both sides go through the same key, so a full address, a display-name form and the bare
  // domain of one sender all count together.
  const std::string key = sender_domain_or_address(sender);
  const UtcTime since{now.seconds - kIgnoredLookBackSeconds, now.nanos};
  uint64_t count = 0;
  for (const NotificationEvent& e : events) {
    if (e.shown_at < since) continue;
    if (e.user_action != NotificationUserAction::Dismissed &&
        e.user_action != NotificationUserAction::Timeout) {
      continue;
    }
    if (sender_domain_or_address(e.sender) == key) ++count;
  }
  return count;
}

AppResult<uint64_t> AskService::recent_ignored_count(std::string_view sender, UtcTime now) {
  auto events = context_->core->store()->list_notification_events_since(
      UtcTime{now.seconds - kIgnoredLookBackSeconds, now.nanos});
  if (!events) return unexpected(core_error(std::move(events).error()));
  return count_recent_ignored_notifications(*events, sender, now);
}

AppResult<uint64_t> AskService::show_ask_bubbles() {
  if (!ports_.channel_on("bubble", true)) return uint64_t{0};
  const UtcTime now = now_utc();
  auto& store = *context_->core->store();
  auto pending = store.list_agent_asks(AskStatus::Pending);
  if (!pending) return unexpected(core_error(std::move(pending).error()));

  uint64_t shown_count = 0;
  for (AgentAsk& ask : *pending) {
    const auto* bubble = std::get_if<ChannelPlan::BubbleThenSentinel>(&ask.channel_plan.v);
    if (!bubble) continue;
    NotificationEvent shown =
        NotificationEvent::create(ask.id, ask.id, "", "agent_ask", std::string(kAskBubbleChannel),
                                  std::nullopt, std::nullopt, std::nullopt, ask.question);
    if (auto r = store.insert_notification_event(shown); !r) {
      return unexpected(core_error(r.error()));
    }
    if (auto r = ports_.publish_bubble(ask_bubble(ask, shown, bubble->bubble_ttl_seconds)); !r) {
      return unexpected(r.error());
    }
    // Only while it is still pending: an ask answered or dismissed since the list keeps that.
    auto r = store.modify_agent_ask(ask.id, [&](AgentAsk& live) -> CoreResult<ChangeAction> {
      if (live.status != AskStatus::Pending) return ChangeAction::Keep;
      live.status = AskStatus::BubbleShown;
      live.bubble_shown_at = now;
      return ChangeAction::Write;
    });
    if (!r) return unexpected(core_error(std::move(r).error()));
    ++shown_count;
  }
  return shown_count;
}

AppResult<std::vector<NotificationEventDto>> AskService::list_notification_events(
    const std::string& event_id) {
  auto events = context_->core->store()->list_notification_events_for_event(event_id);
  if (!events) return unexpected(core_error(std::move(events).error()));
  std::vector<NotificationEventDto> out;
  out.reserve(events->size());
  for (const NotificationEvent& e : *events) out.push_back(NotificationEventDto::from_record(e));
  return out;
}

}  // namespace tandrel

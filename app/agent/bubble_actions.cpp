// The user's response to a bubble. An ask bubble's response changes or answers its ask; any
// other bubble's response may show that the user keeps ignoring one sender, which asks for a
// review of that sender's pattern. Either way the response is kept on the bubble's
// notification event, where the first response decides what the user did.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/agent/agent_service.h"
#include "app/asks/agent_asks.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr uint64_t kIgnoredThreshold = 5;
constexpr int64_t kReviewDelaySeconds = 300;
constexpr uint32_t kReviewMinGapSeconds = 86'400;
constexpr std::string_view kReviewReason = "sender ignored threshold";

bool is_open_word(std::string_view w) { return w == "open" || w == "opened"; }
bool is_ignore_word(std::string_view w) {
  return w == "ignore" || w == "ignored" || w == "dismissed";
}
bool is_timeout_word(std::string_view w) {
  return w == "timeout" || w == "timed_out" || w == "auto_dismiss";
}
bool is_snooze_word(std::string_view w) { return w == "snooze" || w == "snoozed"; }

// The recorded action of a word on a bubble that is not an ask's; none for a word outside the
// list.
std::optional<NotificationUserAction> notification_action(std::string_view w) {
  if (is_open_word(w)) return NotificationUserAction::Opened;
  if (is_ignore_word(w) || w == "dismiss") return NotificationUserAction::Dismissed;
  if (is_snooze_word(w)) return NotificationUserAction::Snoozed;
  if (is_timeout_word(w)) return NotificationUserAction::Timeout;
  return std::nullopt;
}

std::string_view action_name(NotificationUserAction a) {
  return EnumNames<NotificationUserAction>::names[static_cast<size_t>(a)];
}

// Changes the ask in one hold when the rule allows it; a missing ask is passed over.
AppResult<void> change_ask(SqliteStore& store, const std::string& id,
                           bool (*apply)(AgentAsk& ask)) {
  auto r = store.modify_agent_ask(id, [&](AgentAsk& ask) -> CoreResult<ChangeAction> {
    return apply(ask) ? ChangeAction::Write : ChangeAction::Keep;
  });
  if (!r) return unexpected(core_error(std::move(r).error()));
  return {};
}

bool dismiss_if_open(AgentAsk& ask) {
  if (!is_open_ask_status(ask.status)) return false;
  ask.status = AskStatus::Dismissed;
  return true;
}

// A bubble that timed out sends its ask back to the list, never to another bubble.
bool return_to_list(AgentAsk& ask) {
  if (ask.status != AskStatus::BubbleShown) return false;
  ask.status = AskStatus::Pending;
  ask.channel_plan = ChannelPlan{ChannelPlan::SentinelOnly{}};
  return true;
}

// Stamps the response on the event in one hold; the first response keeps its action, so of two
// at once the one that comes second only moves the response time. True when this response is
// the one that set the action.
AppResult<bool> record_response(SqliteStore& store, const std::string& id,
                                NotificationUserAction action) {
  bool first = false;
  auto r = store.modify_notification_event(
      id, [&](NotificationEvent& event) -> CoreResult<ChangeAction> {
        event.responded_at = now_utc();
        if (!event.user_action) {
          event.user_action = action;
          event.snooze_until.reset();
          first = true;
        }
        return ChangeAction::Write;
      });
  if (!r) return unexpected(core_error(std::move(r).error()));
  if (!*r) return unexpected(AppError::NotFound("notification event " + id));
  return first;
}

}  // namespace

AppResult<void> AgentService::handle_bubble_action(const std::string& bubble_id,
                                                   const std::string& action) {
  auto& store = *context_->core->store();
  auto found = store.get_notification_event(bubble_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("notification event " + bubble_id));
  const NotificationEvent event = std::move(**found);
  const std::string word = ascii_lowercase(trim_unicode_whitespace(action));

  if (event.channel == kAskBubbleChannel) {
    const std::string& ask_id = event.reminder_id;
    NotificationUserAction recorded = NotificationUserAction::Opened;
    if (is_open_word(word)) {
      // Opening shows the ask; it stays as it is.
    } else if (is_ignore_word(word)) {
      if (auto r = change_ask(store, ask_id, dismiss_if_open); !r) return r;
      // A candidate still waiting for the user keeps an open approval ask.
      if (auto derived = ports_.derive_candidate_asks(); !derived) {
        return unexpected(std::move(derived).error());
      }
      recorded = NotificationUserAction::Dismissed;
    } else if (is_timeout_word(word)) {
      if (auto r = change_ask(store, ask_id, return_to_list); !r) return r;
      recorded = NotificationUserAction::Timeout;
    } else {
      // Any other word is the key of an option the bubble offered.
      auto ask = store.get_agent_ask(ask_id);
      if (!ask) return unexpected(core_error(std::move(ask).error()));
      if (!*ask) return unexpected(AppError::NotFound("agent ask " + ask_id));
      if (auto r = answer_agent_ask(ask_id, word, std::nullopt, "bubble"); !r) {
        return unexpected(std::move(r).error());
      }
    }
    if (auto r = record_response(store, bubble_id, recorded); !r) {
      return unexpected(std::move(r).error());
    }
    return record_audit_note(store, "note", "询问气泡响应",
                             fmt::format("{}: {}", ask_id, action_name(recorded)), bubble_id);
  }

  const auto recorded = notification_action(word);
  if (!recorded) return unexpected(AppError::Validation(fmt::format("未知气泡动作：{}", word)));
  auto first = record_response(store, bubble_id, *recorded);
  if (!first) return unexpected(std::move(first).error());

  // Only the response whose action was recorded counts as ignoring: a second one on the same
  // bubble changed nothing the count sees.
  if (*first && (*recorded == NotificationUserAction::Dismissed ||
                 *recorded == NotificationUserAction::Timeout)) {
    const std::string key = sender_domain_or_address(event.sender);
    const UtcTime now = now_utc();
    auto ignored = ports_.recent_ignored_count(event.sender, now);
    if (!ignored) return unexpected(std::move(ignored).error());
    const UtcTime at{now.seconds + kReviewDelaySeconds, now.nanos};
    if (*ignored >= kIgnoredThreshold && is_storable_wake_time(at)) {
      // One pending review per sender key, placed in the same hold as the look for one: every
      // later ignoring while it waits, at once or not, would otherwise place another.
      auto placed = store.insert_agent_wakeup_unless_pending(
          AgentWakeup::create(WakeupKind::SenderPatternScan, WakeupTargetKind::SenderPattern, key,
                              at, std::string(kReviewReason), kReviewMinGapSeconds));
      if (!placed) return unexpected(core_error(std::move(placed).error()));
    }
  }
  return record_audit_note(store, "note", "通知响应",
                           fmt::format("{}: {}", event.sender, action_name(*recorded)), bubble_id);
}

}  // namespace tandrel

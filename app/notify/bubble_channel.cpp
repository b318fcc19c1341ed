#include "app/notify/bubble_channel.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/store/store.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kBubbleChannelName = "bubble";

std::optional<Importance> bubble_importance(MailDecision decision) {
  switch (decision) {
    case MailDecision::Important:
      return Importance::Important;
    case MailDecision::Normal:
      return Importance::Normal;
    case MailDecision::Ignored:
    case MailDecision::Protected:
    case MailDecision::Pending:
      return std::nullopt;
  }
  return std::nullopt;
}

// The notification an earlier attempt of this reminder stored for its bubble, if any.
CoreResult<std::optional<NotificationEvent>> earlier_bubble(Store& store,
                                                            const NotificationInput& input) {
  auto rows = store.list_notification_events_for_event(input.event_id);
  if (!rows) return unexpected(std::move(rows).error());
  for (NotificationEvent& row : *rows) {
    if (row.reminder_id == input.reminder_id && row.channel == kBubbleChannelName) {
      return std::optional<NotificationEvent>(std::move(row));
    }
  }
  return std::optional<NotificationEvent>();
}

}  // namespace

void BubbleChannel::start_delivery(const NotificationInput& input, DeliverySettled settled) {
  auto event = store_->get_mail_event(input.event_id);
  if (!event) return settled(unexpected(std::move(event).error()));

  std::string mailbox_id;
  std::string sender;
  std::string subject = input.title;
  std::optional<Importance> importance;
  std::optional<std::string> summary;
  std::optional<std::string> sender_label;
  bool pending = false;
  if (*event) {
    const MailEvent& e = **event;
    mailbox_id = e.mailbox_id;
    sender = e.sender;
    if (!trim_unicode_whitespace(e.sender).empty()) sender_label = sender_display_name(e.sender);
    subject = e.subject;
    pending = e.decision == MailDecision::Pending;
    importance = bubble_importance(e.decision);
    // Only a summary made from the body is shown; below that level it would describe less than
    // the bubble claims.
    if (e.privacy_level == PrivacyLevel::S4MailBody && e.ai_summary &&
        !trim_unicode_whitespace(*e.ai_summary).empty()) {
      summary = e.ai_summary;
    }
  }

  auto runs = store_->list_harness_runs(HarnessRunStatus::Succeeded);
  if (!runs) return settled(unexpected(std::move(runs).error()));
  std::optional<std::string> run_id;
  for (const HarnessRun& run : *runs) {
    if (run.event_id == input.event_id && run.task_type == HarnessTaskType::ClassifyImportance) {
      run_id = run.id;
      break;
    }
  }
  // The triage makes a reminder only for mail the model judged important. A classified mail that
  // is pending again was put back in the queue by a later step that failed after its reminder
  // was made (the decision extraction); its bubble shows the judgement that made the reminder,
  // not "not judged yet".
  if (pending && run_id) importance = Importance::Important;

  auto earlier = earlier_bubble(*store_, input);
  if (!earlier) return settled(unexpected(std::move(earlier).error()));
  if (*earlier && (*earlier)->user_action) {
    // The user has answered this bubble already: it was on the screen.
    return settled(DeliveryReceipt{(*earlier)->id, now_utc()});
  }
  NotificationEvent shown = NotificationEvent::create(input.reminder_id, input.event_id, mailbox_id,
                                                      sender, std::string(kBubbleChannelName),
                                                      run_id, std::nullopt, importance, summary);
  if (*earlier) {
    shown.id = (*earlier)->id;
    shown.created_at = (*earlier)->created_at;
    shown.snooze_until = (*earlier)->snooze_until;
    if (auto r = store_->update_notification_event(shown); !r) {
      return settled(unexpected(std::move(r).error()));
    }
  } else if (auto r = store_->insert_notification_event(shown); !r) {
    return settled(unexpected(std::move(r).error()));
  }

  BubbleSpecDto spec;
  spec.bubble_id = shown.id;
  spec.reminder_id = input.reminder_id;
  spec.mailbox_id = std::move(mailbox_id);
  spec.subject = std::move(subject);
  spec.sender = std::move(sender);
  spec.sender_label = std::move(sender_label);
  if (*event) {
    spec.event_id = input.event_id;
    spec.ai_summary = std::move(summary);
  } else if (!trim_unicode_whitespace(input.body).empty()) {
    // No mail behind it: the reminder's own text is what there is to read.
    spec.ai_summary = input.body;
  }
  spec.importance = importance;
  spec.ai_run_id = std::move(run_id);
  spec.auto_dismiss_ms = auto_dismiss_ms_;
  auto published =
      sink_->publish_watched(spec, [settled, id = shown.id](CoreResult<void> on_screen) {
        if (!on_screen) return settled(unexpected(std::move(on_screen).error()));
        settled(DeliveryReceipt{id, now_utc()});
      });
  if (!published) settled(unexpected(std::move(published).error()));
}

CoreResult<DeliveryReceipt> BubbleChannel::deliver(const NotificationInput& input) {
  auto ended = std::make_shared<std::promise<CoreResult<DeliveryReceipt>>>();
  auto result = ended->get_future();
  start_delivery(input, [ended](CoreResult<DeliveryReceipt> r) { ended->set_value(std::move(r)); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return unexpected(CoreError::Adapter("the bubble's delivery ended without an answer"));
  }
}

}  // namespace tandrel

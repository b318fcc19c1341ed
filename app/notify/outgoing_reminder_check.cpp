/*
 * Rebuilds or withholds a reminder just before a channel sends it, asking for the privacy gate on
 * each call. reminder_as_it_may_leave takes the summary path when the metadata names one and the
 * single-mail path otherwise. In its result an error means the judgement failed, and an empty
 * optional means nothing may leave. RuleCheckedChannel::deliver turns both into errors, so the
 * inner channel is reached only with what that judgement let through.
 */
#include "app/notify/outgoing_reminder_check.h"

#include <utility>

#include "core/pipeline/core_engine.h"
#include "core/reminder/backlog_notice.h"

namespace tandrel {

CoreResult<std::optional<NotificationInput>> reminder_as_it_may_leave(const CoreEngine& core,
                                                                      NotificationInput input) {
  if (const JsonValue* named = input.metadata.find("summary")) {
    auto summary = ReminderSummary::from_value(*named);
    if (!summary) return unexpected(CoreError::Validation(summary.error().to_string()));
    auto gate = core.privacy_gate();
    if (!gate) return unexpected(std::move(gate).error());
    // A summary drops protected mail altogether, while a single protected mail still goes out as a
    // header-only notice.
    auto body = backlog_body_as_it_may_leave(*core.store(), *summary, [&](const MailEvent& mail) {
      return gate->access(mail, AccessLevel::Header).include && !gate->protected_or_ignored(mail);
    });
    if (!body) return unexpected(std::move(body).error());
    if (!*body) return std::optional<NotificationInput>();
    input.body = std::move(**body);
    return std::optional<NotificationInput>(std::move(input));
  }
  auto mail = core.store()->get_mail_event(input.event_id);
  if (!mail) return unexpected(std::move(mail).error());
  // Without a stored mail there is nothing to judge, so the input passes before the gate is read.
  if (!*mail) return std::optional<NotificationInput>(std::move(input));
  auto gate = core.privacy_gate();
  if (!gate) return unexpected(std::move(gate).error());
  const MailEvent& event = **mail;
  if (!gate->access(event, AccessLevel::Header).include) return std::nullopt;
  if (gate->protected_or_ignored(event)) {
    // Title and body are both replaced, since either may hold text written before the mail was
    // protected.
    input.title = "来自 " + event.sender + " 的邮件";
    input.body = event.subject;
  }
  return std::optional<NotificationInput>(std::move(input));
}

CoreResult<DeliveryReceipt> RuleCheckedChannel::deliver(const NotificationInput& input) {
  auto shown = reminder_as_it_may_leave(*core_, input);
  if (!shown) return unexpected(std::move(shown).error());
  if (!*shown) return unexpected(CoreError::Adapter(std::string(kReminderMailBlockedNow)));
  return inner_->deliver(**shown);
}

}  // namespace tandrel

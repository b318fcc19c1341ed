// A reminder leaving this machine for a group robot is judged by the mail rules and the mail's
// decision as they are at delivery, not when the reminder was written: an AI reminder may quote
// the mail's body, and a rule may have protected or blocked that mail since. The cloud push
// judges its reminders the same way (app/cloud); the bubble and the desktop notifications stay
// on the user's own screen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/reminder/notification_channel.h"

namespace tandrel {

class CoreEngine;

// Why a robot is told nothing when the reminder's mail is blocked now (or every mail a summary
// names is blocked or protected).
inline constexpr std::string_view kReminderMailBlockedNow = "邮件已被规则拦截，未发往群机器人";

// The reminder as it may leave now: unchanged while its mail is open (or no longer stored); for
// a mail the rules or its decision protect now, the notice protected mail gets ("来自 {sender}
// 的邮件", its subject as the body), which names only its headers; none for a mail the rules or
// its decision block now. A notice about several mails (the metadata's "summary") names only
// those still open, its body written again from them (backlog_body_as_it_may_leave), and is none
// when none is. The store's or the rule read's error is returned.
CoreResult<std::optional<NotificationInput>> reminder_as_it_may_leave(const CoreEngine& core,
                                                                      NotificationInput input);

// A channel that hands the inner one each reminder as reminder_as_it_may_leave says, and fails a
// reminder of blocked mail with kReminderMailBlockedNow (CoreError::Adapter: it waits and is
// judged again on its next attempt).
class RuleCheckedChannel final : public NotificationChannel {
 public:
  RuleCheckedChannel(std::shared_ptr<NotificationChannel> inner,
                     std::shared_ptr<const CoreEngine> core)
      : inner_(std::move(inner)), core_(std::move(core)) {}

  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override;
  std::optional<std::string> unreachable() override { return inner_->unreachable(); }

 private:
  std::shared_ptr<NotificationChannel> inner_;
  std::shared_ptr<const CoreEngine> core_;
};

}  // namespace tandrel

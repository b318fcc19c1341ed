// The pure pieces of agent asks and their bubbles that other features share: the context of an
// ask about an assignment and the count of notifications the user recently ignored. The service
// operations (posting, listing, dismissing, candidate asks, ask bubbles) are declared in
// app/asks/ask_service.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/records/agent_ask.h"
#include "core/records/assignment.h"
#include "core/records/notification_event.h"

namespace tandrel {

// The notification channel of an ask's bubble.
inline constexpr std::string_view kAskBubbleChannel = "agent_ask_bubble";

// The most asks the ask list returns.
inline constexpr size_t kAskListLimit = 120;

// How far back ignored notifications count: 30 days.
inline constexpr int64_t kIgnoredLookBackSeconds = 2'592'000;

// The context of an ask about the assignment: one reference {assignment, its id, its title}.
std::vector<ContextRef> assignment_context_refs(const UserAssignment& assignment);

// The events shown at or after now - 30 days whose sender has the same sender-pattern key
// (sender_domain_or_address) as `sender`, and whose user action is dismissed or timeout.
// `sender` may be a sender text or a key already. Never fails.
uint64_t count_recent_ignored_notifications(const std::vector<NotificationEvent>& events,
                                            std::string_view sender, UtcTime now);

}  // namespace tandrel

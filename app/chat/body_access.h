// What lets the chat assistant quote a stored mail's body: a grant the user gave for the current
// exchange of the chat session (for one mail or for one sender), or a standing allow rule for the
// sender unless the mail is protected or blocked (block and protect rules win over allow rules,
// as at sync; only the user's grant opens such a body). Grants live only in memory, in the
// service's grant set, and end with the exchange they served; the service operations are
// declared in app/chat/chat_service.h (body_access_granted, grant_body_access_once,
// ExchangeScope).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"

namespace tandrel {

class ChatService;

// The grant scopes.
inline constexpr std::string_view kBodyAccessScopeEvent = "event";
inline constexpr std::string_view kBodyAccessScopeSender = "sender";

// "{session}:{scope}:{target}" with the target normalised by lowercase_angle_address: a
// "Name <ADDR>" target and a bare lower-case address give one key. Never fails.
std::string body_access_grant_key(std::string_view session_id, std::string_view scope,
                                  std::string_view target);

// True when one of the given rules is an allow rule with action ai_judge whose effective
// sender, normalised by lowercase_angle_address, equals the sender key. A sender condition that
// is blank or only "@" names nobody. The caller chooses the rules (it passes the enabled ones).
bool sender_has_body_access_rule(const std::vector<MailRule>& rules, std::string_view sender_key);

// True when the user granted the chat session this mail's body, for the mail itself or for its
// sender (no rule counts here). Takes the grant set's read lock. Never fails.
bool session_granted_body(const ChatService& chat, std::string_view session_id,
                          const MailEvent& event);

// True when no standing rule may open the mail's body: its stored decision is protected or
// ignored, or an enabled block or protect rule (or a notify-only action) matches it now, which
// wins over any allow rule. Never fails.
bool body_closed_to_rules(const std::vector<MailRule>& rules, const MailEvent& event);

}  // namespace tandrel

// Which stored mail falls inside a user assignment's watch scope. Letter case is folded for
// ASCII only (A-Z to a-z); every other character, full-width letters included, compares as it
// is. Mail texts are outside input: each test is one pass of substring searches over copies of
// the event's own texts, and nothing here fails.
#pragma once

#include <vector>

#include "core/records/assignment.h"
#include "core/records/assignment_terms.h"
#include "core/records/mail_event.h"

namespace tandrel {

// Whether the event falls inside the scope:
//   from_sender    the sender text contains the value (an empty value matches every event);
//   sender_domain  the sender's address has a domain equal to the value, neither trimmed nor
//                  stripped of a leading "@" (a subdomain does not match; no domain: false);
//   keyword_match  "{subject} {sender} {body_preview} {ai_summary}" (absent parts empty)
//                  contains one of the keywords (an empty keyword matches; no keyword: false);
//   focus_project  the AI summary contains the focus id, case-sensitive (no summary: false);
//   thread_line    the event's id equals the value byte for byte;
//   all / any      every / some member matches, in order, stopping early (all of none: true;
//                  any of none: false), to any depth.
bool watch_scope_matches(const WatchScope& scope, const MailEvent& event);

// The events of `events`, in their order, that lie in the assignment's linked mailbox (every
// mailbox when it has none; the mailbox id compared exactly) and match its watch scope.
std::vector<MailEvent> events_in_watch_scope(const UserAssignment& assignment,
                                             std::vector<MailEvent> events);

}  // namespace tandrel

// How a rule's sender condition meets a mail's sender. The condition is matched against the
// sender's address part, never against a display name, so a sender such as
// "\"boss@corp.com\" <x@evil.io>" cannot pass a rule written for boss@corp.com.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The text a sender condition looks at: the trimmed address inside the last "<...>" pair when
// that pair holds something, else the whole trimmed sender. Never fails.
std::string_view sender_match_text(std::string_view sender);

// A rule's sender condition as it applies: trimmed; none when absent, blank or only "@" (which
// would otherwise match every address). Letter case is kept.
std::optional<std::string> normalize_rule_sender(const std::optional<std::string>& rule_sender);

// True when the sender's match text, ASCII-lower-cased, contains the rule sender (normalised as
// above), ASCII-lower-cased. A bare address matches a sender written with a display name and
// angle brackets; a partial text such as a domain matches every address that contains it. A rule
// sender that normalises to none is no condition and matches nothing here: callers treat it as
// absent before matching.
bool rule_sender_matches(std::string_view rule_sender, std::string_view message_sender);

}  // namespace tandrel

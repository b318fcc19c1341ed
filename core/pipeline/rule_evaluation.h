// Rule evaluation: what the user's mail rules alone decide for one incoming message (its
// disposition, the access level AI tasks get, a reason and the deciding rule). A pure function
// of its two inputs; it touches no store and takes no lock.
#pragma once

#include <string>
#include <vector>

#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/shared_enums.h"

namespace tandrel {

struct RuleEvaluation {
  RuleDisposition disposition = RuleDisposition::MetadataOnly;
  // header or body.
  AccessLevel access_level = AccessLevel::Header;
  // "blocked by rule {id}", "protected by rule {id}", "matched rule {id}" or
  // "no allow rule matched".
  std::string decision_reason;
  // Empty, or exactly the deciding rule's id.
  std::vector<std::string> matched_rule_ids;

  bool operator==(const RuleEvaluation&) const = default;
};

// Evaluates the rules, given in the store's order (priority descending, then most recently
// updated first), against the message. Candidates are the enabled rules whose effective
// predicate matches, stably sorted by priority; then a block pass (type block or action skip),
// a protect pass (type protect or action notify_only) and an allow pass decide in that order,
// whatever the priorities across passes. Never fails.
RuleEvaluation evaluate_rules(const std::vector<MailRule>& rules, const IncomingMessage& message);

}  // namespace tandrel

/*
 * Turns a rule list and one message into a single disposition with its access level, reason and
 * deciding rule. RulePredicate::matches() picks the candidates, and evaluate_rules() then walks
 * them in three passes, block before protect before allow, returning at the first hit. Priority
 * therefore ranks rules only within a pass.
 */
#include "core/pipeline/rule_evaluation.h"

#include <algorithm>
#include <string_view>

#include "core/pipeline/rule_sender_match.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  return ascii_lowercase(haystack).find(ascii_lowercase(needle)) != std::string::npos;
}

RuleEvaluation decided(RuleDisposition disposition, AccessLevel level, std::string reason,
                       const std::string& rule_id) {
  return RuleEvaluation{disposition, level, std::move(reason), {rule_id}};
}

}  // namespace

// All the conditions that are set must hold, and every subject keyword must occur. Works on a
// normalized copy, so the stored rule is unchanged.
bool RulePredicate::matches(const IncomingMessage& message) const {
  RulePredicate p = normalize();
  // A sender of only "@" would match every address: it counts as no sender condition.
  p.sender = normalize_rule_sender(p.sender);
  // Has to follow the sender normalization: a rule whose only condition was "@" is empty by now
  // and matches nothing, instead of passing every check below.
  if (p.is_empty()) return false;
  // Matched against the address part, so a display name cannot pass for a trusted sender.
  if (p.sender && !rule_sender_matches(*p.sender, message.sender)) return false;
  if (p.sender_domain) {
    const auto domain = email_domain(message.sender);
    if (!domain) return false;
    const std::string& want = *p.sender_domain;
    const bool same = *domain == want;
    // The size test comes first so that the index of the preceding character cannot underflow.
    // With "example.com" wanted, "mail.example.com" has a dot at index 4 and matches, while
    // "badexample.com" has a "d" at index 2 and does not.
    const bool sub = domain->size() > want.size() &&
                     domain->compare(domain->size() - want.size(), want.size(), want) == 0 &&
                     (*domain)[domain->size() - want.size() - 1] == '.';
    if (!same && !sub) return false;
  }
  for (const auto& keyword : p.subject_contains) {
    if (!contains_ascii_ci(message.subject, keyword)) return false;
  }
  if (p.mailbox_id && !ascii_equals_ignoring_case(*p.mailbox_id, message.mailbox_id)) return false;
  return true;
}

RuleEvaluation evaluate_rules(const std::vector<MailRule>& rules, const IncomingMessage& message) {
  std::vector<const MailRule*> candidates;
  for (const auto& rule : rules) {
    if (rule.enabled && rule.effective_predicate().matches(message)) candidates.push_back(&rule);
  }
  // Stable, so rules of equal priority keep the order they were given in and the earlier one
  // decides.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MailRule* a, const MailRule* b) { return a->priority > b->priority; });

  // Runs over all candidates before any other pass: a block rule of priority 1 beats an allow rule
  // of priority 100.
  for (const MailRule* rule : candidates) {
    if (rule->rule_type == RuleType::Block || rule->action == RuleAction::Skip) {
      return decided(RuleDisposition::Ignored, AccessLevel::Header, "blocked by rule " + rule->id,
                     rule->id);
    }
  }
  for (const MailRule* rule : candidates) {
    if (rule->rule_type == RuleType::Protect || rule->action == RuleAction::NotifyOnly) {
      return decided(RuleDisposition::Protected, AccessLevel::Header,
                     "protected by rule " + rule->id, rule->id);
    }
  }
  for (const MailRule* rule : candidates) {
    if (rule->rule_type == RuleType::Block || rule->rule_type == RuleType::Protect) continue;
    // The first candidate left decides alone, and both outcomes open the body.
    const RuleDisposition disposition = rule->action == RuleAction::CreateTask
                                            ? RuleDisposition::CreateTask
                                            : RuleDisposition::AiJudge;
    return decided(disposition, AccessLevel::Body, "matched rule " + rule->id, rule->id);
  }
  return RuleEvaluation{
      RuleDisposition::MetadataOnly, AccessLevel::Header, "no allow rule matched", {}};
}

}  // namespace tandrel

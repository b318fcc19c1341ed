/*
 * Brings rule conditions into one normal form and builds new rules, hits and candidates. The
 * member texts of a predicate all pass through trim_optional_text in normalize; MailRule::create
 * stores that result, and effective_predicate normalises again at the time of use, with the
 * pattern standing in for a predicate that sets no condition.
 */
#include "core/records/mail_rule.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Strips every leading "@" and then every leading "*.", so "@x.org" and "*.x.org" name the
// domain x.org, and lowers its ASCII capitals.
std::string normalize_domain(std::string_view domain) {
  while (domain.starts_with('@')) domain.remove_prefix(1);
  while (domain.starts_with("*.")) domain.remove_prefix(2);
  return ascii_lowercase(domain);
}

}  // namespace

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

RulePredicate RulePredicate::normalize() const {
  RulePredicate out;
  out.sender = trim_optional_text(sender);
  if (auto domain = trim_optional_text(sender_domain)) {
    // The trim has to come first, since a leading blank would hide the "@" or "*." from the prefix
    // tests: " @*.X.org " is trimmed to "@*.X.org" and then becomes "x.org".
    out.sender_domain = normalize_domain(*domain);
  }
  out.mailbox_id = trim_optional_text(mailbox_id);
  for (const auto& keyword : subject_contains) {
    if (auto trimmed = trim_optional_text(keyword)) out.subject_contains.push_back(*trimmed);
  }
  return out;
}

bool RulePredicate::is_empty() const {
  if (!is_absent_or_blank(sender) || !is_absent_or_blank(sender_domain) ||
      !is_absent_or_blank(mailbox_id))
    return false;
  for (const auto& keyword : subject_contains) {
    if (!trim_unicode_whitespace(keyword).empty()) return false;
  }
  return true;
}

MailRule MailRule::create(RuleType rule_type, std::string pattern, const RulePredicate& predicate,
                          RuleAction action, int32_t priority) {
  const UtcTime now = now_utc();
  MailRule rule;
  rule.id = make_prefixed_id("rule");
  rule.rule_type = rule_type;
  // Kept as given, outer blanks included; effective_predicate trims its own copy when the pattern
  // has to stand in.
  rule.pattern = std::move(pattern);
  rule.predicate = predicate.normalize();
  rule.action = action;
  rule.priority = priority;
  rule.enabled = true;
  rule.created_at = now;
  rule.updated_at = now;
  return rule;
}

RulePredicate MailRule::effective_predicate() const {
  // One condition in the predicate is enough to set the pattern aside; the two are never merged.
  // It is normalised here too because the public fields can be set without going through create.
  if (!predicate.is_empty()) return predicate.normalize();
  std::string text(trim_unicode_whitespace(pattern));
  RulePredicate made;
  switch (rule_type) {
    case RuleType::Keyword:
      made.subject_contains.push_back(std::move(text));
      break;
    case RuleType::SenderDomain:
      made.sender_domain = std::move(text);
      break;
    case RuleType::Mailbox:
      made.mailbox_id = std::move(text);
      break;
    case RuleType::Allow:
    case RuleType::Block:
    case RuleType::Protect:
      made.sender = std::move(text);
      break;
  }
  // With SenderDomain, the pattern " @Shop.example " ends as the domain "shop.example". A blank
  // pattern put an empty text into its member, which this call makes absent or drops, so the
  // result is an empty predicate.
  return made.normalize();
}

RuleHitEvent RuleHitEvent::create(std::string rule_id, std::string event_id) {
  RuleHitEvent hit;
  hit.id = make_prefixed_id("rule_hit");
  hit.rule_id = std::move(rule_id);
  hit.event_id = std::move(event_id);
  hit.hit_at = now_utc();
  return hit;
}

RuleCandidate RuleCandidate::create(RuleCandidateDraft draft, std::string created_by_run_id) {
  RuleCandidate candidate;
  candidate.id = make_prefixed_id("rule_candidate");
  // The draft goes in unchanged: unlike MailRule::create, this does not normalise the predicate.
  candidate.draft = std::move(draft);
  candidate.status = RuleCandidateStatus::Pending;
  candidate.created_by_run_id = std::move(created_by_run_id);
  candidate.created_at = now_utc();
  return candidate;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(RulePredicate);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ModelRulePredicate);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailRule);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleHitEvent);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleCandidateDraft);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleCandidate);

}  // namespace tandrel

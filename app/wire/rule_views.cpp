/*
 * Turns rule records into the values the rules screen shows, and a predicate view back into its
 * record. The views nest: a candidate's view holds its draft's view, which holds the predicate's
 * view. A stored rule's row is computed from its effective predicate, the accounts, and the mail
 * and hit events passed in. All of it works on its arguments alone and keeps no state between
 * calls.
 */
#include "app/wire/rule_views.h"

#include <algorithm>
#include <array>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

// A draft's view holds its action as the text enum_name gives, while its field is tied to
// RuleDraftActionNames, so each RuleAction name must stand there at the same index. The short
// names follow after them; putting one in front stops the build.
static_assert(
    [] {
      for (size_t i = 0; i < EnumNames<RuleAction>::names.size(); ++i) {
        if (RuleDraftActionNames::names[i] != EnumNames<RuleAction>::names[i]) return false;
      }
      return true;
    }(),
    "a draft's action names start with the written names of every RuleAction");

RulePredicateDto RulePredicateDto::from_record(const RulePredicate& p) {
  return RulePredicateDto{p.sender, p.sender_domain, p.subject_contains, p.mailbox_id};
}

RulePredicate RulePredicateDto::to_record() const {
  return RulePredicate{sender, sender_domain, subject_contains, mailbox_id};
}

// The members are filled by position, and result and action are both plain strings, so swapping
// the two would still compile.
RuleCandidateDraftDto RuleCandidateDraftDto::from_record(const RuleCandidateDraft& d) {
  return RuleCandidateDraftDto{RulePredicateDto::from_record(d.predicate),
                               std::string(enum_name(d.result)),
                               std::string(enum_name(d.action)),
                               d.priority,
                               d.rationale,
                               d.source_utterance,
                               d.parser_confidence};
}

RuleCandidateDto RuleCandidateDto::from_record(const RuleCandidate& c) {
  return RuleCandidateDto{c.id,         RuleCandidateDraftDto::from_record(c.draft),
                          c.status,     c.created_by_run_id,
                          c.created_at, c.reviewed_at};
}

// The order of these tests matches rule_kind, so a row's kind and value describe the same part of
// the predicate. With a sender domain and keywords both set, only the domain is shown.
std::optional<std::string> rule_predicate_label(const RulePredicate& p,
                                                const std::vector<MailboxAccount>& accounts) {
  if (p.mailbox_id) {
    for (const auto& account : accounts) {
      if (account.id == *p.mailbox_id) return account.email;
    }
    return p.mailbox_id;
  }
  if (p.sender_domain) return p.sender_domain;
  if (!p.subject_contains.empty()) {
    std::string joined;
    for (const auto& keyword : p.subject_contains) {
      // The separator goes in only once there is text before it: "invoice" and "March" give
      // "invoice + March".
      if (!joined.empty()) joined += " + ";
      joined += keyword;
    }
    return joined;
  }
  return p.sender;
}

// The action counts only for mailbox rules; a keyword rule that skips mail still shows as allow.
RuleResult shown_rule_result(const MailRule& rule) {
  switch (rule.rule_type) {
    case RuleType::Block:
      return RuleResult::Block;
    case RuleType::Protect:
      return RuleResult::Protect;
    case RuleType::Mailbox:
      if (rule.action == RuleAction::Skip) return RuleResult::Block;
      if (rule.action == RuleAction::NotifyOnly) return RuleResult::Protect;
      return RuleResult::Allow;
    case RuleType::Allow:
    case RuleType::Keyword:
    case RuleType::SenderDomain:
      break;
  }
  return RuleResult::Allow;
}

// Custom comes out exactly when rule_predicate_label gives none.
RuleKind rule_kind(const RulePredicate& p) {
  if (p.mailbox_id) return RuleKind::Mailbox;
  if (p.sender_domain) return RuleKind::Domain;
  if (!p.subject_contains.empty()) return RuleKind::Keyword;
  if (p.sender) return RuleKind::Contact;
  return RuleKind::Custom;
}

namespace {

std::string_view rule_action_label(RuleAction action) {
  // Indexed by the enum's value without a range check, so the labels must keep RuleAction's order
  // and a new action needs its label here.
  static constexpr std::array<std::string_view, 4> kLabels = {"跳过处理", "仅通知", "AI 判断",
                                                              "创建待办"};
  return kLabels[static_cast<size_t>(action)];
}

}  // namespace

RuleDto RuleDto::from_record(const MailRule& rule, const std::vector<MailboxAccount>& accounts,
                             const std::vector<MailEvent>& events,
                             const std::vector<RuleHitEvent>& hits) {
  const RulePredicate predicate = rule.effective_predicate();
  const auto direct = std::count_if(hits.begin(), hits.end(),
                                    [&](const RuleHitEvent& h) { return h.rule_id == rule.id; });
  const auto by_reason = std::count_if(events.begin(), events.end(), [&](const MailEvent& e) {
    return e.decision_reason && e.decision_reason->find(rule.id) != std::string::npos;
  });
  RuleDto dto;
  dto.id = rule.id;
  dto.kind = rule_kind(predicate);
  // The pattern stands in only for a predicate that sets nothing.
  dto.value = rule_predicate_label(predicate, accounts).value_or(rule.pattern);
  dto.result = shown_rule_result(rule);
  // The larger count, not the sum, since one match may appear in both lists: 3 hit events and 5
  // reasons give 5.
  dto.hits = static_cast<uint32_t>(std::max(direct, by_reason));
  dto.enabled = rule.enabled;
  // Without a source utterance, a skip rule of priority 10 reads "跳过处理 · 优先级 10".
  dto.note = rule.source_utterance ? "来自：" + *rule.source_utterance
                                   : std::string(rule_action_label(rule.action)) + " · 优先级 " +
                                         std::to_string(rule.priority);
  dto.predicate = RulePredicateDto::from_record(predicate);
  dto.source_utterance = rule.source_utterance;
  dto.source_candidate_id = rule.source_candidate_id;
  return dto;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(RulePredicateDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RulePredicateDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleCandidateDraftDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RuleCandidateDraftDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleCandidateDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RuleCandidateDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleDraftDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RuleDraftDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RuleDto);

}  // namespace tandrel

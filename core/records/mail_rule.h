// Mail rules: the user's rules that decide what happens to a new mail before any AI is asked,
// their shared predicate, the record of a rule firing, and the rule candidates that the rule
// parser proposes for review.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"

namespace tandrel {

// The kind of a rule; it also says what the rule's pattern holds.
enum class RuleType { Allow, Block, Protect, Keyword, SenderDomain, Mailbox };
// The follow-up action when a rule fires.
enum class RuleAction { Skip, NotifyOnly, AiJudge, CreateTask };
// What a proposed rule does with a matching mail.
enum class RuleResult { Allow, Block, Protect };
enum class RuleCandidateStatus { Pending, Approved, Edited, Rejected, Expired };
// What rule evaluation decided for one mail; audit entries record it under "disposition".
enum class RuleDisposition { Ignored, Protected, MetadataOnly, NotifyOnly, AiJudge, CreateTask };

template <>
struct EnumNames<RuleType> {
  static constexpr std::string_view name = "RuleType";
  static constexpr std::array<std::string_view, 6> names = {"allow",   "block",         "protect",
                                                            "keyword", "sender_domain", "mailbox"};
};

template <>
struct EnumNames<RuleAction> {
  static constexpr std::string_view name = "RuleAction";
  static constexpr std::array<std::string_view, 4> names = {"skip", "notify_only", "ai_judge",
                                                            "create_task"};
};

template <>
struct EnumNames<RuleResult> {
  static constexpr std::string_view name = "RuleResult";
  static constexpr std::array<std::string_view, 3> names = {"allow", "block", "protect"};
};

template <>
struct EnumNames<RuleCandidateStatus> {
  static constexpr std::string_view name = "RuleCandidateStatus";
  static constexpr std::array<std::string_view, 5> names = {"pending", "approved", "edited",
                                                            "rejected", "expired"};
};

template <>
struct EnumNames<RuleDisposition> {
  static constexpr std::string_view name = "RuleDisposition";
  static constexpr std::array<std::string_view, 6> names = {
      "ignored", "protected", "metadata_only", "notify_only", "ai_judge", "create_task"};
};

// The text trimmed of Unicode white space at both ends; none when absent or nothing is left.
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

struct IncomingMessage;

// The conditions of a rule on a mail; every present member must hold, an absent one is no
// condition.
struct RulePredicate {
  std::optional<std::string> sender;
  // Without a leading "@" and in lower case once normalised.
  std::optional<std::string> sender_domain;
  // Keywords that must all occur in the subject.
  std::vector<std::string> subject_contains;
  std::optional<std::string> mailbox_id;

  // The predicate with every text trimmed (blank texts become absent, blank keywords are
  // dropped), the domain without leading "@" and "*." and with ASCII capitals lowered; letter
  // case of the other members is kept.
  RulePredicate normalize() const;

  // True when no member sets a condition: sender, domain and mailbox absent or blank, every
  // keyword blank.
  bool is_empty() const;

  // Whether every present condition of the normalised predicate holds for the message (ASCII
  // case ignored, substrings for sender and keywords, subdomains for the domain); an empty
  // predicate matches nothing. Defined with rule evaluation.
  bool matches(const IncomingMessage& message) const;

  bool operator==(const RulePredicate&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RulePredicate)
};

// A predicate is read leniently: every member may be left out.
template <>
struct Fields<RulePredicate> {
  static constexpr std::string_view name = "RulePredicate";
  template <class T = RulePredicate>
  static inline const auto list = std::tuple{
      defaulted("sender", &T::sender, std::nullopt),
      defaulted("sender_domain", &T::sender_domain, std::nullopt),
      defaulted("subject_contains", &T::subject_contains, std::vector<std::string>{}),
      defaulted("mailbox_id", &T::mailbox_id, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(RulePredicate);

// The same conditions as the rule parser's model reply proposes them.
struct ModelRulePredicate {
  std::optional<std::string> sender;
  std::optional<std::string> sender_domain;
  std::vector<std::string> subject_contains;
  std::optional<std::string> mailbox_id;

  bool operator==(const ModelRulePredicate&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ModelRulePredicate)
};

template <>
struct Fields<ModelRulePredicate> {
  static constexpr std::string_view name = "ModelRulePredicate";
  template <class T = ModelRulePredicate>
  static inline const auto list = std::tuple{
      defaulted("sender", &T::sender, std::nullopt),
      defaulted("sender_domain", &T::sender_domain, std::nullopt),
      defaulted("subject_contains", &T::subject_contains, std::vector<std::string>{}),
      defaulted("mailbox_id", &T::mailbox_id, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelRulePredicate);

struct MailRule {
  // Record id with the prefix "rule".
  std::string id;
  RuleType rule_type = RuleType::Allow;
  // A sender address (allow, block, protect), a subject keyword (keyword), a sender domain
  // (sender_domain) or a mailbox id (mailbox).
  std::string pattern;
  // May be empty; the pattern then stands in (effective_predicate).
  RulePredicate predicate;
  RuleAction action = RuleAction::AiJudge;
  // Higher wins.
  int32_t priority = 0;
  bool enabled = true;
  std::optional<std::string> source_utterance;
  std::optional<std::string> source_candidate_id;
  UtcTime created_at;
  UtcTime updated_at;

  // A new enabled rule: a fresh "rule" id, the predicate normalised, no source utterance or
  // candidate, created_at and updated_at from one clock reading.
  static MailRule create(RuleType rule_type, std::string pattern, const RulePredicate& predicate,
                         RuleAction action, int32_t priority);

  // The predicate the rule applies, normalised: a copy of its predicate when that is not
  // empty, else one made from the trimmed pattern by rule type (keyword: the one subject
  // keyword; sender_domain: the domain; mailbox: the mailbox id; allow, block, protect: the
  // sender).
  RulePredicate effective_predicate() const;

  bool operator==(const MailRule&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailRule)
};

template <>
struct Fields<MailRule> {
  static constexpr std::string_view name = "MailRule";
  template <class T = MailRule>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("rule_type", &T::rule_type),
      required("pattern", &T::pattern),
      defaulted("predicate", &T::predicate, RulePredicate{}),
      required("action", &T::action),
      required("priority", &T::priority),
      required("enabled", &T::enabled),
      defaulted("source_utterance", &T::source_utterance, std::nullopt),
      defaulted("source_candidate_id", &T::source_candidate_id, std::nullopt),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailRule);

// One firing of a rule on a mail event.
struct RuleHitEvent {
  // Record id with the prefix "rule_hit".
  std::string id;
  std::string rule_id;
  std::string event_id;
  UtcTime hit_at;

  // A hit with a fresh "rule_hit" id, stamped now.
  static RuleHitEvent create(std::string rule_id, std::string event_id);

  bool operator==(const RuleHitEvent&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleHitEvent)
};

template <>
struct Fields<RuleHitEvent> {
  static constexpr std::string_view name = "RuleHitEvent";
  template <class T = RuleHitEvent>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("rule_id", &T::rule_id),
      required("event_id", &T::event_id),
      required("hit_at", &T::hit_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleHitEvent);

// A rule as the rule parser proposes it.
struct RuleCandidateDraft {
  RulePredicate predicate;
  RuleResult result = RuleResult::Allow;
  RuleAction action = RuleAction::AiJudge;
  int32_t priority = 0;
  // The parser's explanation.
  std::string rationale;
  // The user's words.
  std::string source_utterance;
  // 0 to 1; stored as the parser gave it.
  float parser_confidence = 0;

  bool operator==(const RuleCandidateDraft&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleCandidateDraft)
};

template <>
struct Fields<RuleCandidateDraft> {
  static constexpr std::string_view name = "RuleCandidateDraft";
  template <class T = RuleCandidateDraft>
  static inline const auto list = std::tuple{
      required("predicate", &T::predicate),
      required("result", &T::result),
      required("action", &T::action),
      required("priority", &T::priority),
      required("rationale", &T::rationale),
      required("source_utterance", &T::source_utterance),
      required("parser_confidence", &T::parser_confidence),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleCandidateDraft);

// A proposed rule waiting for the user's review.
struct RuleCandidate {
  // Record id with the prefix "rule_candidate".
  std::string id;
  RuleCandidateDraft draft;
  RuleCandidateStatus status = RuleCandidateStatus::Pending;
  // The harness run that proposed it.
  std::string created_by_run_id;
  UtcTime created_at;
  // Absent until the user reviews it.
  std::optional<UtcTime> reviewed_at;

  // A pending candidate with a fresh "rule_candidate" id, created now, not reviewed.
  static RuleCandidate create(RuleCandidateDraft draft, std::string created_by_run_id);

  bool operator==(const RuleCandidate&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleCandidate)
};

template <>
struct Fields<RuleCandidate> {
  static constexpr std::string_view name = "RuleCandidate";
  template <class T = RuleCandidate>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("draft", &T::draft),
      required("status", &T::status),
      required("created_by_run_id", &T::created_by_run_id),
      required("created_at", &T::created_at),
      optional("reviewed_at", &T::reviewed_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleCandidate);

}  // namespace tandrel

// The rules screen's views: a rule predicate, a proposed rule draft and candidate as the page
// shows and edits them, the rule form, and one stored mail rule as a row of the screen. Keys
// are camelCase in the order of the field tables below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wire/json_forms.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

// What a rule matches on, by the rules screen's labels, which are also its written form. A stored
// rule's row says one of mailbox, domain, keyword, contact and custom; the form offers all eight.
enum class RuleKind { Mailbox, Contact, Domain, Keyword, Project, Category, Heuristic, Custom };

template <>
struct EnumNames<RuleKind> {
  static constexpr std::string_view name = "RuleKind";
  static constexpr std::array<std::string_view, 8> names = {"邮箱", "联系人", "域名",   "关键词",
                                                            "项目", "类别",   "启发式", "自定义"};
};

struct RulePredicateDto {
  std::optional<std::string> sender;
  std::optional<std::string> sender_domain;
  std::vector<std::string> subject_contains;
  std::optional<std::string> mailbox_id;

  // A copy of the predicate's members. Never fails.
  static RulePredicateDto from_record(const RulePredicate& predicate);
  // The predicate these members stand for, copied as they are (not normalised). Never fails.
  RulePredicate to_record() const;

  bool operator==(const RulePredicateDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RulePredicateDto)
};

// Read back from the page's edit form: subjectContains is required (an empty list passes), the
// three texts may be null or left out of an object; the array form holds all four.
template <>
struct Fields<RulePredicateDto> {
  static constexpr std::string_view name = "RulePredicateDto";
  template <class T = RulePredicateDto>
  static inline const auto list = std::tuple{
      optional("sender", &T::sender),
      optional("senderDomain", &T::sender_domain),
      required("subjectContains", &T::subject_contains),
      optional("mailboxId", &T::mailbox_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(RulePredicateDto);

// What a draft's action holds as the page edits it: a RuleAction's name as the view writes it,
// or one of the short names the review form offers for the same actions.
struct RuleDraftActionNames {
  static constexpr std::string_view name = "RuleDraftAction";
  static constexpr std::array<std::string_view, 7> names = {
      "skip", "notify_only", "ai_judge", "create_task", "notify", "ai", "task"};
};

// The result and action are texts: the page's edited draft is read as given and checked when it
// is turned back into a draft (rule_draft_from_dto), with that check's messages. Written, they
// hold a RuleResult's and a RuleAction's name, and the page's types name those choices.
struct RuleCandidateDraftDto {
  RulePredicateDto predicate;
  std::string result;
  std::string action;
  int32_t priority = 0;
  std::string rationale;
  std::string source_utterance;
  // Written as null when not finite.
  float parser_confidence = 0;

  // The view of a draft: the result's and the action's names. Never fails.
  static RuleCandidateDraftDto from_record(const RuleCandidateDraft& draft);

  bool operator==(const RuleCandidateDraftDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleCandidateDraftDto)
};

template <>
struct Fields<RuleCandidateDraftDto> {
  static constexpr std::string_view name = "RuleCandidateDraftDto";
  template <class T = RuleCandidateDraftDto>
  static inline const auto list = std::tuple{
      required("predicate", &T::predicate),
      required<EnumTextCodec<RuleResult>>("result", &T::result),
      required<EnumTextCodec<RuleAction, RuleDraftActionNames>>("action", &T::action),
      required("priority", &T::priority),
      required("rationale", &T::rationale),
      required("sourceUtterance", &T::source_utterance),
      required<F32OrNullCodec>("parserConfidence", &T::parser_confidence),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleCandidateDraftDto);

// The names the rule candidate view writes its status by: capitalised ("Pending", "Approved",
// ...), unlike the lower-case statuses of the stored candidate and of the assignment and memory
// candidate views.
struct RuleCandidateStatusViewNames {
  static constexpr std::string_view name = "RuleCandidateViewStatus";
  static constexpr std::array<std::string_view, 5> names = {"Pending", "Approved", "Edited",
                                                            "Rejected", "Expired"};
};

struct RuleCandidateDto {
  std::string id;
  RuleCandidateDraftDto draft;
  RuleCandidateStatus status = RuleCandidateStatus::Pending;
  std::string created_by_run_id;
  UtcTime created_at;
  std::optional<UtcTime> reviewed_at;

  // The view of a candidate with its draft's view. Never fails.
  static RuleCandidateDto from_record(const RuleCandidate& candidate);

  bool operator==(const RuleCandidateDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleCandidateDto)
};

template <>
struct Fields<RuleCandidateDto> {
  static constexpr std::string_view name = "RuleCandidateDto";
  template <class T = RuleCandidateDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("draft", &T::draft),
      required<EnumCodec<RuleCandidateStatus, RuleCandidateStatusViewNames>>("status", &T::status),
      required("createdByRunId", &T::created_by_run_id),
      required("createdAt", &T::created_at),
      optional("reviewedAt", &T::reviewed_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleCandidateDto);

// The rule form of the rules screen and of a rule import: the kind label (a RuleKind's from the
// screen; an import file's own word, read loosely when the rule is made), the value, the result
// text and an optional note.
struct RuleDraftDto {
  std::string kind;
  std::string value;
  std::string result;
  std::optional<std::string> note;

  bool operator==(const RuleDraftDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleDraftDto)
};

template <>
struct Fields<RuleDraftDto> {
  static constexpr std::string_view name = "RuleDraftDto";
  template <class T = RuleDraftDto>
  static inline const auto list = std::tuple{
      required<EnumTextCodec<RuleKind>>("kind", &T::kind),
      required("value", &T::value),
      required("result", &T::result),
      optional("note", &T::note),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleDraftDto);

// The short text that names what a predicate matches, the first that applies: the e-mail of
// the first account whose id is the mailbox id (else the mailbox id itself), the sender domain,
// the subject keywords joined with " + ", the sender; none when the predicate sets none of
// these. Never fails.
std::optional<std::string> rule_predicate_label(const RulePredicate& predicate,
                                                const std::vector<MailboxAccount>& accounts);

// The result a rule stands for on the rules screen: allow (allow, keyword, sender_domain), block,
// protect; a mailbox rule by its action (skip block, notify_only protect, otherwise allow).
RuleResult shown_rule_result(const MailRule& rule);

// What a predicate matches on, the first that applies: mailbox, domain, keyword, contact, else
// custom.
RuleKind rule_kind(const RulePredicate& predicate);

// One mail rule as a row of the rules screen.
struct RuleDto {
  std::string id;
  RuleKind kind = RuleKind::Custom;
  std::string value;
  RuleResult result = RuleResult::Allow;
  uint32_t hits = 0;
  bool enabled = true;
  std::optional<std::string> note;
  RulePredicateDto predicate;
  std::optional<std::string> source_utterance;
  std::optional<std::string> source_candidate_id;

  // The row of a rule, from its effective predicate: the kind label, the predicate's label over
  // the accounts (else the pattern), the shown result, as hits the larger of the hit events of
  // the rule and the events whose decision reason contains the rule's id, and as note "来自：…"
  // with the source utterance, else the action label and the priority. Never fails.
  static RuleDto from_record(const MailRule& rule, const std::vector<MailboxAccount>& accounts,
                             const std::vector<MailEvent>& events,
                             const std::vector<RuleHitEvent>& hits);

  bool operator==(const RuleDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleDto)
};

template <>
struct Fields<RuleDto> {
  static constexpr std::string_view name = "RuleDto";
  template <class T = RuleDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("value", &T::value),
      required("result", &T::result),
      required("hits", &T::hits),
      required("enabled", &T::enabled),
      optional("note", &T::note),
      required("predicate", &T::predicate),
      optional("sourceUtterance", &T::source_utterance),
      optional("sourceCandidateId", &T::source_candidate_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleDto);

}  // namespace tandrel

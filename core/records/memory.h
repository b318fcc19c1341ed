// Long-term memory: approved memory items, the memory candidates that wait for the user's
// review, the model's memory proposals, the compact context form handed to the AI, the list
// filters of the store's memory queries and the settings of the notification-response
// aggregator. The query separator class (is_query_separator) is in core/text/text_helpers.h,
// included here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {

enum class MemoryKind {
  Contact,
  Project,
  Commitment,
  Todo,
  Risk,
  Preference,
  RuleHint,
  FocusLinkCorrection,
};
enum class MemoryScope { Global, Mailbox, Sender, Domain, Project };
enum class MemoryStatus { Active, Done, Archived };
enum class MemorySensitivity { Normal, Private, Sensitive };
enum class MemoryProposedAction { Remember, CreateTask, CreateRuleHint, Ignore };
enum class MemoryCandidateStatus { Pending, Approved, Edited, Rejected, Expired };

template <>
struct EnumNames<MemoryKind> {
  static constexpr std::string_view name = "MemoryKind";
  static constexpr std::array<std::string_view, 8> names = {
      "contact", "project",    "commitment", "todo",
      "risk",    "preference", "rule_hint",  "focus_link_correction"};
};
template <>
struct EnumNames<MemoryScope> {
  static constexpr std::string_view name = "MemoryScope";
  static constexpr std::array<std::string_view, 5> names = {"global", "mailbox", "sender", "domain",
                                                            "project"};
};
template <>
struct EnumNames<MemoryStatus> {
  static constexpr std::string_view name = "MemoryStatus";
  static constexpr std::array<std::string_view, 3> names = {"active", "done", "archived"};
};
template <>
struct EnumNames<MemorySensitivity> {
  static constexpr std::string_view name = "MemorySensitivity";
  static constexpr std::array<std::string_view, 3> names = {"normal", "private", "sensitive"};
};
template <>
struct EnumNames<MemoryProposedAction> {
  static constexpr std::string_view name = "MemoryProposedAction";
  static constexpr std::array<std::string_view, 4> names = {"remember", "create_task",
                                                            "create_rule_hint", "ignore"};
};
template <>
struct EnumNames<MemoryCandidateStatus> {
  static constexpr std::string_view name = "MemoryCandidateStatus";
  static constexpr std::array<std::string_view, 5> names = {"pending", "approved", "edited",
                                                            "rejected", "expired"};
};

// The variant name of a kind in upper camel case ("RuleHint"), as the prompt lines write it.
std::string_view memory_kind_variant_name(MemoryKind kind);

// One memory proposal of the classifier's output. Read leniently: every key may be absent.
struct ModelMemoryCandidate {
  MemoryKind kind = MemoryKind::Todo;
  std::string title;
  std::string summary;
  MemoryProposedAction proposed_action = MemoryProposedAction::Remember;
  float confidence = 0.5f;
  bool operator==(const ModelMemoryCandidate&) const = default;
  static JsonResult<ModelMemoryCandidate> from_json(std::string_view text) {
    return from_json_text<ModelMemoryCandidate>(text);
  }
  // The compact text form (keys in declaration order), as the memory proposal's input hash
  // takes it. Fails only for a non-finite confidence.
  CoreResult<std::string> to_json() const { return record_to_json(*this); }
};

template <>
struct Fields<ModelMemoryCandidate> {
  static constexpr std::string_view name = "ModelMemoryCandidate";
  template <class T = ModelMemoryCandidate>
  static inline const auto list = std::tuple{
      defaulted("kind", &T::kind, MemoryKind::Todo),
      defaulted("title", &T::title, std::string()),
      defaulted("summary", &T::summary, std::string()),
      defaulted("proposed_action", &T::proposed_action, MemoryProposedAction::Remember),
      defaulted("confidence", &T::confidence, 0.5f),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelMemoryCandidate);

struct MemoryCandidate {
  std::string id;
  std::string event_id;
  MemoryKind kind = MemoryKind::Todo;
  std::string title;
  std::string summary;
  MemoryProposedAction proposed_action = MemoryProposedAction::Remember;
  float confidence = 0;
  MemoryCandidateStatus status = MemoryCandidateStatus::Pending;
  // The proposing run, or the aggregator's source tag.
  std::string created_by_run_id;
  UtcTime created_at;
  std::optional<UtcTime> reviewed_at;

  // A pending candidate with a fresh "candidate_" id and the proposal's fields as they are,
  // created now. Cannot fail.
  static MemoryCandidate create(std::string event_id, std::string created_by_run_id,
                                ModelMemoryCandidate proposal);
  // Sets the review status and reviewed_at = now; nothing else changes.
  void set_review_status(MemoryCandidateStatus new_status);

  bool operator==(const MemoryCandidate&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryCandidate)
};

template <>
struct Fields<MemoryCandidate> {
  static constexpr std::string_view name = "MemoryCandidate";
  template <class T = MemoryCandidate>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("event_id", &T::event_id),
      required("kind", &T::kind),
      required("title", &T::title),
      required("summary", &T::summary),
      required("proposed_action", &T::proposed_action),
      required("confidence", &T::confidence),
      required("status", &T::status),
      required("created_by_run_id", &T::created_by_run_id),
      required("created_at", &T::created_at),
      optional("reviewed_at", &T::reviewed_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryCandidate);

// What the store's filtered memory listing looks for.
struct MemoryFilter {
  std::string mailbox_id;
  std::string sender;
  std::vector<std::string> subject_keywords;
  std::optional<std::string> domain;
  size_t limit = 0;
  bool operator==(const MemoryFilter&) const = default;
};

struct MemoryItem {
  std::string id;
  MemoryKind kind = MemoryKind::Todo;
  std::string title;
  std::string summary;
  MemoryScope scope = MemoryScope::Global;
  // The mailbox, sender, domain or project the scope names; absent for "global".
  std::optional<std::string> scope_value;
  MemorySensitivity sensitivity = MemorySensitivity::Private;
  std::string source_event_id;
  std::vector<std::string> source_event_ids;
  std::string source_run_id;
  float confidence = 0;
  bool approved_by_user = false;
  std::optional<UtcTime> last_used_at;
  MemoryStatus status = MemoryStatus::Active;
  std::optional<UtcTime> due_at;
  UtcTime created_at;
  UtcTime updated_at;

  // A new active, private, global item with a fresh "memory_" id made from the candidate;
  // created_at and updated_at are one reading of the clock. Cannot fail.
  static MemoryItem from_candidate(const MemoryCandidate& candidate, bool approved_by_user);
  // Status "archived", updated_at = now; nothing else changes.
  void archive();
  // Active, the term list not empty, and the Unicode-lower-cased "title summary scope_value"
  // contains every term unchanged.
  bool matches_all_terms(const std::vector<std::string>& terms) const;
  // Active, and the scope value or the item's text matches the filter's mailbox, sender,
  // domain or subject keywords (ASCII case-insensitive).
  bool matches_filter(const MemoryFilter& filter) const;
  // Same kind, same scope, same scope value (or both absent) and titles equal after trimming,
  // ASCII letters compared without case.
  static bool same_subject(const MemoryItem& a, const MemoryItem& b);

  bool operator==(const MemoryItem&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryItem)
};

template <>
struct Fields<MemoryItem> {
  static constexpr std::string_view name = "MemoryItem";
  template <class T = MemoryItem>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("title", &T::title),
      required("summary", &T::summary),
      required("scope", &T::scope),
      optional("scope_value", &T::scope_value),
      required("sensitivity", &T::sensitivity),
      required("source_event_id", &T::source_event_id),
      required("source_event_ids", &T::source_event_ids),
      required("source_run_id", &T::source_run_id),
      required("confidence", &T::confidence),
      required("approved_by_user", &T::approved_by_user),
      optional("last_used_at", &T::last_used_at),
      required("status", &T::status),
      optional("due_at", &T::due_at),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryItem);

// The compact form of a memory item given to the AI as context. Not stored.
struct MemoryContextItem {
  std::string id;
  std::string title;
  std::string summary;
  MemoryKind kind = MemoryKind::Todo;
  float confidence = 0;
  std::optional<UtcTime> last_used_at;

  static MemoryContextItem from_item(const MemoryItem& item);
  bool operator==(const MemoryContextItem&) const = default;
};

// The settings of the notification-response aggregator; default-constructed it holds the
// defaults.
struct AggregatorConfig {
  std::string source = "aggregator:notify_response_v1";
  int64_t window_days = 30;
  uint64_t min_events_per_sender = 5;
  float confidence_cap = 0.7f;
  bool operator==(const AggregatorConfig&) const = default;
};

// The items that match the filter, in their order.
std::vector<MemoryItem> filter_memory_items(std::vector<MemoryItem> items,
                                            const MemoryFilter& filter);
// The items that match all terms, in their order; no terms keeps no item.
std::vector<MemoryItem> filter_memory_items_by_terms(std::vector<MemoryItem> items,
                                                     const std::vector<std::string>& terms);
// Each text trimmed of Unicode white space, in order, empty results left out
// (collect_trimmed_nonempty); the classifier's memory and focus id lists.
std::vector<std::string> trim_nonempty_strings(std::vector<std::string> texts);
// The proposals whose trimmed title and summary are both non-empty, in order, with those trimmed
// texts and the confidence clamped to 0..1 (a NaN stays NaN); kind and action unchanged.
std::vector<ModelMemoryCandidate> collect_trimmed_memory_candidates(
    const std::vector<ModelMemoryCandidate>& proposals);
// collect_trimmed_memory_candidates over the classifier's memory proposals.
std::vector<ModelMemoryCandidate> clean_model_memory_candidates(
    std::vector<ModelMemoryCandidate> proposals);

}  // namespace tandrel

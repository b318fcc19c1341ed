// The memory overview and the memory retrieval figures as the front end shows them: pure
// functions of record lists the caller has already read. None reads the store, takes a lock or
// fails; every clock text is in the user's local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/memory.h"

namespace tandrel {

struct AuditLog;
struct MemoryMetricsDto;

struct TodoDto {
  std::string id;
  std::string text;
  std::optional<std::string> from;
  std::string due;
  std::string priority;  // "high", "med" or "low"
  bool done = false;

  // The row of a memory item: title as text, the trimmed summary as `from` (none when blank),
  // "已完成" or memory_due_label as due, priority "high" for a sensitive item or confidence
  // >= 0.9, "med" for >= 0.6, else "low" (also for NaN). Never fails.
  static TodoDto from_memory_item(const MemoryItem& item);

  bool operator==(const TodoDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(TodoDto)
};

template <>
struct Fields<TodoDto> {
  static constexpr std::string_view name = "TodoDto";
  template <class T = TodoDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),   required("text", &T::text),         optional("from", &T::from),
      required("due", &T::due), required("priority", &T::priority), required("done", &T::done),
  };
};
TANDREL_JSON_EXTERN_CODEC(TodoDto);

struct ContactDto {
  std::string name;
  std::string initial;
  std::string role;
  std::string last_seen;

  bool operator==(const ContactDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ContactDto)
};

template <>
struct Fields<ContactDto> {
  static constexpr std::string_view name = "ContactDto";
  template <class T = ContactDto>
  static inline const auto list = std::tuple{
      required("name", &T::name),
      required("initial", &T::initial),
      required("role", &T::role),
      required("lastSeen", &T::last_seen),
  };
};
TANDREL_JSON_EXTERN_CODEC(ContactDto);

struct ProjectDto {
  std::string name;
  std::string initial;
  uint32_t members = 0;
  std::string active;

  bool operator==(const ProjectDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ProjectDto)
};

template <>
struct Fields<ProjectDto> {
  static constexpr std::string_view name = "ProjectDto";
  template <class T = ProjectDto>
  static inline const auto list = std::tuple{
      required("name", &T::name),
      required("initial", &T::initial),
      required("members", &T::members),
      required("active", &T::active),
  };
};
TANDREL_JSON_EXTERN_CODEC(ProjectDto);

struct CommitmentDto {
  std::string id;
  std::string text;
  std::string due;

  bool operator==(const CommitmentDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CommitmentDto)
};

template <>
struct Fields<CommitmentDto> {
  static constexpr std::string_view name = "CommitmentDto";
  template <class T = CommitmentDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("text", &T::text),
      required("due", &T::due),
  };
};
TANDREL_JSON_EXTERN_CODEC(CommitmentDto);

struct RiskItemDto {
  std::string id;
  std::string text;
  std::string source;

  bool operator==(const RiskItemDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RiskItemDto)
};

template <>
struct Fields<RiskItemDto> {
  static constexpr std::string_view name = "RiskItemDto";
  template <class T = RiskItemDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("text", &T::text),
      required("source", &T::source),
  };
};
TANDREL_JSON_EXTERN_CODEC(RiskItemDto);

struct MemoryHintDto {
  std::string id;
  MemoryKind kind = MemoryKind::Preference;  // preference, rule_hint or focus_link_correction
  std::string title;
  std::string summary;
  std::string updated_at;

  bool operator==(const MemoryHintDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryHintDto)
};

template <>
struct Fields<MemoryHintDto> {
  static constexpr std::string_view name = "MemoryHintDto";
  template <class T = MemoryHintDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("title", &T::title),
      required("summary", &T::summary),
      required("updatedAt", &T::updated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryHintDto);

struct MemoryOverviewDto {
  std::vector<ContactDto> contacts;
  std::vector<ProjectDto> projects;
  std::vector<TodoDto> todos;
  std::vector<TodoDto> completed_todos;
  std::vector<CommitmentDto> commitments;
  std::vector<RiskItemDto> risks;
  std::vector<MemoryHintDto> hints;

  bool operator==(const MemoryOverviewDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryOverviewDto)
};

template <>
struct Fields<MemoryOverviewDto> {
  static constexpr std::string_view name = "MemoryOverviewDto";
  template <class T = MemoryOverviewDto>
  static inline const auto list = std::tuple{
      required("contacts", &T::contacts),
      required("projects", &T::projects),
      required("todos", &T::todos),
      required("completedTodos", &T::completed_todos),
      required("commitments", &T::commitments),
      required("risks", &T::risks),
      required("hints", &T::hints),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryOverviewDto);

// The scope value when present; else due_at as "%m-%d %H:%M" (local); else "未设定".
std::string memory_due_label(const MemoryItem& item);

// The items that are not archived, newest updated first (stable), placed by kind.
MemoryOverviewDto build_memory_overview(const std::vector<MemoryItem>& items);

// --- memory retrieval figures ---

// The used_memory_ids value of a classification entry for an event, or null when the entry is
// not one; `event_id` receives the event it names (null when it names none).
const JsonValue* used_memory_value(const AuditLog& entry, const std::string*& event_id);

// The used_memory_ids strings of the first entry whose metadata names the event (string
// event_id), task_type "classify_importance" and has used_memory_ids; empty when that value is
// not an array or no entry matches.
std::vector<std::string> find_used_memory_ids(const std::vector<AuditLog>& entries,
                                              std::string_view event_id);

// The string elements of a JSON array value, in order, others skipped; empty for a non-array.
std::vector<std::string> json_string_items(const JsonValue& value);

// The entries whose metadata task_type is "retrieve_memory" and that hold returned_count.
std::vector<const AuditLog*> memory_retrieval_audits(const std::vector<AuditLog>& entries);
// The entries whose metadata task_type is "classify_importance" and that hold
// estimated_input_tokens.
std::vector<const AuditLog*> classification_token_audits(const std::vector<AuditLog>& entries);

// Retrieval hit rate, calls and average returned count, the average estimated input tokens of
// classification, and the expired, approved (with edited) and rejected candidate counts.
// Non-integer or negative counts count as 0; averages over nothing are 0.
MemoryMetricsDto build_memory_metrics(const std::vector<AuditLog>& entries,
                                      const std::vector<MemoryCandidate>& candidates);

}  // namespace tandrel

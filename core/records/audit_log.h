// The audit log: one entry per thing the system did, written once and never changed.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/records/json_entry.h"

namespace tandrel {

enum class AuditAction {
  Connect,
  Fetch,
  RuleHit,
  HarnessRun,
  AiCall,
  Notify,
  MemoryReview,
  Export,
  StorageMigration,
};
enum class AuditTargetType {
  Mailbox,
  Event,
  Rule,
  RuleCandidate,
  AssignmentCandidate,
  HarnessRun,
  Reminder,
  Memory,
  Settings,
  Storage,
};

template <>
struct EnumNames<AuditAction> {
  static constexpr std::string_view name = "AuditAction";
  static constexpr std::array<std::string_view, 9> names = {
      "connect", "fetch",         "rule_hit", "harness_run",       "ai_call",
      "notify",  "memory_review", "export",   "storage_migration",
  };
};
template <>
struct EnumNames<AuditTargetType> {
  static constexpr std::string_view name = "AuditTargetType";
  static constexpr std::array<std::string_view, 10> names = {
      "mailbox",     "event",    "rule",   "rule_candidate", "assignment_candidate",
      "harness_run", "reminder", "memory", "settings",       "storage",
  };
};

struct AuditLog {
  std::string id;
  AuditAction action = AuditAction::Connect;
  AuditTargetType target_type = AuditTargetType::Mailbox;
  std::string target_id;
  // Details chosen by the writer of the entry, kept and written as given.
  JsonValue metadata;
  UtcTime created_at;

  // An entry with a fresh "audit" id, created now; the metadata is taken over whole.
  static AuditLog create(AuditAction action, AuditTargetType target_type, std::string target_id,
                         JsonValue metadata);

  bool operator==(const AuditLog&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AuditLog)
};

template <>
struct Fields<AuditLog> {
  static constexpr std::string_view name = "AuditLog";
  template <class T = AuditLog>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("action", &T::action),
      required("target_type", &T::target_type),
      required("target_id", &T::target_id),
      required("metadata", &T::metadata),
      required("created_at", &T::created_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(AuditLog);

}  // namespace tandrel

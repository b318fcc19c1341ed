// Agent wake-ups: scheduled moments at which the assistant looks at something again without
// being asked, and the deadline plan that schedules them for a decision item.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/decision_item.h"
#include "core/records/json_entry.h"

namespace tandrel {

// What the assistant does when the wake-up runs.
enum class WakeupKind {
  DeadlineCheck,
  SilentReview,
  SenderPatternScan,
  ThreadRescan,
  FocusReview,
  AssignmentCheck,
  BackstopSweep,
};
enum class WakeupTargetKind {
  DecisionItem,
  ThreadLine,
  SenderPattern,
  FocusProject,
  Assignment,
  Global,
};
// Scheduled by the program's own rules, or proposed by a model.
enum class WakeupSource { Deterministic, AiSuggested };
// Only pending wake-ups are due; the other states are final.
enum class WakeupStatus { Pending, Fired, FiredWithError, Superseded, Cancelled };

template <>
struct EnumNames<WakeupKind> {
  static constexpr std::string_view name = "WakeupKind";
  static constexpr std::array<std::string_view, 7> names = {
      "deadline_check", "silent_review",    "sender_pattern_scan", "thread_rescan",
      "focus_review",   "assignment_check", "backstop_sweep",
  };
};
template <>
struct EnumNames<WakeupTargetKind> {
  static constexpr std::string_view name = "WakeupTargetKind";
  static constexpr std::array<std::string_view, 6> names = {
      "decision_item", "thread_line", "sender_pattern", "focus_project", "assignment", "global",
  };
};
template <>
struct EnumNames<WakeupSource> {
  static constexpr std::string_view name = "WakeupSource";
  static constexpr std::array<std::string_view, 2> names = {"deterministic", "ai_suggested"};
};
template <>
struct EnumNames<WakeupStatus> {
  static constexpr std::string_view name = "WakeupStatus";
  static constexpr std::array<std::string_view, 5> names = {
      "pending", "fired", "fired_with_error", "superseded", "cancelled",
  };
};

struct AgentWakeup {
  std::string id;
  WakeupKind kind = WakeupKind::DeadlineCheck;
  WakeupTargetKind target_kind = WakeupTargetKind::DecisionItem;
  // The target record's id; for a target without a record, a key chosen by the scheduler.
  std::string target_id;
  UtcTime wake_at;
  std::string reason;
  // The spacing the scheduler asked for between repeats of this wake-up.
  uint32_t min_gap_seconds = 0;
  WakeupSource source = WakeupSource::Deterministic;
  WakeupStatus status = WakeupStatus::Pending;
  std::optional<std::string> created_by_run_id;
  UtcTime created_at;
  std::optional<UtcTime> fired_at;
  std::optional<std::string> last_error;
  std::optional<std::string> origin_session_id;

  // A pending, deterministic wake-up with a fresh "wakeup" id, created now.
  static AgentWakeup create(WakeupKind kind, WakeupTargetKind target_kind, std::string target_id,
                            UtcTime wake_at, std::string reason, uint32_t min_gap_seconds);

  // It ran at `at`: fired, fired_at set, last error cleared; nothing else changes.
  void mark_fired(UtcTime at);

  bool operator==(const AgentWakeup&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AgentWakeup)
};

template <>
struct Fields<AgentWakeup> {
  static constexpr std::string_view name = "AgentWakeup";
  template <class T = AgentWakeup>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("target_kind", &T::target_kind),
      required("target_id", &T::target_id),
      required("wake_at", &T::wake_at),
      required("reason", &T::reason),
      required("min_gap_seconds", &T::min_gap_seconds),
      required("source", &T::source),
      required("status", &T::status),
      defaulted("created_by_run_id", &T::created_by_run_id, std::nullopt),
      required("created_at", &T::created_at),
      defaulted("fired_at", &T::fired_at, std::nullopt),
      defaulted("last_error", &T::last_error, std::nullopt),
      defaulted("origin_session_id", &T::origin_session_id, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(AgentWakeup);

// Whether the store can hold `t` as a wake time: a year from 0000 to 9999, whose text form has
// four digits, so that the text order of stored wake times is their time order (and the stored
// record reads back).
bool is_storable_wake_time(UtcTime t);

// `base` moved by `offset_seconds`, or none when the sum overflows the seconds counter or is not
// a storable wake time: such a wake-up cannot be placed.
std::optional<UtcTime> offset_wake_time(UtcTime base, int64_t offset_seconds);

// One step of the deadline plan: how long before the deadline (a negative offset) and why.
struct DeadlineWakeupEntry {
  int64_t offset_seconds;
  std::string_view reason;
};

// The plan's steps in order: 72 hours, 24 hours and 1 hour before the deadline.
inline constexpr std::array<DeadlineWakeupEntry, 3> kDeadlineWakeupEntries = {{
    {-259200, "deadline T-72h"},
    {-86400, "deadline T-24h"},
    {-3600, "deadline T-1h"},
}};

// The deadline-check wake-up of one plan step for the item, or none when deadline + offset is
// not strictly later than `now` or cannot be placed (offset_wake_time gives none).
std::optional<AgentWakeup> make_deadline_wakeup(UtcTime deadline, UtcTime now,
                                                const DecisionItem& item,
                                                const DeadlineWakeupEntry& entry);

// The wake-ups that make_deadline_wakeup yields for each entry, in entry order; entries that
// yield none are left out.
std::vector<AgentWakeup> collect_deadline_wakeups(std::span<const DeadlineWakeupEntry> entries,
                                                  UtcTime deadline, UtcTime now,
                                                  const DecisionItem& item);

// The deadline-check wake-ups of a pending decision item with a deadline, one per plan step
// still ahead of `now`, in plan order; empty for any other item.
std::vector<AgentWakeup> plan_deadline_wakeups(const DecisionItem& item, UtcTime now);

}  // namespace tandrel

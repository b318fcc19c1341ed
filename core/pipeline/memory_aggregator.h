// The notification-response aggregator: reads the recent notifications, groups them by mailbox
// and sender, and where the user's reaction to one sender is uniform (always opened at once, or
// always ignored) proposes a memory candidate for review. It never writes memory items or rules.
#pragma once

#include <cstdint>
#include <string>

#include "core/error/core_error.h"
#include "core/records/memory.h"
#include "core/store/store.h"
#include "core/time/utc_time.h"

namespace tandrel {

// Every candidate the aggregator makes has a created_by_run_id starting with this.
inline constexpr std::string_view kNotifyResponseSourcePrefix = "aggregator:notify_response_";

struct AggregateCounts {
  uint64_t created = 0;
  // Groups judged, whether they gave a candidate or not.
  uint64_t scanned = 0;
  bool operator==(const AggregateCounts&) const = default;
};

// What one group of notifications shows.
struct AggregateFinding {
  std::string title;
  std::string summary;
  float confidence = 0;
  MemoryProposedAction proposed_action = MemoryProposedAction::Remember;
  MemoryKind kind = MemoryKind::Preference;
};

// A pending candidate with a fresh "candidate_" id holding the finding, created now by `source`.
// Never fails.
MemoryCandidate memory_candidate_from_aggregate(std::string event_id, std::string source,
                                                AggregateFinding finding);

// Reads the notifications shown since now - window_days and proposes one candidate per uniform
// (mailbox, sender) group that has at least min_events notifications, unless a pending
// aggregator candidate of the same kind already names that sender in its title. Store errors are
// returned at once; candidates stored before one stay.
CoreResult<AggregateCounts> aggregate_notify_responses(Store& store, const AggregatorConfig& config,
                                                       UtcTime now);

}  // namespace tandrel

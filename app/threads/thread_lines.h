// Thread-line synthesis: one candidate cluster turned into stored thread-line state through one
// harness run (a new active line, a reused earlier line, a no-thread or a failure placeholder),
// the lines it supersedes archived, one audit row written. Also the small pure helpers of the
// refresh, the retry and the feedback on thread lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/error.h"
#include "app/threads/thread_service.h"
#include "core/json/value.h"
#include "core/model/thread_synthesizer_client.h"
#include "core/records/harness_run.h"

namespace tandrel {

struct ServiceContext;

enum class ThreadSynthesisOutcomeKind { Written, NoThreadLine, Failed };

// What one synthesis left behind, for the callers to count.
struct ThreadSynthesisOutcome {
  ThreadSynthesisOutcomeKind kind = ThreadSynthesisOutcomeKind::Written;
  // The failure text; present only for Failed.
  std::optional<std::string> message;
  bool operator==(const ThreadSynthesisOutcome&) const = default;
};

// The ids sorted ascending by bytes and joined with "|": two lines hold the same member set
// exactly when their keys are equal.
std::string member_set_key(std::vector<std::string> ids);

// The cluster's keyword hits on the projects: one per focus id (the newest member's hit stays,
// a keyword hit replaces an ai_semantic one), sorted by focus id.
std::vector<FocusHit> cluster_focus_hits(const std::vector<FocusProject>& projects,
                                         const EventCluster& cluster);

// One "{id}:{updated_at}" per item (RFC 3339), in item order.
std::vector<std::string> memory_item_keys(const std::vector<MemoryItem>& items);

// The active focus_link_correction items the model may be shown (none marked sensitive), in
// order.
std::vector<MemoryItem> keep_active_focus_corrections(std::vector<MemoryItem> items);

// The task input whose hash decides reuse: {cluster, focus_context_hash,
// focus_corrections_hash, focus_hits} (null hashes for no project / no correction, the hit keys
// sorted). Fails only when a project cannot be written (AppError::Core validation).
AppResult<JsonValue> thread_synthesis_task_input(const EventCluster& cluster,
                                                 const std::vector<FocusProject>& projects,
                                                 const std::vector<FocusHit>& hits,
                                                 const std::vector<MemoryItem>& corrections);

// The first line of the run that holds a result worth reusing: a no_thread_line line, or one
// that is not extraction_failed and has a non-blank title. None otherwise.
std::optional<ThreadLine> find_thread_line_for_run(const std::vector<ThreadLine>& lines,
                                                   std::string_view run_id);

// Whether a failure text (trimmed, one core-error prefix removed) is one the same input would
// give again: a missing title or summary, an over-long one, an unknown urgency, or a broken
// focus outcome rule.
bool is_deterministic_synthesis_failure(std::string_view failure);

// Whether a feedback reason speaks of focus attribution: "焦点", "归属", "归到", or "focus" in
// any ASCII case.
bool is_focus_feedback(std::string_view reason);

// The thread-synthesis run for this input hash with the latest finish (else start) time; on a
// tie the one later in the list. Runs without any time rank below every timed run.
std::optional<HarnessRun> latest_thread_synthesis_run(const std::vector<HarnessRun>& runs,
                                                      std::string_view input_hash);

// Synthesizes one cluster on the routed tier and stores the result; `replace_id` names a line
// the result takes the place of (the retry's failed line). A failure of the synthesis itself is
// the Failed outcome (with an extraction_failed line, a tier failure and an auto-retry
// request through the ports); store failures, an input that cannot be hashed and a failed
// auto-retry request are returned as errors, and what was stored before them stays.
AppResult<ThreadSynthesisOutcome> synthesize_thread_lines(
    const ServiceContext& context, const AiRuntimeView& ai_runtime,
    const ThreadService::Ports& ports, const EventCluster& cluster, const RoutedTier& tier,
    const std::optional<std::string>& replace_id);

// Archives every line that is not archived, is not `keep_id` and holds exactly these members.
// The first failed save is returned; lines archived before it stay.
AppResult<void> archive_superseded_thread_lines(const ServiceContext& context,
                                                const std::vector<std::string>& member_ids,
                                                const std::optional<std::string>& keep_id);

}  // namespace tandrel

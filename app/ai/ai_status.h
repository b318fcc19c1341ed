// The AI chain as the user sees it: the health of both model tiers with the recent run counts,
// the newest harness runs as rows, and the result of the diagnostic probe. The operations that
// fill these views are AiService's (app/ai/ai_service.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/wire/core_views.h"
#include "core/json/json.h"
#include "core/records/harness_run.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/prompt_lines.h"

namespace tandrel {

struct AiTierStatusDto {
  std::string provider;
  std::string model;
  bool configured = false;
  bool has_key = false;
  bool circuit_open = false;
  std::optional<UtcTime> circuit_opens_until;
  std::optional<std::string> last_failure_reason;
  std::optional<UtcTime> last_failure_at;

  static AiTierStatusDto from_record(const TierStatus& status);

  bool operator==(const AiTierStatusDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiTierStatusDto)
};

template <>
struct Fields<AiTierStatusDto> {
  static constexpr std::string_view name = "AiTierStatusDto";
  template <class T = AiTierStatusDto>
  static inline const auto list = std::tuple{
      required("provider", &T::provider),
      required("model", &T::model),
      required("configured", &T::configured),
      required("hasKey", &T::has_key),
      required("circuitOpen", &T::circuit_open),
      optional("circuitOpensUntil", &T::circuit_opens_until),
      optional("lastFailureReason", &T::last_failure_reason),
      optional("lastFailureAt", &T::last_failure_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiTierStatusDto);

struct AiRuntimeStatusDto {
  AiTierStatusDto capable;
  AiTierStatusDto fast;
  // The newest run time of a classify_importance run.
  std::optional<UtcTime> last_classification_at;
  // Runs of the last 86400 s, and those of them that fell back with "remote_model_unavailable".
  uint32_t recent_runs_total = 0;
  uint32_t recent_runs_fallback = 0;
  // While AI is off: the stored events not yet AI-processed; 0 while it is on.
  uint32_t ai_disabled_pending_count = 0;
  // While AI is on but paused (AiService::ai_paused_until): when the pause ends.
  std::optional<UtcTime> ai_paused_until;

  bool operator==(const AiRuntimeStatusDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiRuntimeStatusDto)
};

template <>
struct Fields<AiRuntimeStatusDto> {
  static constexpr std::string_view name = "AiRuntimeStatusDto";
  template <class T = AiRuntimeStatusDto>
  static inline const auto list = std::tuple{
      required("capable", &T::capable),
      required("fast", &T::fast),
      optional("lastClassificationAt", &T::last_classification_at),
      required("recentRunsTotal", &T::recent_runs_total),
      required("recentRunsFallback", &T::recent_runs_fallback),
      required("aiDisabledPendingCount", &T::ai_disabled_pending_count),
      optional("aiPausedUntil", &T::ai_paused_until),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiRuntimeStatusDto);

// One harness run as a row of the run lists.
struct RecentHarnessRunDto {
  std::string id;
  std::string event_id;
  HarnessTaskType task_type = HarnessTaskType::ClassifyImportance;
  ModelTier tier_used = ModelTier::Fast;
  std::string model_used;
  uint64_t tokens = 0;
  uint64_t input_tokens_uncached = 0;
  uint64_t input_tokens_cache_read = 0;
  uint64_t input_tokens_cache_write = 0;
  uint64_t output_tokens = 0;
  uint64_t price_micros = 0;
  UsageSource usage_source = UsageSource::Estimated;
  std::optional<int64_t> duration_ms;
  HarnessRunStatus status = HarnessRunStatus::Queued;
  std::optional<UtcTime> started_at;
  std::optional<ModelTier> degraded_from_tier;
  std::optional<std::string> degrade_reason;
  std::optional<std::string> error_code;
  uint32_t retry_count = 0;
  std::vector<FocusHitDto> focus_hits;

  // The row of a run with the given focus hits; the token total is the plain sum of the four
  // counts, the duration the whole milliseconds from start to finish (truncated toward zero)
  // when both are known. Never fails.
  static RecentHarnessRunDto from_record(const HarnessRun& run,
                                         const std::vector<FocusHit>& focus_hits);

  bool operator==(const RecentHarnessRunDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RecentHarnessRunDto)
};

template <>
struct Fields<RecentHarnessRunDto> {
  static constexpr std::string_view name = "RecentHarnessRunDto";
  template <class T = RecentHarnessRunDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("eventId", &T::event_id),
      required("taskType", &T::task_type),
      required("tierUsed", &T::tier_used),
      required("modelUsed", &T::model_used),
      required("tokens", &T::tokens),
      required("inputTokensUncached", &T::input_tokens_uncached),
      required("inputTokensCacheRead", &T::input_tokens_cache_read),
      required("inputTokensCacheWrite", &T::input_tokens_cache_write),
      required("outputTokens", &T::output_tokens),
      required("priceMicros", &T::price_micros),
      required("usageSource", &T::usage_source),
      optional("durationMs", &T::duration_ms),
      required("status", &T::status),
      optional("startedAt", &T::started_at),
      optional("degradedFromTier", &T::degraded_from_tier),
      optional("degradeReason", &T::degrade_reason),
      optional("errorCode", &T::error_code),
      required("retryCount", &T::retry_count),
      required("focusHits", &T::focus_hits),
  };
};
TANDREL_JSON_EXTERN_CODEC(RecentHarnessRunDto);

// What served a diagnostic probe: a model tier by its name, or the local rule engine.
struct ProbeTierNames {
  static constexpr std::string_view name = "ProbeTier";
  static constexpr std::array<std::string_view, 3> names = {"capable", "fast", "local_heuristic"};
};

struct AiDiagnosticProbeDto {
  bool ok = false;
  std::string reason;
  std::string tier_used;  // one of ProbeTierNames
  std::string provider;
  std::string model_used;

  bool operator==(const AiDiagnosticProbeDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiDiagnosticProbeDto)
};

template <>
struct Fields<AiDiagnosticProbeDto> {
  static constexpr std::string_view name = "AiDiagnosticProbeDto";
  template <class T = AiDiagnosticProbeDto>
  static inline const auto list = std::tuple{
      required("ok", &T::ok),
      required("reason", &T::reason),
      required<EnumTextCodec<ModelTier, ProbeTierNames>>("tierUsed", &T::tier_used),
      required("provider", &T::provider),
      required("modelUsed", &T::model_used),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiDiagnosticProbeDto);

// The run time of a run: its start, else its finish; none without either.
std::optional<UtcTime> harness_run_time(const HarnessRun& run);

// The runs newest run time first (stable: equal times keep their order), runs without a run
// time last in their given order.
void sort_runs_newest_first(std::vector<HarnessRun>& runs);

// The probe message (never stored) and its classification request, stamped now.
MailEvent diagnostic_probe_event();
ClassificationRequest diagnostic_probe_request();

}  // namespace tandrel

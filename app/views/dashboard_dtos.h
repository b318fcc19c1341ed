// The camelCase records of the dashboard: the AI usage summary and today's counters of the
// snapshot, the memory metrics the memory loop copies, the figures of one dashboard period with
// their nine blocks, the overview of the three periods, trend points and top items. Counts are
// unsigned, rates are 32-bit floats, money is in micro-units of the price currency. The views
// give 0 for a rate over nothing; a rate that is not finite all the same is written as null,
// so one bad figure never fails the whole dashboard or snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/json_forms.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/time/utc_time.h"

namespace tandrel {

// Token and cost sums of the harness runs of one model tier; `total_tokens` is the four token
// sums together, the tier's usage as the dashboard and its CSV show it.
struct TierCostDto {
  // Each token is counted in one of these four sums: input that missed the cache, input read from
  // it, input written to it, and output. Adding two of them therefore counts nothing twice.
  uint64_t uncached_in = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t output = 0;
  uint64_t cost_micros = 0;
  // Stored, not derived: nothing in the record ties it to the four sums, so code that changes one
  // of them must set this as well. With 100 uncached, 40 read, 10 written and 50 output it has to
  // be 200.
  uint64_t total_tokens = 0;

  bool operator==(const TierCostDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(TierCostDto)
};

// Pairs each JSON key with the member it stands for. The key is the wire name, so a member can be
// renamed freely, while a changed key breaks whoever reads the JSON.
template <>
struct Fields<TierCostDto> {
  static constexpr std::string_view name = "TierCostDto";
  // `T` is the record itself; as a template parameter it makes `list` a variable template, whose
  // tuple is instantiated only where a codec uses it. The member pointers are looked up at that
  // point.
  template <class T = TierCostDto>
  static inline const auto list = std::tuple{
      required("uncachedIn", &T::uncached_in), required("cacheRead", &T::cache_read),
      required("cacheWrite", &T::cache_write), required("output", &T::output),
      required("costMicros", &T::cost_micros), required("totalTokens", &T::total_tokens),
  };
};
// Stands after the `Fields` specialization on purpose: C++ requires an explicit specialization to
// be declared before the first use that would instantiate the primary template.
TANDREL_JSON_EXTERN_CODEC(TierCostDto);

// The `byTier` object: one block per tier.
struct TierCostPairDto {
  // A tier without runs keeps its zero defaults, and since both keys are required entries the
  // object has the same shape whatever ran.
  TierCostDto capable;
  TierCostDto fast;

  bool operator==(const TierCostPairDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(TierCostPairDto)
};

template <>
struct Fields<TierCostPairDto> {
  static constexpr std::string_view name = "TierCostPairDto";
  template <class T = TierCostPairDto>
  static inline const auto list = std::tuple{
      required("capable", &T::capable),
      required("fast", &T::fast),
  };
};
TANDREL_JSON_EXTERN_CODEC(TierCostPairDto);

// The AI usage of the runs of one period.
struct AiUsagePeriodDto {
  std::string period_label;
  TierCostPairDto by_tier;
  // In micro-units like the tier costs, so 1,250,000 stands for 1.25 of the price currency.
  uint64_t cache_savings_micros = 0;
  // These two run counts belong to the whole period and are not split by tier, unlike the sums in
  // `by_tier`.
  uint64_t degraded_runs = 0;
  uint64_t escalated_runs = 0;

  bool operator==(const AiUsagePeriodDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiUsagePeriodDto)
};

template <>
struct Fields<AiUsagePeriodDto> {
  static constexpr std::string_view name = "AiUsagePeriodDto";
  template <class T = AiUsagePeriodDto>
  static inline const auto list = std::tuple{
      required("periodLabel", &T::period_label),
      required("byTier", &T::by_tier),
      required("cacheSavingsMicros", &T::cache_savings_micros),
      required("degradedRuns", &T::degraded_runs),
      required("escalatedRuns", &T::escalated_runs),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiUsagePeriodDto);

// Two full periods with costs per tier, followed by flat totals beside them. The flat members are
// separate storage: changing a tier sum does not change them, so whoever fills the record has to
// fill both from the same runs.
struct AiUsageDto {
  AiUsagePeriodDto current_month;
  AiUsagePeriodDto cumulative;
  // "%m-%d %H:%M" (local time) of the last AI call; written as null when none is known.
  std::optional<std::string> last_call_at;
  uint64_t estimated_rows = 0;
  // A third label beside the ones inside `current_month` and `cumulative`. The three are
  // independent strings, and nothing here keeps them alike.
  std::string period_label;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t total_tokens = 0;
  // Starts at 0, so code that shows usage as a share of the limit has to test for zero before it
  // divides.
  uint64_t token_limit = 0;
  // Counted in cents, while the tier costs are in micro-units. One cent is 10,000 micro-units, so
  // 2,500,000 of them are 250 cents; the two must be converted before they are added or compared.
  uint64_t estimated_cost_cents = 0;

  bool operator==(const AiUsageDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiUsageDto)
};

template <>
struct Fields<AiUsageDto> {
  static constexpr std::string_view name = "AiUsageDto";
  template <class T = AiUsageDto>
  static inline const auto list = std::tuple{
      required("currentMonth", &T::current_month),
      required("cumulative", &T::cumulative),
      optional("lastCallAt", &T::last_call_at),
      required("estimatedRows", &T::estimated_rows),
      required("periodLabel", &T::period_label),
      required("inputTokens", &T::input_tokens),
      required("outputTokens", &T::output_tokens),
      required("totalTokens", &T::total_tokens),
      required("tokenLimit", &T::token_limit),
      required("estimatedCostCents", &T::estimated_cost_cents),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiUsageDto);

// Today's counters of the overview strip.
struct StatsDto {
  // These counters have 32 bits, while the dashboard period counts in 64. A larger count assigned
  // to one of them wraps modulo 2^32 without an error.
  uint32_t scanned_today = 0;
  uint32_t allowed = 0;
  // Carries the suffix because `protected` is a C++ keyword; the JSON key is plain "protected".
  uint32_t protected_count = 0;
  uint32_t blocked = 0;
  uint32_t generated_todos = 0;
  // Mail per hour of age, oldest hour first; always 8 slots.
  std::vector<uint32_t> spark = std::vector<uint32_t>(8, 0);

  bool operator==(const StatsDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(StatsDto)
};

template <>
struct Fields<StatsDto> {
  static constexpr std::string_view name = "StatsDto";
  template <class T = StatsDto>
  static inline const auto list = std::tuple{
      required("scannedToday", &T::scanned_today),     required("allowed", &T::allowed),
      required("protected", &T::protected_count),      required("blocked", &T::blocked),
      required("generatedTodos", &T::generated_todos), required("spark", &T::spark),
  };
};
TANDREL_JSON_EXTERN_CODEC(StatsDto);

// The memory retrieval and review figures; built from the audit entries and the candidates.
struct MemoryMetricsDto {
  // Reads 0 when no call found anything and also when there was no call at all; `retrieve_calls`
  // tells the two cases apart.
  float retrieve_hit_rate = 0;
  uint32_t retrieve_calls = 0;
  // A 32-bit float holds whole numbers exactly only up to 16,777,216, so this suits an average but
  // not a running token sum.
  float average_input_tokens = 0;
  float average_retrieved_memory = 0;
  // The review counts are 32-bit here and 64-bit in `MemoryLoopDto`, so copying them in that
  // direction widens and loses nothing; the way back could.
  uint32_t candidates_expired = 0;
  uint32_t candidates_approved = 0;
  uint32_t candidates_rejected = 0;
  // Suggestions still waiting for the user's review.
  uint32_t candidates_pending = 0;

  // Floats are compared by value, and NaN equals nothing. A record with a NaN rate is therefore
  // unequal even to its own copy, although both are written as the same JSON.
  bool operator==(const MemoryMetricsDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryMetricsDto)
};

// JSON has no number for NaN or infinity, which is why the float members name `F32OrNullCodec`
// explicitly. A float added to this list needs it too; the integer counts do not.
template <>
struct Fields<MemoryMetricsDto> {
  static constexpr std::string_view name = "MemoryMetricsDto";
  template <class T = MemoryMetricsDto>
  static inline const auto list = std::tuple{
      required<F32OrNullCodec>("retrieveHitRate", &T::retrieve_hit_rate),
      required("retrieveCalls", &T::retrieve_calls),
      required<F32OrNullCodec>("averageInputTokens", &T::average_input_tokens),
      required<F32OrNullCodec>("averageRetrievedMemory", &T::average_retrieved_memory),
      required("candidatesExpired", &T::candidates_expired),
      required("candidatesApproved", &T::candidates_approved),
      required("candidatesRejected", &T::candidates_rejected),
      required("candidatesPending", &T::candidates_pending),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryMetricsDto);

// One row of a top list or a breakdown.
struct DashboardTopItemDto {
  // Identifies the row, while `label` is only its display text. Where no label is known the two
  // are equal, as in the rows of `breakdown_rows_from_counts`, so a label must not serve as a key.
  std::string id;
  std::string label;
  // Its unit depends on the list the row is in: source events for a memory, hits for a rule, a sum
  // of the chosen metric for a model tier. Values of different lists cannot be compared.
  uint64_t value = 0;

  bool operator==(const DashboardTopItemDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DashboardTopItemDto)
};

template <>
struct Fields<DashboardTopItemDto> {
  static constexpr std::string_view name = "DashboardTopItemDto";
  template <class T = DashboardTopItemDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("label", &T::label),
      required("value", &T::value),
  };
};
TANDREL_JSON_EXTERN_CODEC(DashboardTopItemDto);

// One point of a trend.
struct TrendPointDto {
  // Display text whose order is not the order of time: a day label has no year, so "12-31" comes
  // directly before "01-01" in a trend over New Year. The points are told apart by their position,
  // oldest first, and must not be sorted by label.
  std::string label;
  uint64_t value = 0;

  bool operator==(const TrendPointDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(TrendPointDto)
};

template <>
struct Fields<TrendPointDto> {
  static constexpr std::string_view name = "TrendPointDto";
  template <class T = TrendPointDto>
  static inline const auto list = std::tuple{
      required("label", &T::label),
      required("value", &T::value),
  };
};
TANDREL_JSON_EXTERN_CODEC(TrendPointDto);

// Counts of the earlier period, with the change against each. For the whole time there is no
// earlier period: the counts are still plain numbers at 0, and only the empty ratios show that
// nothing was compared. An empty ratio must not be shown as 0, which would mean that the count
// stayed the same.
struct PeriodComparisonDto {
  std::string previous_label;
  uint64_t previous_scanned = 0;
  uint64_t previous_ai_untouched = 0;
  uint64_t previous_rule_hits = 0;
  uint64_t previous_cost_micros = 0;
  // Each change is none (null) where the earlier count is 0 or there is no earlier period: a
  // change against nothing is no comparison, not a rise of 100 %.
  std::optional<float> scanned_delta_ratio;
  std::optional<float> ai_untouched_delta_ratio;
  std::optional<float> rule_hits_delta_ratio;
  std::optional<float> cost_delta_ratio;
  // Has its own base, `previous_year_scanned`, and not `previous_scanned`. For a window of March
  // the other ratios look at February, while this one looks at March of the year before, so one
  // can be none while the other has a value.
  std::optional<float> year_over_year_scanned_delta_ratio;
  // The mail of the same period a year earlier, which the year-over-year ratio compares with.
  uint64_t previous_year_scanned = 0;

  bool operator==(const PeriodComparisonDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(PeriodComparisonDto)
};

template <>
struct Fields<PeriodComparisonDto> {
  static constexpr std::string_view name = "PeriodComparisonDto";
  template <class T = PeriodComparisonDto>
  static inline const auto list = std::tuple{
      required("previousLabel", &T::previous_label),
      required("previousScanned", &T::previous_scanned),
      required("previousAiUntouched", &T::previous_ai_untouched),
      required("previousRuleHits", &T::previous_rule_hits),
      required("previousCostMicros", &T::previous_cost_micros),
      optional("scannedDeltaRatio", &T::scanned_delta_ratio),
      optional("aiUntouchedDeltaRatio", &T::ai_untouched_delta_ratio),
      optional("ruleHitsDeltaRatio", &T::rule_hits_delta_ratio),
      optional("costDeltaRatio", &T::cost_delta_ratio),
      optional("yearOverYearScannedDeltaRatio", &T::year_over_year_scanned_delta_ratio),
      required("previousYearScanned", &T::previous_year_scanned),
  };
};
TANDREL_JSON_EXTERN_CODEC(PeriodComparisonDto);

// The period's mail by where it stands with the AI (MailReach): `scanned` = `ai_touched` +
// `ai_untouched` + `ai_waiting`, and `ai_untouched` = `blocked` + `protected_count`, the mail the
// rules kept from the AI; `interception_rate` is that share of `scanned`.
struct PrivacyPillarDto {
  uint64_t scanned = 0;
  uint64_t ai_untouched = 0;
  uint64_t ai_touched = 0;
  // Waiting mail is part of `scanned` but not of `ai_untouched`, so it lowers `interception_rate`
  // even though the AI has not read it.
  uint64_t ai_waiting = 0;
  uint64_t blocked = 0;
  uint64_t protected_count = 0;
  // With 10 mails scanned, 3 blocked, 2 protected, 4 touched and 1 waiting, `ai_untouched` is 5
  // and the rate 0.5. A period without mail gives 0, the same as one where no rule kept anything
  // back.
  float interception_rate = 0;

  bool operator==(const PrivacyPillarDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(PrivacyPillarDto)
};

template <>
struct Fields<PrivacyPillarDto> {
  static constexpr std::string_view name = "PrivacyPillarDto";
  template <class T = PrivacyPillarDto>
  static inline const auto list = std::tuple{
      required("scanned", &T::scanned),
      required("aiUntouched", &T::ai_untouched),
      required("aiTouched", &T::ai_touched),
      required("aiWaiting", &T::ai_waiting),
      required("blocked", &T::blocked),
      required("protected", &T::protected_count),
      required<F32OrNullCodec>("interceptionRate", &T::interception_rate),
  };
};
TANDREL_JSON_EXTERN_CODEC(PrivacyPillarDto);

struct AiEfficiencyDto {
  uint64_t important = 0;
  uint64_t generated_todos = 0;
  uint64_t pending_candidates = 0;
  // Read it beside the counts: 0 can also mean that there was nothing to take a share of.
  float automation_rate = 0;

  bool operator==(const AiEfficiencyDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiEfficiencyDto)
};

template <>
struct Fields<AiEfficiencyDto> {
  static constexpr std::string_view name = "AiEfficiencyDto";
  template <class T = AiEfficiencyDto>
  static inline const auto list = std::tuple{
      required("important", &T::important),
      required("generatedTodos", &T::generated_todos),
      required("pendingCandidates", &T::pending_candidates),
      required<F32OrNullCodec>("automationRate", &T::automation_rate),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiEfficiencyDto);

struct AiSynthesisDto {
  uint64_t active_thread_lines = 0;
  uint64_t pending_decision_items = 0;
  // The suffix names a rolling window that is counted back from the clock reading, not from the
  // start of the period. A period of one day can therefore show a rate drawn from a whole week.
  float thread_success_rate_7d = 0;
  float decision_response_rate_30d = 0;

  bool operator==(const AiSynthesisDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiSynthesisDto)
};

template <>
struct Fields<AiSynthesisDto> {
  static constexpr std::string_view name = "AiSynthesisDto";
  template <class T = AiSynthesisDto>
  static inline const auto list = std::tuple{
      required("activeThreadLines", &T::active_thread_lines),
      required("pendingDecisionItems", &T::pending_decision_items),
      required<F32OrNullCodec>("threadSuccessRate7d", &T::thread_success_rate_7d),
      required<F32OrNullCodec>("decisionResponseRate30d", &T::decision_response_rate_30d),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiSynthesisDto);

// `DashboardInputs` carries a single `MemoryMetricsDto` for whichever period is computed, so the
// figures copied from it do not vary between today, the month and the whole time.
struct MemoryLoopDto {
  uint64_t active_memory = 0;
  float retrieve_hit_rate = 0;
  float average_retrieved_memory = 0;
  uint64_t candidates_approved = 0;
  uint64_t candidates_rejected = 0;
  uint64_t candidates_expired = 0;
  // Holds at most 5 rows, made by `memory_evidence_rows`. A memory with 3 source events has the
  // value 3, one with none has 1, and one written by hand has 0, so a row with 0 is no error.
  std::vector<DashboardTopItemDto> top_memory;

  bool operator==(const MemoryLoopDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryLoopDto)
};

template <>
struct Fields<MemoryLoopDto> {
  static constexpr std::string_view name = "MemoryLoopDto";
  template <class T = MemoryLoopDto>
  static inline const auto list = std::tuple{
      required("activeMemory", &T::active_memory),
      required<F32OrNullCodec>("retrieveHitRate", &T::retrieve_hit_rate),
      required<F32OrNullCodec>("averageRetrievedMemory", &T::average_retrieved_memory),
      required("candidatesApproved", &T::candidates_approved),
      required("candidatesRejected", &T::candidates_rejected),
      required("candidatesExpired", &T::candidates_expired),
      required("topMemory", &T::top_memory),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryLoopDto);

// Repeats the tier sums and run counts of `AiUsagePeriodDto` without its label, and adds the
// average per mail. The types are separate, so a figure added to one does not appear in the other.
struct AiCostDto {
  TierCostPairDto by_tier;
  uint64_t cache_savings_micros = 0;
  uint64_t degraded_runs = 0;
  uint64_t escalated_runs = 0;
  // A whole number of micro-units, so the fraction is lost: 1,000 spread over 3 mails cannot be
  // kept as 333.33. Multiplying it by the number of mails need not give the total cost back.
  uint64_t average_cost_per_mail_micros = 0;
  uint64_t estimated_rows = 0;

  bool operator==(const AiCostDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiCostDto)
};

template <>
struct Fields<AiCostDto> {
  static constexpr std::string_view name = "AiCostDto";
  template <class T = AiCostDto>
  static inline const auto list = std::tuple{
      required("byTier", &T::by_tier),
      required("cacheSavingsMicros", &T::cache_savings_micros),
      required("degradedRuns", &T::degraded_runs),
      required("escalatedRuns", &T::escalated_runs),
      required("averageCostPerMailMicros", &T::average_cost_per_mail_micros),
      required("estimatedRows", &T::estimated_rows),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiCostDto);

struct RuleAuthoringDto {
  uint64_t rule_count = 0;
  uint64_t rule_hits = 0;
  // Covers the rolling 30 days up to now whatever the period is, so it can be larger than
  // `rule_hits` for today or for a month that has just begun.
  uint64_t rule_hits_30d = 0;
  uint64_t nl_rule_count = 0;
  float nl_rule_ratio = 0;
  uint64_t candidates_pending = 0;
  uint64_t candidates_approved = 0;
  // Kept apart from the approved count. `MemoryLoopDto` has no such member, so the outcomes of the
  // two kinds of candidate do not line up one to one.
  uint64_t candidates_edited = 0;
  uint64_t candidates_rejected = 0;
  uint64_t candidates_expired = 0;
  // Rules that tie keep the order in which the store lists them, by priority and then by latest
  // update. Reordering the input list can therefore change which rules appear here.
  std::vector<DashboardTopItemDto> top_rules;

  bool operator==(const RuleAuthoringDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleAuthoringDto)
};

template <>
struct Fields<RuleAuthoringDto> {
  static constexpr std::string_view name = "RuleAuthoringDto";
  template <class T = RuleAuthoringDto>
  static inline const auto list = std::tuple{
      required("ruleCount", &T::rule_count),
      required("ruleHits", &T::rule_hits),
      required("ruleHits30d", &T::rule_hits_30d),
      required("nlRuleCount", &T::nl_rule_count),
      required<F32OrNullCodec>("nlRuleRatio", &T::nl_rule_ratio),
      required("candidatesPending", &T::candidates_pending),
      required("candidatesApproved", &T::candidates_approved),
      required("candidatesEdited", &T::candidates_edited),
      required("candidatesRejected", &T::candidates_rejected),
      required("candidatesExpired", &T::candidates_expired),
      required("topRules", &T::top_rules),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleAuthoringDto);

struct SystemHealthDto {
  // For this and the next two rates 0 also means that nothing was attempted, so a new installation
  // shows 0 without any failure.
  float mailbox_success_rate = 0;
  float harness_success_rate = 0;
  float notify_success_rate = 0;
  // An instant in UTC that the reader has to convert, unlike `AiUsageDto::last_call_at`, which is
  // already local text. None is written as null.
  std::optional<UtcTime> last_sync_at;
  // Unsigned, so a negative difference between two clocks must not be stored as it is: -1 would
  // become 2^64 - 1 seconds.
  uint64_t average_sync_delay_seconds = 0;
  uint64_t degraded_runs_recent = 0;
  // Counted over the rolling 7 days, not over the period, as the suffix says.
  uint64_t wakeup_fire_count_7d = 0;
  // Runs the other way from the success rates around it: here 0 is the good end, and a larger
  // figure is worse.
  float review_failure_rate = 0;
  uint64_t catch_up_collapsed_count = 0;
  float backstop_success_rate = 0;
  uint64_t active_assignment_missing_wakeups = 0;

  bool operator==(const SystemHealthDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(SystemHealthDto)
};

template <>
struct Fields<SystemHealthDto> {
  static constexpr std::string_view name = "SystemHealthDto";
  template <class T = SystemHealthDto>
  static inline const auto list = std::tuple{
      required<F32OrNullCodec>("mailboxSuccessRate", &T::mailbox_success_rate),
      required<F32OrNullCodec>("harnessSuccessRate", &T::harness_success_rate),
      required<F32OrNullCodec>("notifySuccessRate", &T::notify_success_rate),
      optional("lastSyncAt", &T::last_sync_at),
      required("averageSyncDelaySeconds", &T::average_sync_delay_seconds),
      required("degradedRunsRecent", &T::degraded_runs_recent),
      required("wakeupFireCount7d", &T::wakeup_fire_count_7d),
      required<F32OrNullCodec>("reviewFailureRate", &T::review_failure_rate),
      required("catchUpCollapsedCount", &T::catch_up_collapsed_count),
      required<F32OrNullCodec>("backstopSuccessRate", &T::backstop_success_rate),
      required("activeAssignmentMissingWakeups", &T::active_assignment_missing_wakeups),
  };
};
TANDREL_JSON_EXTERN_CODEC(SystemHealthDto);

// Counts of shown notifications by the user's response, with rates for three of the responses.
// Snoozed and pending ones have no rate, so the three rates need not add up to 1.
struct NotifyResponseDto {
  uint64_t shown = 0;
  uint64_t opened = 0;
  uint64_t dismissed = 0;
  uint64_t snoozed = 0;
  uint64_t timeout = 0;
  uint64_t pending = 0;
  float open_rate = 0;
  float dismiss_rate = 0;
  float timeout_rate = 0;
  std::vector<DashboardTopItemDto> top_engaged_senders;
  std::vector<DashboardTopItemDto> top_ignored_senders;

  bool operator==(const NotifyResponseDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(NotifyResponseDto)
};

template <>
struct Fields<NotifyResponseDto> {
  static constexpr std::string_view name = "NotifyResponseDto";
  template <class T = NotifyResponseDto>
  static inline const auto list = std::tuple{
      required("shown", &T::shown),
      required("opened", &T::opened),
      required("dismissed", &T::dismissed),
      required("snoozed", &T::snoozed),
      required("timeout", &T::timeout),
      required("pending", &T::pending),
      required<F32OrNullCodec>("openRate", &T::open_rate),
      required<F32OrNullCodec>("dismissRate", &T::dismiss_rate),
      required<F32OrNullCodec>("timeoutRate", &T::timeout_rate),
      required("topEngagedSenders", &T::top_engaged_senders),
      required("topIgnoredSenders", &T::top_ignored_senders),
  };
};
TANDREL_JSON_EXTERN_CODEC(NotifyResponseDto);

// Every figure of one dashboard period, and the instants it counts: from the local midnight
// that starts it to the one that ends it; none for the whole time.
struct DashboardPeriodDto {
  // Text for display, such as "今日" or a month as "%Y-%m". Code that needs to know which period
  // this is should go by the member of the overview that holds it.
  std::string label;
  // Set together with `ends_at` or not at all, since both come from one optional span; it is
  // enough to test one of them.
  std::optional<UtcTime> starts_at;
  // Not simply 24 hours after the start: where the clocks change, a local day lasts 23 or 25
  // hours. Use this value and do not add a fixed length to `starts_at`.
  std::optional<UtcTime> ends_at;
  PeriodComparisonDto comparison;
  PrivacyPillarDto privacy;
  AiEfficiencyDto ai_efficiency;
  AiSynthesisDto ai_synthesis;
  MemoryLoopDto memory_loop;
  // Always filled by compute_dashboard_window.
  std::optional<AiCostDto> ai_cost;
  RuleAuthoringDto rule_authoring;
  SystemHealthDto system_health;
  NotifyResponseDto notify_response;

  bool operator==(const DashboardPeriodDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DashboardPeriodDto)
};

// Comes after the `Fields` of all the records it nests. A new block needs its own specialization
// above this one, so that it is declared before a codec of the period can instantiate it.
template <>
struct Fields<DashboardPeriodDto> {
  static constexpr std::string_view name = "DashboardPeriodDto";
  template <class T = DashboardPeriodDto>
  static inline const auto list = std::tuple{
      required("label", &T::label),
      optional("startsAt", &T::starts_at),
      optional("endsAt", &T::ends_at),
      required("comparison", &T::comparison),
      required("privacy", &T::privacy),
      required("aiEfficiency", &T::ai_efficiency),
      required("aiSynthesis", &T::ai_synthesis),
      required("memoryLoop", &T::memory_loop),
      optional("aiCost", &T::ai_cost),
      required("ruleAuthoring", &T::rule_authoring),
      required("systemHealth", &T::system_health),
      required("notifyResponse", &T::notify_response),
  };
};
TANDREL_JSON_EXTERN_CODEC(DashboardPeriodDto);

// Three records of the same shape, computed from one set of inputs. They overlap, with today
// inside the month and the month inside the whole time, so their counts must not be added up.
struct DashboardOverviewDto {
  DashboardPeriodDto period_today;
  DashboardPeriodDto period_month;
  DashboardPeriodDto period_total;
  // The clock reading from which the three periods were derived, so it lies between the start and
  // the end of both today and the month. Taking a second reading for it could put it past
  // midnight, outside the day whose figures it stamps.
  UtcTime last_updated_at;

  bool operator==(const DashboardOverviewDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DashboardOverviewDto)
};

template <>
struct Fields<DashboardOverviewDto> {
  static constexpr std::string_view name = "DashboardOverviewDto";
  template <class T = DashboardOverviewDto>
  static inline const auto list = std::tuple{
      required("periodToday", &T::period_today),
      required("periodMonth", &T::period_month),
      required("periodTotal", &T::period_total),
      required("lastUpdatedAt", &T::last_updated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(DashboardOverviewDto);

}  // namespace tandrel

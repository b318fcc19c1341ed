/*
 * Gives the dashboard records their JSON codecs in one translation unit. The macro lines take the
 * codec templates from the implementation header included here, which the records' header does not
 * include itself, and the keys come from the `Fields` lists beside the records. It holds no state
 * and no logic of its own, so a changed key or member is edited in the header.
 */
#include "app/views/dashboard_dtos.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of the dashboard records, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(TierCostDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(TierCostsDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiUsagePeriodDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiUsageDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(StatsDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryMetricsDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardTopItemDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(TrendPointDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardComparisonDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardPrivacyDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardAiEfficiencyDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardAiSynthesisDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardMemoryLoopDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiCostDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardRuleAuthoringDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardSystemHealthDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardNotifyResponseDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardPeriodDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DashboardOverviewDto);

}  // namespace tandrel

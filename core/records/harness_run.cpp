#include "core/records/harness_run.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

HarnessRunCost HarnessRunCost::local_heuristic() {
  HarnessRunCost c;
  c.model_used = "local_heuristic";
  c.tier_used = ModelTier::Fast;
  c.usage_source = UsageSource::Estimated;
  return c;
}

HarnessRunCost HarnessRunCost::from_route(const TierRoute& route) {
  HarnessRunCost c;
  c.model_used = route.model;
  c.tier_used = route.tier;
  c.degraded_from_tier = route.degraded_from_tier;
  c.degrade_reason = route.degrade_reason;
  c.escalated_from_run_id = route.escalated_from_run_id;
  c.usage_source = UsageSource::Estimated;
  return c;
}

void HarnessRunCost::set_usage(std::string_view provider, std::string_view model,
                               const UsageFields& usage, UsageSource source) {
  input_tokens_uncached = usage.uncached_input;
  input_tokens_cache_read = usage.cache_read;
  input_tokens_cache_write = usage.cache_write;
  output_tokens = usage.output;
  usage_source = source;
  price_micros = estimate_price_micros(provider, model, usage);
}

void HarnessRunCost::set_reported_or_estimated_usage(std::string_view provider,
                                                     std::string_view model,
                                                     const std::optional<UsageFields>& reported,
                                                     const UsageFields& estimate) {
  if (reported) {
    set_usage(provider, model, *reported, UsageSource::Provider);
  } else {
    set_usage(provider, model, estimate, UsageSource::Estimated);
  }
}

HarnessRun HarnessRun::create(const HarnessRequest& request) {
  HarnessRun run;
  run.id = make_prefixed_id("run");
  run.event_id = request.event_id;
  run.task_type = request.task_type;
  run.status = HarnessRunStatus::Queued;
  run.access_level = request.access_level;
  run.input_hash = request.input_hash;
  run.output_schema = request.output_schema;
  run.budget_ms = request.budget_ms;
  run.cost = HarnessRunCost::local_heuristic();
  // The user's overrides play no part here: the harness replaces the cost once it has routed.
  run.cost.tier_used = default_task_route(request.task_type).tier;
  return run;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(HarnessRunCost);
TANDREL_JSON_DEFINE_ENTRY_POINTS(HarnessRun);

}  // namespace tandrel

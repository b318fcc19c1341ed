/*
 * Runs one importance classification on the tier the router picks and reports the result to that
 * tier's circuit breaker. classify routes the task, passes the route and a copy of the runtime to
 * build_classification_client, and after a failure on the capable tier may go through this once
 * more on the fast tier. build_classification_client turns the route into a client config, makes
 * the model call and stamps the outcome, but leaves the breaker to classify. No runtime lock is
 * held during a model call.
 */
#include "app/ai/routed_classifier.h"

#include "app/stored/form_rules.h"
#include "core/model/classifier_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr HarnessTaskType kTask = HarnessTaskType::ClassifyImportance;

bool present(const std::optional<std::string> &text) { return text && !is_blank(*text); }

}  // namespace

CoreResult<ClassificationOutcome> build_classification_client(const RoutedTier &routed,
                                                              const ClassificationRequest &request,
                                                              const AiRuntime &runtime) {
  const TierRoute &route = routed.route;
  if (form_rules::is_local_ai_provider(route.provider)) {
    return unexpected(
        CoreError::Adapter("AI "
                           "不可用：当前档位被路由到本地启发式，"
                           "但本地推理已下线，请配置远端模型"));
  }
  // Matching ignores case and surrounding whitespace, so " OpenAI " passes as openai, while the
  // error text and the stamped outcome keep the provider as configured.
  const std::string kind = ascii_lowercase(trim_unicode_whitespace(route.provider));
  if (kind != "openai_compatible" && kind != "openai" && kind != "custom") {
    return unexpected(
        CoreError::Adapter("classification provider is not supported yet: " + route.provider));
  }
  if (!present(routed.endpoint.api_key)) {
    return unexpected(CoreError::Validation("classification endpoint is missing API key"));
  }
  const std::string &key = *routed.endpoint.api_key;

  OpenAiConfig config = OpenAiConfig::make(key, route.model, route.model);
  config.base_url = route.base_url;
  config.timeout_seconds = 45;
  const auto vision_key = vision_api_key_for(runtime, route.base_url, key);
  // vision_key is empty when the vision tier has no key of its own and its URL differs from the
  // text endpoint in scheme, host or port; the images then stay here even with recognition on.
  if (!request.images.empty() && runtime.image_recognition_enabled &&
      !form_rules::is_local_ai_provider(runtime.vision_provider) &&
      !is_blank(runtime.vision_model) && vision_key) {
    config.vision_base_url = runtime.vision_base_url;
    config.vision_model = runtime.vision_model;
    config.vision_api_key = *vision_key;
  } else {
    // Without a usable vision endpoint no image leaves the machine; the prompt
    // still says how many the mail carries.
    config.vision_base_url = config.base_url;
    config.vision_model = config.model;
    config.vision_api_key = config.api_key;
    config.max_images = 0;
  }

  auto validated = validate_openai_config(config);
  if (!validated) return unexpected(std::move(validated).error());
  auto outcome = run_classifier(*validated, request);
  if (!outcome) return unexpected(std::move(outcome).error());

  outcome->provider = route.provider;
  outcome->model = route.model;
  outcome->tier_used = route.tier;
  outcome->degraded_from_tier = route.degraded_from_tier;
  outcome->degrade_reason = route.degrade_reason;
  outcome->escalated_from_run_id = route.escalated_from_run_id;
  return outcome;
}

CoreResult<ClassificationOutcome> RoutedClassifier::classify(
    const ClassificationRequest &request) const {
  auto routed = route_task(runtime_, kTask);
  if (!routed) return unexpected(CoreError::Adapter("AI 不可用：" + routed.error().to_string()));
  const ModelTier used = routed->route.tier;

  auto first = build_classification_client(*routed, request, runtime_.copy());
  if (first) {
    note_tier_success(runtime_, used);
    return first;
  }
  CoreError error = std::move(first).error();
  // Refusals raised before the model call, such as a missing key, are counted too, so three in a
  // row open the tier's circuit.
  note_tier_failure(runtime_, used, error);

  // A route already degraded by the router arrives with used == Fast and stops here, so one
  // request makes at most two attempts.
  if (!routed->route.task_override.allow_degrade || used != ModelTier::Capable) {
    return unexpected(std::move(error));
  }
  auto fallback = runtime_.read([&](const AiRuntime &r) {
    return request_for_tier(r, kTask, ModelTier::Fast, ModelTier::Capable, error.code(),
                            std::nullopt);
  });
  // When the fast tier is unusable as well, the caller gets the capable tier's error rather than
  // the router's refusal, which would hide what failed first.
  if (!fallback) return unexpected(std::move(error));
  auto second = build_classification_client(*fallback, request, runtime_.copy());
  if (second) {
    note_tier_success(runtime_, fallback->route.tier);
  } else {
    note_tier_failure(runtime_, fallback->route.tier, second.error());
  }
  return second;
}

std::string RoutedClassifier::name() const { return "routed"; }

std::string RoutedClassifier::model_version(const ClassificationRequest &request) const {
  // The read lock is already held here, so the tier is resolved with resolve_task_tier directly;
  // route_task would take the same lock again.
  return runtime_.read([&](const AiRuntime &r) -> std::string {
    if (!request.images.empty() && r.image_recognition_enabled) return r.vision_model;
    auto routed = resolve_task_tier(r, kTask);
    if (!routed) return "heuristic-keywords-v1";
    return routed->route.model;
  });
}

bool RoutedClassifier::enabled() const {
  return runtime_.read([](const AiRuntime &r) { return r.enabled; });
}

}  // namespace tandrel

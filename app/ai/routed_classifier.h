// The classifier the service gives the core: it reads the service's live AI
// runtime on every call, so a settings change reaches classification at once
// without rebuilding the core.
//
// One classification: route the classify_importance task under the runtime's
// read lock, copy the runtime, release the lock, call the model, then take the
// write lock only to count the result on the tier's circuit breaker. A capable
// route whose policy allows degrading is tried once more on the fast tier after
// a failure.
#pragma once

#include <string>

#include "app/ai/ai_runtime.h"
#include "app/ai/model_tiers.h"
#include "core/pipeline/classifier_adapter.h"

namespace tandrel {

class RoutedClassifier final : public ClassifierAdapter {
 public:
  explicit RoutedClassifier(AiRuntimeView runtime) : runtime_(std::move(runtime)) {}

  // Classifies on the routed tier (see above). No routable tier:
  // CoreError::Adapter "AI 不可用：{AppError text}", counted nowhere; every
  // other failure is counted on the tier that failed and returned as the client
  // raised it (after the one degrade, if allowed).
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest &request) const override;
  // "routed".
  std::string name() const override;
  // The model a classification of the request would name: the vision model for
  // a request with images while image recognition is on,
  // "heuristic-keywords-v1" when no tier can be routed, else the routed tier's
  // model.
  std::string model_version(const ClassificationRequest &request) const override;
  // The runtime's `enabled`, read under its read lock.
  bool enabled() const override;

 private:
  AiRuntimeView runtime_;
};

// One classifier call on a routed tier with a copy of the runtime: refuses a
// local provider, a provider other than openai_compatible, openai or custom
// (CoreError::Adapter) and a missing or blank key (CoreError::Validation
// "classification endpoint is missing API key"); sends images to the vision
// endpoint only while image recognition is on, a remote vision model is set and
// a key may go there (vision_api_key_for); stamps the outcome with the route's provider, model,
// tier, degradation and escalation.
CoreResult<ClassificationOutcome> build_classification_client(const RoutedTier &routed,
                                                              const ClassificationRequest &request,
                                                              const AiRuntime &runtime);

}  // namespace tandrel

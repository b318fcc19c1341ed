// The classifier the service gives the core: it reads the service's live AI runtime on every
// call, so a settings change reaches classification at once without rebuilding the core.
#pragma once

#include "app/ai/ai_runtime.h"
#include "core/pipeline/classifier_adapter.h"

namespace tandrel {

class RoutedClassifier final : public ClassifierAdapter {
 public:
  explicit RoutedClassifier(SharedAiRuntime runtime) : runtime_(std::move(runtime)) {}
  // "routed".
  std::string name() const override;
  // The runtime's `enabled`, read under its read lock.
  bool enabled() const override;

 private:
  SharedAiRuntime runtime_;
};

}  // namespace tandrel

#include "app/ai/routed_classifier.h"

namespace tandrel {

std::string RoutedClassifier::name() const { return "routed"; }

bool RoutedClassifier::enabled() const {
  return runtime_->read([](const AiRuntime& r) { return r.enabled; });
}

}  // namespace tandrel

// The one interface through which the pipeline classifies a mail event. The application hands
// the core its routed implementation; the core never picks a model itself.
#pragma once

#include <string>

#include "core/error/core_error.h"
#include "core/records/mail_event.h"
#include "core/records/prompt_lines.h"

namespace tandrel {

// Implementations are shared and called from any thread; they guard their own state.
class ClassifierAdapter {
 public:
  virtual ~ClassifierAdapter() = default;
  // One classification of the request, or the failure of the model call or its reply.
  virtual CoreResult<ClassificationOutcome> classify(
      const ClassificationRequest& request) const = 0;
  // A short name for run records ("routed").
  virtual std::string name() const = 0;
  // The model a classification of the request would name.
  virtual std::string model_version(const ClassificationRequest& request) const = 0;
  // Whether remote classification is switched on at this moment.
  virtual bool enabled() const = 0;
};

}  // namespace tandrel

// The one interface through which the pipeline classifies a mail event. The application hands
// the core its routed implementation; the core never picks a model itself.
#pragma once

#include <string>

namespace tandrel {

// Implementations are shared and called from any thread; they guard their own state.
// The classification operation itself joins this interface together with the classifier
// client's request and outcome records.
class ClassifierAdapter {
 public:
  virtual ~ClassifierAdapter() = default;
  // A short name for run records ("routed").
  virtual std::string name() const = 0;
  // Whether remote classification is switched on at this moment.
  virtual bool enabled() const = 0;
};

}  // namespace tandrel

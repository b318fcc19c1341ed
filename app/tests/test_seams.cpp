/*
 * Hands out the AI service's own runtime handle by reference, copying nothing.
 */
#include "app/tests/test_seams.h"

#include "app/ai/ai_service.h"
#include "app/compose/app_services.h"

namespace tandrel {

const SharedAiRuntime& ai_runtime_of(const AppServices& services) {
  return services.ai->ai_runtime_;
}

}  // namespace tandrel

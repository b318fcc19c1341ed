/*
 * Fills the tests' view of one run with its shared parts, asking the AI service directly for the
 * runtime.
 */
#include "app/ai/ai_service.h"
#include "app/service_context.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop::testing_support {

CommandTestServices::CommandTestServices(const AppServices& services)
    : core(services.context->core),
      credentials(services.context->credentials),
      ai_runtime(services.ai->ai_runtime()),
      mail_service(services.mail) {}

}  // namespace tandrel::desktop::testing_support

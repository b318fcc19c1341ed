// Decision extraction of one mail event. The extractor itself (its model task and the decision
// items it stores) comes with the decision feature; until then no mail asks for a decision and
// extraction succeeds without storing anything, so the steps around it keep their contract.
#include "app/service.h"

namespace tandrel {

AppResult<void> Service::extract_decision(const MailEvent& event) {
  (void)event;
  return {};
}

}  // namespace tandrel

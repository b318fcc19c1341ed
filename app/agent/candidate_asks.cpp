// Approval asks of pending candidates. They belong to the agent-ask feature; until it arrives no
// ask is made, and the candidates stay pending for the rule and memory screens.
#include "app/service.h"

namespace tandrel {

AppResult<uint64_t> Service::derive_candidate_asks() { return uint64_t{0}; }

}  // namespace tandrel

// The rule operations of the service: adding rules from the rule form or an import list, switching
// a rule on or off, and approving (optionally after an edit) or rejecting a proposed rule
// candidate. Each stores its change and writes its audit rows; nothing spans one transaction, so
// what was written before a failure stays. An approval first claims the candidate (its status
// checked and set in one hold of the store, so two approvals at once make one rule), and gives the
// claim back when its rule cannot be stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/service.h"
#include "app/views/rule_views.h"

namespace tandrel {

// The operations are members of Service (app/service.h); this header brings in the views they
// take and return.

}  // namespace tandrel

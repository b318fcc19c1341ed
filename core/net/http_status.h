// The standard reason phrases of HTTP status codes, for error texts and for the status lines of
// the test servers.
#pragma once

#include <string_view>

namespace tandrel {

// The registered reason phrase of the status ("Bad Gateway" for 502), or an empty text for a
// status that has none (unassigned, or outside 100..599).
std::string_view http_status_reason(long status);

}  // namespace tandrel

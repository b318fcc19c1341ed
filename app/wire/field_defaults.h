// The values that input forms take for a missing key.
#pragma once

#include <string>

namespace tandrel {

// The SMTP security of a mailbox form without one: "start_tls".
inline std::string default_smtp_security() { return "start_tls"; }

// The body cache policy of a mailbox or settings form without one: "store_full".
inline std::string default_body_cache_policy() { return "store_full"; }

}  // namespace tandrel

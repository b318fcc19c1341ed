// Record ids: a kind prefix, "_", and a random version-4 UUID as 32 lower-case hex digits.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// A new id such as "event_1f0c...". Ids are opaque everywhere else: nothing parses them back.
// Aborts the process when the system's random source fails (nothing sensible can go on).
std::string make_prefixed_id(std::string_view prefix);

// A random version-4 UUID as 32 lower-case hex digits, no hyphens.
std::string random_uuid_hex();

}  // namespace tandrel

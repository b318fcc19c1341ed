// Address texts as they arrive in headers: "Name <user@example.com>" or a bare address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The lower-cased domain of an address: of the text after the last "<" (the whole text when there
// is none) without trailing ">", the part after the first "@" up to a second "@" if any, trimmed
// and ASCII-lower-cased. None when there is no "@" or that part is blank.
std::optional<std::string> email_domain(std::string_view address);

}  // namespace tandrel

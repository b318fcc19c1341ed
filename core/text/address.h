// Address texts as they arrive in headers: "Name <user@example.com>" or a bare address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The lower-cased domain of an address: of the text after the last "<" (the whole text when there
// is none) without trailing ">", the part after the first "@" up to a second "@" if any, trimmed
// and ASCII-lower-cased. None when there is no "@" or that part is blank.
std::optional<std::string> email_domain(std::string_view address);

// The name to show for a From text: the display name of "Name <user@example.com>" (trimmed, one
// pair of enclosing double quotes removed with their backslash escapes), else the address between
// the angle brackets, else the whole text trimmed. The name of an address is never cut at its
// "@". Linear in the text.
std::string sender_display_name(std::string_view sender);

// The single addresses of an address-list header (To, Cc): split at commas outside double quotes
// and angle brackets, each entry trimmed, empty entries dropped. A semicolon does not separate.
std::vector<std::string> split_address_list(std::string_view text);

}  // namespace tandrel

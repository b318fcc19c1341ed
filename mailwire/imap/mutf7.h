// Mailbox names on the IMAP wire are in modified UTF-7 (RFC 3501 5.1.3): "&" opens a run of
// UTF-16 in a base64 with "," for "/", "-" closes it, and "&-" is a plain "&".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::imap {

// The UTF-8 form of a modified UTF-7 name; none when the name is not valid modified UTF-7.
std::optional<std::string> decode_modified_utf7(std::string_view name);

}  // namespace tandrel::imap

// Charset decoding of mail text into UTF-8 on ICU. Every string this layer hands out is valid
// UTF-8: bytes that do not decode become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The bytes decoded from the labelled charset into UTF-8. Labels are matched the way mail
// clients do: GB2312, GBK and their aliases are read as GB18030 (senders label GBK text as
// GB2312), Big5 as Big5-HKSCS, ASCII as UTF-8 (8-bit text in "ASCII" mail is UTF-8 in
// practice). Without a label, or with one ICU does not know, the bytes are taken as UTF-8 when
// they are valid UTF-8 and as GB18030 otherwise. Bad bytes give U+FFFD; never fails.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label);

// The ICU converter name a mail charset label is read with, after the mail-client mapping above;
// none for a label ICU does not know (or none given).
std::optional<std::string> canonical_charset(std::string_view label);

}  // namespace tandrel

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
// GB2312), Big5 as Big5-HKSCS, ASCII as no label (8-bit text in "ASCII" mail is something
// else in practice). Without a label, or with one ICU does not know, the charset is
// detect_charset's. Bad bytes give U+FFFD; never fails. Linear in the size of the bytes.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label);

// The same, taking the bytes over: text that is already valid UTF-8 is handed back without a
// copy, so that a large body costs no second buffer.
std::string decode_charset_owned(std::string bytes, std::optional<std::string_view> label);

// The ICU converter name undeclared bytes are read with: "UTF-8" when they are valid UTF-8;
// otherwise the charset their structure and ICU's detector (ucsdet) point to, among GB18030,
// Big5-HKSCS, Shift_JIS, EUC-JP, EUC-KR, windows-1252 and the other ISO-8859 / windows-125x
// charsets. Short texts, where a detector has too little to go on, are decided by how their
// 8-bit bytes sit: runs of double-byte characters that are common Chinese ideographs in
// GB2312/GBK (or in Big5) against accented letters standing inside Latin words. Where nothing
// decides, GB18030: the mail of this program's users is Chinese first. Looks at the first
// 64 KiB only.
std::string detect_charset(std::string_view bytes);

// The ICU converter name a mail charset label is read with, after the mail-client mapping above;
// none for a label ICU does not know (or none given).
std::optional<std::string> canonical_charset(std::string_view label);

// Whether the charset keeps state between characters (ISO-2022-JP and its kin): its encoded
// words are decoded one by one, each starting and ending in ASCII, rather than joined.
bool is_stateful_charset(std::string_view label);

}  // namespace tandrel

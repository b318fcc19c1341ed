// Decoding of raw header texts: RFC 2047 encoded words and RFC 2231 parameters, with charsets
// read through charset.h. Kept apart from GMime's own decoding because that loses the rest of a
// header when a multibyte character is split over two encoded words, and reads raw 8-bit headers
// as Latin-1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class MessageCharsets;

// How raw 8-bit header text that is not UTF-8 is read: given the bytes, their UTF-8. Empty: in
// the charset detect_charset finds for them.
using UndeclaredReader = std::function<std::string(std::string_view bytes)>;

// A raw header value (as it stands after the colon, possibly folded) unfolded and decoded:
// adjacent encoded words of one charset are joined before decoding (a character may be split
// across them), except in a stateful charset such as ISO-2022-JP, whose words each stand alone;
// white space between encoded words is dropped. Raw 8-bit text is read as UTF-8 when valid, else
// by `undeclared` (the message's own evidence of its charset, as mail readers use). The result is
// valid UTF-8, not trimmed. Linear in the size of the header, however many "=?" it holds.
std::string decode_header_text(std::string_view raw, const UndeclaredReader& undeclared = {});

// The named parameter (ASCII case-insensitive) of a raw structured header value such as
// `text/plain; charset="gb2312"; name*0*=utf-8''%E4%BC; name*1*=%9A.txt`, decoded: RFC 2231
// continuations and charsets, quoted strings, and RFC 2047 words inside plain values; raw 8-bit
// text as decode_header_text reads it. None when the parameter is absent.
std::optional<std::string> header_param(std::string_view raw_value, std::string_view name,
                                        const UndeclaredReader& undeclared = {});

// The first token of a structured header value ("attachment" of "attachment; filename=a"),
// unfolded and trimmed, as written.
std::string header_main_value(std::string_view raw_value);

// What a raw header value says of its message's charsets, added to `into`: the charsets of its
// encoded words and the text they hold; with `structured` (Content-Type, Content-Disposition)
// also its charset parameter and the charsets and texts of its RFC 2231 parameters; its raw
// 8-bit text as known text when it is UTF-8, else as undeclared bytes.
void gather_header_charsets(std::string_view raw, bool structured, MessageCharsets& into);

}  // namespace tandrel

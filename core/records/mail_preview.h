// The short preview of a mail body shown in lists and given to AI tasks, and the two text steps
// it is made with.
//
// The preview here is plain text only: whitespace collapsed and the text cut by characters. The
// mail transport replaces `body_preview` with the version that also skips style-sheet and
// template noise at the start of a body; its callers do not change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The longest preview in characters (Unicode scalar values) before "..." is appended.
inline constexpr size_t kPreviewChars = 240;

// Every run of Unicode white space becomes one blank; none is left at either end.
std::string collapse_whitespace(std::string_view text);

// The text unchanged when it holds at most 240 characters, else its first 240 characters
// followed by "...".
std::string truncate_preview(std::string_view text);

// The preview of a body text: the text with its whitespace collapsed and cut to 240 characters
// (plus "..."); when the text gives nothing, the fallback (the mail's subject) treated the same
// way; absent when both are blank. Never fails.
std::optional<std::string> body_preview(std::string_view text, std::string_view fallback);

}  // namespace tandrel

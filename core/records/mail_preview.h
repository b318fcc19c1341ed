// The short preview of a mail body shown in lists and given to AI tasks, and the text steps it is
// made with. The preview skips style-sheet and template noise at the start of a body.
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

// How many of ten style-sheet markers ("font-family:", "@media", "<style", "!important", ...)
// occur in the text, ASCII case-insensitively: 0 to 10. A text scoring below 3 is clean.
int css_noise_score(std::string_view text);

// The preview of a body text: the trimmed text, or when its first 160 characters are style-sheet
// noise, the text from its first CJK ideograph (else from the first letter followed by 160
// clean characters); whitespace collapsed and cut to 240 characters (plus "..."). When that gives
// nothing clean, the fallback (the mail's subject) collapsed and cut the same way, never tested
// for noise; absent when both give nothing. Never fails.
std::optional<std::string> body_preview(std::string_view text, std::string_view fallback);

}  // namespace tandrel

// Text helpers shared by the records and the AI tasks: Unicode white space and character
// counts, cutting and cleaning texts, the query separator class, the keyword splitter, address
// de-duplication and SHA-256 hex digests. Texts are UTF-8; a byte that does not start a valid
// UTF-8 sequence counts as one character of its own and is kept as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tandrel {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Whether the character is a letter or digit of any script: the Alphabetic property or a numeric
// general category.
bool is_alphanumeric(char32_t c);

// Whether the character is a CJK ideograph: of the unified block, its extension A or the
// compatibility ideographs.
bool is_cjk_ideograph(char32_t c);

// The character at byte offset `pos` (below the text's size), advancing `pos` past it. A byte
// that starts no valid UTF-8 sequence is one character of its own and reads as U+FFFD.
char32_t next_char(std::string_view text, size_t& pos);

// The text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// Whether the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// Whether the text is absent, empty or only Unicode white space.
bool is_absent_or_blank(const std::optional<std::string>& text);

// The number of characters (Unicode scalar values) of the text.
size_t char_count(std::string_view text);

// The text unchanged when it has at most `max_chars` characters, else its first `max_chars`
// characters followed by "...".
std::string truncate_chars(std::string_view text, size_t max_chars);

// The lines joined by "\n"; `when_empty` when there are none.
std::string join_lines(const std::vector<std::string>& lines, std::string_view when_empty = {});

// The text with every Unicode white-space character removed.
std::string strip_whitespace(std::string_view text);

// Whether the byte is an ASCII letter or digit.
bool is_ascii_alnum(char c);

// The character with an ASCII capital lowered; every other byte unchanged.
char ascii_lower(char c);

// The text with ASCII capitals lowered; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether the two texts are equal once ASCII capitals are lowered (other bytes compare as they
// are).
bool ascii_equals_ignoring_case(std::string_view a, std::string_view b);

// Whether the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// The text trimmed of Unicode white space, or none when nothing is left.
std::optional<std::string> trim_to_option(std::string_view text);

// None for an absent, empty or all-blank text; any other text unchanged.
std::optional<std::string> filter_non_blank(const std::optional<std::string>& text);

// The trimmed text, at most 72 characters: 71 and "…" when longer.
std::string truncate_with_ellipsis(std::string_view text);

// True when the ASCII-lower-cased text contains any ASCII-lower-cased keyword.
bool contains_any_keyword(std::string_view text, const std::vector<std::string>& keywords);

// Appends to `out` the run of ASCII letters and digits that starts `input`, lower-cased.
void lowercase_leading_alphanumerics(std::string& out, std::string_view input);

// The text lower-cased by full Unicode case mapping (locale-independent).
std::string unicode_lowercase(std::string_view text);

// Whether the character splits a search or memory query into terms: white space, and the ASCII,
// CJK and full-width punctuation of the query separator class.
bool is_query_separator(char32_t c);

// A copy of the text with every query separator replaced by one space.
std::string replace_separators_with_spaces(std::string_view text);

// One step of the keyword splitter: from byte offset `pos` (advanced past what was taken), the
// next piece between non-alphanumeric characters that has at least 3 characters, trimmed and
// with ASCII capitals lowered; none at the end of the text.
std::optional<std::string> next_keyword_token(std::string_view text, size_t& pos);

// The first `limit` keywords of the text, in text order, repeats kept.
std::vector<std::string> collect_subject_keywords(std::string_view text, size_t limit);

// The first 12 keywords of the text.
std::vector<std::string> subject_keywords(std::string_view text);

// `list` extended by each text trimmed of Unicode white space, skipping empty results and texts
// already in the list (exact comparison); first occurrences keep their order.
std::vector<std::string> collect_unique_trimmed(const std::vector<std::string>& texts,
                                                std::vector<std::string> list);

// Each text trimmed of Unicode white space, in order, empty results left out; repeats stay.
std::vector<std::string> collect_trimmed_nonempty(const std::vector<std::string>& texts);

// The present texts that are not blank, untrimmed, in order.
std::vector<std::string> collect_non_blank_texts(
    const std::vector<std::optional<std::string>>& texts);

// The entries that are not blank, untrimmed, in the set's iteration order.
std::vector<std::string> collect_non_blank_set_entries(std::unordered_set<std::string> entries);

// The addresses of the list, each trimmed, that are not empty, contain "@" and are not a repeat
// (compared with ASCII capitals lowered) of an earlier one; their letters stay as given.
std::vector<std::string> collect_unique_addresses(const std::vector<std::string>& addresses);

// The lower-case hex SHA-256 digest (64 characters) of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace tandrel

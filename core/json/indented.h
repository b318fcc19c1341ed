// The two-space indented layout of JSON text, for texts a person or a model reads (request
// messages, prompts, fixtures) rather than the stored compact form.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Re-lays compact JSON text (no whitespace outside strings, as the writers make it) in the
// indented layout: two spaces per level, each member and element on its own line, ": " after a
// key, empty arrays and objects as [] and {}. Member order and every string are kept byte for
// byte. `depth` is the level the text starts at: its nested lines are indented one level deeper
// and its closing bracket stands at `depth`. Expects well-formed JSON text; never fails.
std::string indent_json_text(std::string_view compact, int depth = 0);

}  // namespace tandrel

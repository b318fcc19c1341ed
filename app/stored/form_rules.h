// Small rules the forms of every feature share: a required text, a text that falls back to a
// default when blank, and the provider names that mean the local rule engine rather than a
// remote model. Kept apart from any one feature's records so that a feature checking a form of
// its own needs no other feature's header.
#pragma once

#include <string>
#include <string_view>

#include "app/error.h"

namespace tandrel::form_rules {

// The trimmed text, or Validation "{label}不能为空" when nothing is left.
AppResult<std::string> require_non_empty(std::string_view text, std::string_view label);

// The trimmed text, or the default unchanged when the trimmed text is empty.
std::string trim_or_default(std::string_view text, std::string_view fallback);

// Trimmed and ASCII-lower-cased, "local", "offline", "heuristic" or "local_heuristic".
bool is_local_ai_provider(std::string_view provider);

}  // namespace tandrel::form_rules

// Small text rules shared by the settings, the views and the forms: optional trimmed texts,
// trimmed lists and the masked form of a secret shown in views.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The text trimmed of Unicode white space, or none when nothing is left.
std::optional<std::string> trim_to_option(std::string_view text);

// Each entry trimmed, in order, without the entries that are empty after trimming.
std::vector<std::string> trim_string_list(const std::vector<std::string>& texts);

// The secret as views show it, counted in characters after trimming: empty gives "未配置"; more
// than 8 give the first 3, 24 asterisks and the last 4; otherwise as many asterisks as
// characters, at least 4. Never fails.
std::string mask_api_key(std::string_view secret);

}  // namespace tandrel

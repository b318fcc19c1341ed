// The masked form of a secret the settings view shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The secret as views show it, counted in characters after trimming: empty gives "未配置"; more
// than 8 give the first 3, 24 asterisks and the last 4; otherwise as many asterisks as
// characters, at least 4. Never fails.
std::string mask_api_key(std::string_view secret);

}  // namespace tandrel

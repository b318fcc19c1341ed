// Texts of the settings as the user reads them: the masked form of a secret, the name of a
// language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The secret as views show it, counted in characters after trimming: empty gives "未配置"; more
// than 8 give the first 3, 24 asterisks and the last 4; otherwise as many asterisks as
// characters, at least 4. Never fails.
std::string mask_api_key(std::string_view secret);

// A writing language by the name the settings screen gives it ("en" is "English", "zh-CN"
// "中文（简体）"); a code it does not offer comes back as it is. Never fails.
std::string language_label(std::string_view code);

}  // namespace tandrel

#pragma once

#include <string_view>

namespace tandrel::desktop {

// The version this build reports, as the user sees it.
inline constexpr std::string_view kAppVersion = "0.2.2-rc1";

}  // namespace tandrel::desktop

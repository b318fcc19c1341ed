// The commands the pages call, all in one table (desktop/shell/core/command_table.h). Each is a
// thin adapter: it reads its arguments, calls one service or shell operation and answers with the
// value's JSON text or the error's display text.
#pragma once

#include <string>
#include <string_view>

#include "app/error.h"
#include "desktop/shell/core/command_table.h"

namespace tandrel::desktop {

// The text of a service failure as the page receives it.
std::string map_err_to_string(const AppError& error);

// The answer of cmd_open_devtools in a build without developer tools.
inline constexpr std::string_view kDevtoolsDisabled = "devtools 未启用：仅调试构建提供开发者工具";

// Every command the shell answers.
CommandTable build_command_table();

}  // namespace tandrel::desktop

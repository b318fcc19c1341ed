// The secrets of one run: the web back end's tickets, the key of the desktop windows'
// page bridge, the ids of the mail frames' documents.
#pragma once

#include <string>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// 32 random bytes in lower-case hex; fails only when the system has no randomness.
ShellValue<std::string> random_token();

}  // namespace tandrel::desktop

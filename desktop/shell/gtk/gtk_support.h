// Small helpers that several parts of the desktop back end share: turning a UI-thread answer into
// a plain result and reading a GLib error's text.
#pragma once

#include <glib.h>

#include <string>
#include <variant>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// The failure of `done`, or success.
ShellResult to_result(ShellValue<std::monostate> done);

// The error's message ("unknown error" without one); frees the error, which may be null.
std::string gerror_text(GError* error);

}  // namespace tandrel::desktop

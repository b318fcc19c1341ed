/*
 * Moves errors out of UI and GLib calls: to_result() drops the empty value, and gerror_text()
 * copies the message before freeing its owner.
 */
#include "desktop/shell/gtk/gtk_support.h"

#include <utility>

namespace tandrel::desktop {

ShellResult to_result(ShellValue<std::monostate> done) {
  if (!done) return unexpected(std::move(done).error());
  return {};
}

std::string gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace tandrel::desktop

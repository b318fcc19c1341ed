/*
 * Guards GMime's set-up with a function-local once-flag.
 */
#include "mailwire/mime/gmime_global.h"

#include <gmime/gmime.h>

#include <mutex>

namespace tandrel {

void ensure_gmime_init() {
  static std::once_flag once;
  // Concurrent first callers block here until g_mime_init has returned.
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace tandrel

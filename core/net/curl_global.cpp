/*
 * Keeps the set-up result in a function-local static that call_once fills before any caller reads
 * it.
 */
#include "core/net/curl_global.h"

#include <mutex>

namespace tandrel {

CURLcode ensure_curl_global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

}  // namespace tandrel

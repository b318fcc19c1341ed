// libcurl's process-wide set-up. curl_global_init must run before the first handle is made and
// is not safe to race with itself, so every user of libcurl (the HTTP client, the SMTP
// transport) goes through this one once-flag. Also the deleter of libcurl's URL handles, which
// every URL parser over libcurl holds in a std::unique_ptr.
#pragma once

#include <curl/curl.h>

namespace tandrel {

// Runs curl_global_init(CURL_GLOBAL_DEFAULT) on the first call of the process and gives its
// result to every caller: CURLE_OK when libcurl is ready, else the code it failed with (the
// set-up is not tried again).
CURLcode ensure_curl_global_init();

// Frees a URL handle of curl_url().
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace tandrel

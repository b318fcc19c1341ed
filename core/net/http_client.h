// The one HTTP transport of the model clients: a blocking JSON POST on libcurl. Every call builds
// and frees its own handle, so nothing is shared between calls or threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/core_error.h"

namespace tandrel {

struct HttpResponse {
  long status = 0;
  // The reply body as UTF-8 (ill-formed bytes replaced by U+FFFD).
  std::string body;
};

struct HttpPostOptions {
  // Time allowed for the TCP and TLS connection, within the total time-out.
  std::chrono::milliseconds connect_timeout{10000};
  // A reply body larger than this fails the call rather than filling memory.
  size_t max_reply_bytes = 16u << 20;
  // A CA bundle to trust instead of the system store; empty = the system store, or the file
  // named by SSL_CERT_FILE when that is set.
  std::string ca_file;
};

// POSTs `body` as application/json to `url` with "Authorization: Bearer {bearer_key}" (no
// header when the key is empty) and returns the status and body of any HTTP answer, 4xx and 5xx
// included. Only http and https URLs are used; redirects are not followed (a 3xx is returned as
// it came, so the key never leaves the configured host); TLS certificates and host names are
// verified. `timeout` bounds the whole call and is raised to 1 s when shorter. Fails with
// CoreError::Adapter carrying the transport's error text when nothing usable came back
// (refused, reset, timed out, certificate refused, reply too large).
CoreResult<HttpResponse> post_json(std::string_view url, std::string_view bearer_key,
                                   std::string_view body, std::chrono::milliseconds timeout,
                                   const HttpPostOptions& options = {});

// Whether libcurl can be set up for a call; the curl error text otherwise.
CoreResult<void> check_http_client_available();

}  // namespace tandrel

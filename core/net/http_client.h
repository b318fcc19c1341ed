// The one HTTP transport of the model clients: a blocking JSON POST on libcurl. Every call builds
// and frees its own handle, so nothing is shared between calls or threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.h"

namespace tandrel {

struct HttpResponse {
  long status = 0;
  // The reply body as UTF-8 (ill-formed bytes replaced by U+FFFD).
  std::string body;
  // Set only with HttpPostOptions::keep_status_when_too_large: the body passed the cap and was
  // dropped (`body` is then empty).
  bool body_too_large = false;
};

struct HttpPostOptions {
  // Time allowed for the TCP and TLS connection, within the total time-out.
  std::chrono::milliseconds connect_timeout{10000};
  // A reply body larger than this fails the call rather than filling memory.
  size_t max_reply_bytes = 16u << 20;
  // Instead of failing, return the status with an empty body and body_too_large set, for callers
  // that report a refused request by its status whatever its body holds.
  bool keep_status_when_too_large = false;
  // A CA bundle to trust instead of the system store; empty = the system store, or the file
  // named by SSL_CERT_FILE when that is set.
  std::string ca_file;
};

// POSTs `body` as application/json to `url` with "Authorization: Bearer {bearer_key}" (no
// header when the key is empty) and returns the status and body of any HTTP answer, 4xx and 5xx
// included. Only http and https URLs are used; redirects are not followed (a 3xx is returned as
// it came, so the key never leaves the configured host); TLS certificates and host names are
// verified. `timeout` bounds the whole call and is raised to 1 s when shorter. A URL or key
// holding CR, LF or NUL is refused before anything is sent (CoreError::Validation "HTTP request
// URL holds CR, LF or NUL" or "API key holds CR, LF or NUL"), so no value can add a header line.
// Fails with CoreError::Adapter carrying the transport's error text when nothing usable came
// back (refused, reset, timed out, certificate refused, reply too large).
CoreResult<HttpResponse> post_json(std::string_view url, std::string_view bearer_key,
                                   std::string_view body, std::chrono::milliseconds timeout,
                                   const HttpPostOptions& options = {});

// One request of any method, for clients whose headers differ from the model clients' (the
// account platform: a product header, a bearer token on one call only, no user agent).
struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent in this order, and nothing else but what the transport itself needs (Host, and
  // Content-Length for a body); give Content-Type with a body.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as given with a POST; a POST without one sends an empty body.
  std::string body;
};

// Sends the request with the rules of post_json (http and https only, no redirects, TLS
// verified, `timeout` bounding the whole call and raised to 1 s when shorter, reply capped at
// options.max_reply_bytes) and returns the status and body of any HTTP answer. Refuses before
// sending, with CoreError::Validation, a URL ("HTTP request URL holds CR, LF or NUL"), header
// name or value ("HTTP header holds CR, LF or NUL") that could add a header line, and a method
// other than GET and POST ("unsupported HTTP method"). Transport failures are CoreError::Adapter
// with the transport's text.
CoreResult<HttpResponse> send_http(const HttpRequest& request, std::chrono::milliseconds timeout,
                                   const HttpPostOptions& options = {});

// Whether libcurl can be set up for a call; the curl error text otherwise.
CoreResult<void> check_http_client_available();

// True when the text holds CR, LF or NUL: as a header value it would end the line early (and
// start a header of the sender's choosing) or be cut short.
bool breaks_header_line(std::string_view value);

// Whether both URLs name the same scheme, host and port (the scheme's default port when none is
// given; hosts compared ignoring ASCII case), the test for sending one endpoint's key to the
// other. False when either URL does not parse.
bool same_http_origin(std::string_view a, std::string_view b);

}  // namespace tandrel

/*
 * Makes blocking HTTP calls through libcurl's easy interface and compares URLs by origin.
 * post_json and send_http first refuse text that would break a header line, then build their
 * header lines and hand over to perform, which does not repeat those checks, so a new caller of
 * perform has to make them itself. perform configures a fresh handle, lets write_body collect the
 * reply in a local Sink, and turns the outcome into a response or an Adapter error.
 * same_http_origin stands apart from that path: it only parses and sends nothing.
 */
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core/net/curl_global.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

struct Sink {
  std::string data;
  size_t cap = 0;
  bool overflow = false;
};

size_t write_body(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * nmemb;
  // Checked before the append, so data never grows past cap. With a cap of 10 and 8 bytes held, a
  // chunk of 2 is taken, while a chunk of 3 sets overflow and leaves the 8 bytes as they were.
  if (sink->data.size() + n > sink->cap) {
    sink->overflow = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->data.append(ptr, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's error buffer holds the detailed message but can stay empty; the general text for the
// code then stands in.
std::string transport_text(CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

// curl_url_get hands out a string that the caller must release with curl_free; the destructor does
// so on the failing returns as well.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// The URL parsed the way the transport reads it (a URL without a scheme is taken as http).
std::optional<Origin> origin_of(std::string_view url) {
  // A NUL would end the c_str() passed to the parser early, and only the front of the URL would be
  // compared.
  if (breaks_header_line(url)) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(trim_unicode_whitespace(url));
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    CurlText got;
    if (curl_url_get(u.get(), which, &got.text, flags) != CURLUE_OK || got.text == nullptr) {
      return false;
    }
    out = ascii_lowercase(got.text);
    return true;
  };
  Origin o;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none. An https URL for HOST
  // without a port gives (https, host, 443), equal to one that writes host:443, whatever their
  // paths are.
  if (!part(CURLUPART_SCHEME, 0, o.scheme) || !part(CURLUPART_HOST, 0, o.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

bool breaks_header_line(std::string_view value) {
  // The explicit length of 3 keeps the NUL in the search set; built from the bare literal, the
  // view would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool same_http_origin(std::string_view a, std::string_view b) {
  const auto left = origin_of(a);
  const auto right = origin_of(b);
  // Both sides must hold a value before they are dereferenced, so two URLs that fail to parse do
  // not count as the same origin, even when their texts are identical.
  return left && right && *left == *right;
}

CoreResult<void> check_http_client_available() {
  if (const CURLcode code = ensure_curl_global_init(); code != CURLE_OK) {
    return unexpected(CoreError::Adapter(curl_easy_strerror(code)));
  }
  // Making a handle is tested as well as the global set-up, since perform needs both; the probe is
  // freed on return and no request is sent.
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) return unexpected(CoreError::Adapter("failed to initialise the HTTP client"));
  return {};
}

namespace {

// One call on a fresh easy handle. `post` sends `body` (an empty one included); `user_agent`
// null sends none.
CoreResult<HttpResponse> perform(bool post, const std::string& url_text,
                                 const std::vector<std::string>& header_lines,
                                 std::string_view body, const char* user_agent,
                                 std::chrono::milliseconds timeout,
                                 const HttpPostOptions& options) {
  if (const CURLcode code = ensure_curl_global_init(); code != CURLE_OK) {
    return unexpected(CoreError::Adapter(curl_easy_strerror(code)));
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return unexpected(CoreError::Adapter("failed to initialise the HTTP client"));
  CURL* h = easy.get();

  // curl reads 0 as "no time-out", so a zero or tiny setting must still bound the call.
  const long total_ms = static_cast<long>(std::max<int64_t>(timeout.count(), 1000));
  // The connection limit stays between 1 ms and the total: a total of 5000 with the default 10000
  // gives 5000. The lower bound matters because curl reads 0 as its own default, not as no
  // waiting.
  const long connect_ms =
      static_cast<long>(std::clamp<int64_t>(options.connect_timeout.count(), 1, total_ms));

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& line : header_lines) {
    // curl_slist_append returns the head of the list, starting a new one from null. The release
    // comes first because reset would otherwise free the nodes that the returned head still links.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }

  Sink sink;
  sink.cap = options.max_reply_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its time-outs, which is needed when calls run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The option wins over the environment variable, and a variable set to an empty text counts as
  // unset.
  std::string ca_file = options.ca_file;
  if (ca_file.empty()) {
    if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') {
      ca_file = env;
    }
  }
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the caller's body must stay alive until
    // curl_easy_perform returns. The size is given separately because a string_view need not end
    // in NUL and may hold one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (user_agent != nullptr) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);

  const CURLcode code = curl_easy_perform(h);
  // Overflow is looked at before the curl code, because the abort in write_body comes back as a
  // plain write error that would hide the reason. The status line precedes the body, so the status
  // is normally known by now; a status of 0 falls through to the error below.
  if (sink.overflow && options.keep_status_when_too_large) {
    HttpResponse out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    out.body_too_large = true;
    if (out.status != 0) return out;
  }
  if (sink.overflow) {
    return unexpected(CoreError::Adapter("HTTP reply is larger than " +
                                         std::to_string(options.max_reply_bytes) + " bytes"));
  }
  // An HTTP error status does not end here, since CURLOPT_FAILONERROR is not set: a 404 is
  // returned as a response with status 404.
  if (code != CURLE_OK) return unexpected(CoreError::Adapter(transport_text(code, errbuf)));
  HttpResponse out;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  // The cap counted raw bytes. U+FFFD takes three bytes in UTF-8, so a repaired body can be longer
  // than max_reply_bytes.
  out.body = make_valid_utf8(sink.data);
  return out;
}

}  // namespace

CoreResult<HttpResponse> post_json(std::string_view url, std::string_view bearer_key,
                                   std::string_view body, std::chrono::milliseconds timeout,
                                   const HttpPostOptions& options) {
  if (breaks_header_line(url)) {
    return unexpected(CoreError::Validation("HTTP request URL holds CR, LF or NUL"));
  }
  if (breaks_header_line(bearer_key)) {
    return unexpected(CoreError::Validation("API key holds CR, LF or NUL"));
  }
  std::vector<std::string> headers = {"Content-Type: application/json", "Accept: application/json",
                                      // No "Expect: 100-continue" round trip before large bodies.
                                      "Expect:"};
  if (!bearer_key.empty()) headers.push_back("Authorization: Bearer " + std::string(bearer_key));
  return perform(true, std::string(url), headers, body, "tandrel", timeout, options);
}

CoreResult<HttpResponse> send_http(const HttpRequest& request, std::chrono::milliseconds timeout,
                                   const HttpPostOptions& options) {
  // The comparison is case-sensitive, so "get" is refused. After this check, anything that is not
  // "POST" is a GET, which the call to perform relies on.
  if (request.method != "GET" && request.method != "POST") {
    return unexpected(CoreError::Validation("unsupported HTTP method"));
  }
  if (breaks_header_line(request.url)) {
    return unexpected(CoreError::Validation("HTTP request URL holds CR, LF or NUL"));
  }
  std::vector<std::string> headers;
  for (const auto& [name, value] : request.headers) {
    if (breaks_header_line(name) || breaks_header_line(value)) {
      return unexpected(CoreError::Validation("HTTP header holds CR, LF or NUL"));
    }
    headers.push_back(name + ": " + value);
  }
  // A header name with nothing after its colon tells libcurl to leave out the header it would add
  // itself.
  headers.push_back("Expect:");
  return perform(request.method == "POST", request.url, headers, request.body, nullptr, timeout,
                 options);
}

}  // namespace tandrel

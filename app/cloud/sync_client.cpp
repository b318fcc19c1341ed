#include "app/cloud/sync_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/cloud/envelope.h"
#include "app/json_forms.h"
#include "core/net/curl_global.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kPullPath = "/v1/tandrel/sync/pull";
constexpr std::string_view kPushPath = "/v1/tandrel/sync/push";
constexpr std::string_view kDevicesPath = "/v1/tandrel/devices";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string data;
  size_t cap = 0;
  bool overflow = false;
};

size_t write_body(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * nmemb;
  if (sink->data.size() + n > sink->cap) {
    sink->overflow = true;
    return 0;
  }
  sink->data.append(ptr, n);
  return n;
}

// A header value with a control character (tab aside) would end or bend the header line.
bool unfit_header_value(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

std::string encoded(std::string_view text) {
  std::string out;
  if (percent_encode_unreserved(text, out, true)) return std::string(text);
  return out;
}

// The body text of a refused request, with the token it was sent with masked: a proxy or server
// that echoes the Authorization header must not put the token into a shown error text.
std::string masked_body(std::string body, std::string_view token) {
  if (token.empty()) return body;
  std::string out;
  size_t from = 0;
  for (size_t at = body.find(token); at != std::string::npos; at = body.find(token, from)) {
    out.append(body, from, at - from);
    out += "***";
    from = at + token.size();
  }
  out.append(body, from, std::string::npos);
  return out;
}

}  // namespace

std::string push_request_json(SyncKind kind, const std::vector<JsonValue>& items) {
  std::string out;
  JsonObjectWriter w(out);
  w.member_raw("kind", JsonValue(sync_kind_name(kind)).dump());
  std::string list = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += ',';
    list += items[i].dump();
  }
  list += ']';
  w.member_raw("items", list);
  w.finish();
  return out;
}

CloudSyncClient::CloudSyncClient(std::string base_url, std::string device_id,
                                 AccessTokenSource tokens, CloudSyncHttpOptions options)
    : base_url_(std::move(base_url)),
      device_id_(std::move(device_id)),
      tokens_(std::move(tokens)),
      options_(options) {}

Expected<std::string, CloudSyncError> CloudSyncClient::send(bool post,
                                                            const std::string& path_and_query,
                                                            std::string_view body) const {
  auto token =
      tokens_ ? tokens_()
              : Expected<std::string, std::string>(unexpected(std::string("no token storage")));
  if (!token) return unexpected(CloudSyncError::MissingToken(std::move(token).error()));

  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = std::string(base) + path_and_query;

  if (unfit_header_value(*token) || unfit_header_value(device_id_)) {
    return unexpected(CloudSyncError::Http("header value holds a control character"));
  }
  if (url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return unexpected(CloudSyncError::Http("URL holds CR, LF or NUL"));
  }
  if (const CURLcode code = ensure_curl_global_init(); code != CURLE_OK) {
    return unexpected(CloudSyncError::Http(curl_easy_strerror(code)));
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return unexpected(CloudSyncError::Http("failed to initialise the HTTP client"));
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  add_header("Authorization: Bearer " + *token);
  add_header("X-Tandrel-Device-Id: " + device_id_);
  add_header("Accept: application/json");
  if (post) {
    add_header("Content-Type: application/json");
    add_header("Expect:");
  }

  Sink sink;
  sink.cap = options_.max_reply_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const long total_ms = static_cast<long>(std::max<int64_t>(options_.timeout.count(), 1));

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The bearer token never follows a redirect to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tandrel");

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status <= 299;
  if (status != 0 && !success) {
    // A refused request's body is only shown; one that could not be read whole is shown empty.
    std::string text =
        code == CURLE_OK && !sink.overflow ? make_valid_utf8(sink.data) : std::string();
    return unexpected(CloudSyncError::Server(static_cast<uint16_t>(std::clamp(status, 0L, 65535L)),
                                             masked_body(std::move(text), *token)));
  }
  if (sink.overflow) {
    return unexpected(CloudSyncError::Http(
        fmt::format("reply is larger than {} bytes", options_.max_reply_bytes)));
  }
  if (code != CURLE_OK) {
    return unexpected(
        CloudSyncError::Http(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code)));
  }
  return make_valid_utf8(sink.data);
}

Expected<PullResponse, CloudSyncError> CloudSyncClient::pull_page(SyncKind kind, int64_t since,
                                                                  uint32_t limit) const {
  const std::string query = fmt::format("{}?kind={}&since={}&limit={}", kPullPath,
                                        encoded(sync_kind_name(kind)), since, limit);
  auto body = send(false, query, {});
  if (!body) return unexpected(std::move(body).error());
  return decode_envelope_payload<PullResponse>(*body);
}

Expected<PushResponse, CloudSyncError> CloudSyncClient::push_batch(
    SyncKind kind, const std::vector<JsonValue>& items) const {
  auto body = send(true, std::string(kPushPath), push_request_json(kind, items));
  if (!body) return unexpected(std::move(body).error());
  return decode_envelope_payload<PushResponse>(*body);
}

Expected<RegisterDeviceResponse, CloudSyncError> CloudSyncClient::register_device(
    std::string_view name, std::string_view platform, std::string_view app_version) const {
  RegisterDeviceRequest request{device_id_, std::string(name), std::string(platform),
                                std::string(app_version)};
  auto text = request.to_json();
  if (!text) return unexpected(CloudSyncError::Decode(text.error().to_string()));
  auto body = send(true, std::string(kDevicesPath), *text);
  if (!body) return unexpected(std::move(body).error());
  return decode_envelope_payload<RegisterDeviceResponse>(*body);
}

Expected<uint32_t, SyncError> CloudSyncClient::push(SyncKind kind,
                                                    const std::vector<JsonValue>& items) {
  auto reply = push_batch(kind, items);
  if (!reply) return unexpected(SyncError::Transport(reply.error().to_string()));
  return reply->accepted;
}

Expected<PullPage, SyncError> CloudSyncClient::pull(SyncKind kind, int64_t since, uint32_t limit) {
  auto reply = pull_page(kind, since, limit);
  if (!reply) return unexpected(SyncError::Transport(reply.error().to_string()));
  return PullPage{std::move(reply->items), reply->next_cursor};
}

}  // namespace tandrel

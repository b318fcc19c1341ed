/*
 * Turns a call of the sync client into one HTTP exchange. The typed methods build a path or a JSON
 * body, send() adds the token and device id, runs the request and sorts failures into
 * CloudSyncError, and the 2xx body then goes through decode_envelope_payload. push and pull wrap
 * push_batch and pull_page for the engine, keeping just the error's text. The methods share only
 * the members set at construction, so calls need no particular order.
 */
#include "app/cloud/sync_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/cloud/envelope.h"
#include "app/wire/json_forms.h"
#include "core/net/http_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// These paths begin with "/" because send() strips trailing slashes from the base URL and joins
// the two without a separator.
constexpr std::string_view kPullPath = "/v1/tandrel/sync/pull";
constexpr std::string_view kPushPath = "/v1/tandrel/sync/push";
constexpr std::string_view kDevicesPath = "/v1/tandrel/devices";

// A header value with a control character (tab aside) would end or bend the header line.
bool unfit_header_value(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20;
    // the cast keeps non-ASCII text from being refused.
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
  // An empty token matches at every position and moves `from` forward by nothing, so the loop
  // below would not end.
  if (token.empty()) return body;
  std::string out;
  size_t from = 0;
  for (size_t at = body.find(token); at != std::string::npos; at = body.find(token, from)) {
    out.append(body, from, at - from);
    out += "***";
    from = at + token.size();
  }
  // Copies what follows the last match, or the whole body when there was none: with token "abc",
  // "x abc y" becomes "x " + "***" + " y".
  out.append(body, from, std::string::npos);
  return out;
}

}  // namespace

// Written by hand to keep "kind" ahead of "items", since a JsonValue object would order its keys
// by byte. member_raw takes finished JSON text, hence the dump() that quotes the kind. No items
// gives an empty array.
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
  // An empty token source counts as a missing token, so a client built without one fails here,
  // before any request is formed.
  auto token =
      tokens_ ? tokens_()
              : Expected<std::string, std::string>(unexpected(std::string("no token storage")));
  if (!token) return unexpected(CloudSyncError::MissingToken(std::move(token).error()));

  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  HttpRequest request;
  request.method = post ? "POST" : "GET";
  request.url = std::string(base) + path_and_query;

  // The transport refuses only what would break the header line; the service's contract refuses
  // every control character but tab, before anything is sent.
  if (unfit_header_value(*token) || unfit_header_value(device_id_)) {
    return unexpected(CloudSyncError::Http("header value holds a control character"));
  }
  // The URL becomes part of the request line, so a line break from the configured base URL must
  // not get through.
  if (breaks_header_line(request.url)) {
    return unexpected(CloudSyncError::Http("URL holds CR, LF or NUL"));
  }
  request.headers = {{"Authorization", "Bearer " + *token},
                     {"X-Tandrel-Device-Id", device_id_},
                     {"Accept", "application/json"}};
  if (post) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::string(body);
  }
  // The same limit covers connecting and the whole request, so a slow connection leaves less time
  // for the reply. Keeping the status of an oversized reply lets a refusal with a huge body still
  // be reported as Server below; only an oversized 2xx reply becomes an Http error.
  HttpPostOptions http;
  http.max_reply_bytes = options_.max_reply_bytes;
  http.connect_timeout = options_.timeout;
  http.keep_status_when_too_large = true;
  auto reply = send_http(request, options_.timeout, http);
  if (!reply) return unexpected(CloudSyncError::Http(reply.error().detail()));
  if (reply->body_too_large && reply->status >= 200 && reply->status <= 299) {
    return unexpected(CloudSyncError::Http("HTTP reply is larger than " +
                                           std::to_string(options_.max_reply_bytes) + " bytes"));
  }
  // The clamp comes before the narrowing to 16 bits: a status of 65736 would otherwise wrap to 200
  // and read like a success.
  if (reply->status < 200 || reply->status > 299) {
    // A refused request's body is only shown, never read as JSON.
    return unexpected(
        CloudSyncError::Server(static_cast<uint16_t>(std::clamp(reply->status, 0L, 65535L)),
                               masked_body(std::move(reply->body), *token)));
  }
  return std::move(reply->body);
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
  // Filled by position, so the four values must stay in the order of RegisterDeviceRequest's
  // members.
  RegisterDeviceRequest request{device_id_, std::string(name), std::string(platform),
                                std::string(app_version)};
  auto text = request.to_json();
  // A request that cannot be written as JSON is reported as Decode, and nothing is sent.
  if (!text) return unexpected(CloudSyncError::Decode(text.error().to_string()));
  auto body = send(true, std::string(kDevicesPath), *text);
  if (!body) return unexpected(std::move(body).error());
  return decode_envelope_payload<RegisterDeviceResponse>(*body);
}

Expected<uint32_t, SyncError> CloudSyncClient::push(SyncKind kind,
                                                    const std::vector<JsonValue>& items) {
  auto reply = push_batch(kind, items);
  // Missing token, HTTP failure, refusal and undecodable reply all become Transport here; the
  // engine can tell them apart only by their text.
  if (!reply) return unexpected(SyncError::Transport(reply.error().to_string()));
  return reply->accepted;
}

Expected<PullPage, SyncError> CloudSyncClient::pull(SyncKind kind, int64_t since, uint32_t limit) {
  auto reply = pull_page(kind, since, limit);
  if (!reply) return unexpected(SyncError::Transport(reply.error().to_string()));
  return PullPage{std::move(reply->items), reply->next_cursor};
}

}  // namespace tandrel

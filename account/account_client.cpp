#include "account/account_client.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/net/http_client.h"
#include "core/net/http_status.h"

namespace ostivane::account {
namespace {

using tandrel::JsonValue;
using tandrel::unexpected;

// The device-code grant's answers of status 400: {"error": "..."}.
constexpr std::string_view kPending = "authorization_pending";
constexpr std::string_view kSlowDown = "slow_down";
constexpr std::string_view kExpired = "expired_token";
constexpr std::string_view kInvalidGrant = "invalid_grant";

constexpr uint64_t kSlowDownStepSecs = 5;
// A pause of 0 s would poll the platform in a tight loop.
constexpr uint64_t kMinPollIntervalSecs = 1;
// Seconds that still fit the steady clock's nanoseconds (about 292 years); longer pauses and
// deadlines saturate here, so no conversion on the way can overflow.
constexpr uint64_t kMaxSecs =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1'000'000'000);

std::chrono::milliseconds secs_to_ms(uint64_t secs) {
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(secs, kMaxSecs)) * 1000);
}

AccountError body_decode_error(const tandrel::JsonReadError& e) {
  return AccountError::Http("error decoding response body: " + e.to_string());
}

// The body parsed, when it is a JSON object.
std::optional<JsonValue> json_object(std::string_view body) {
  auto parsed = tandrel::parse_json_value(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The member when it holds a string; null otherwise.
const std::string* string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

}  // namespace

std::string_view http_reason_phrase(long status) {
  const std::string_view reason = tandrel::http_status_reason(status);
  return reason.empty() ? std::string_view("<unknown status code>") : reason;
}

AccountClient::AccountClient(std::string base_url, std::string product, std::string client_id,
                             std::shared_ptr<SecretStore> secrets, AccountClientOptions options)
    : base_url_(std::move(base_url)),
      product_(std::move(product)),
      client_id_(std::move(client_id)),
      tokens_(std::move(secrets)),
      options_(std::move(options)) {}

AccountResult<AccountClient::Reply> AccountClient::send(std::string_view method,
                                                        std::string_view path, bool product_header,
                                                        const std::string* bearer,
                                                        std::string_view body) const {
  tandrel::HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  if (bearer != nullptr) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  if (product_header) request.headers.emplace_back("X-Ostivane-Product", product_);
  if (method == "POST") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::string(body);
  }
  tandrel::HttpPostOptions http;
  http.max_reply_bytes = options_.max_reply_bytes;
  http.ca_file = options_.ca_file;
  http.connect_timeout = options_.request_timeout;
  auto reply = tandrel::send_http(request, options_.request_timeout, http);
  if (!reply) return unexpected(AccountError::Http(reply.error().detail()));
  return Reply{reply->status, std::move(reply->body)};
}

AccountResult<void> AccountClient::store(const TokenPair& pair) const {
  std::optional<std::string_view> refresh;
  if (pair.refresh_token) refresh = *pair.refresh_token;
  return tokens_.save_pair(pair.access_token, refresh);
}

AccountResult<DeviceCodeStart> AccountClient::start_device_code(
    const std::vector<std::string>& scopes) const {
  JsonValue list = JsonValue::array();
  for (const auto& s : scopes) list.push(s);
  JsonValue body = JsonValue::object();
  body.set("clientId", client_id_);
  body.set("scopes", std::move(list));
  auto reply = send("POST", "/v1/auth/device/code", true, nullptr, body.dump());
  if (!reply) return unexpected(std::move(reply).error());
  auto envelope = read_device_code_envelope(reply->body);
  if (!envelope) return unexpected(body_decode_error(envelope.error()));
  return into_result(std::move(*envelope));
}

AccountResult<TokenPair> AccountClient::poll_once(std::string_view device_code) const {
  JsonValue body = JsonValue::object();
  body.set("clientId", client_id_);
  body.set("deviceCode", device_code);
  auto reply = send("POST", "/v1/auth/device/token", true, nullptr, body.dump());
  if (!reply) return unexpected(std::move(reply).error());
  if (reply->status == 400) {
    if (auto object = json_object(reply->body)) {
      if (const std::string* error = string_member(*object, "error")) {
        if (*error == kPending) return unexpected(AccountError::AuthorizationPending());
        if (*error == kSlowDown) return unexpected(AccountError::SlowDown());
        if (*error == kExpired) return unexpected(AccountError::DeviceCodeExpired());
      }
    }
  }
  auto envelope = read_token_pair_envelope(reply->body);
  if (!envelope)
    return unexpected(AccountError::Server(-1, "decode: " + envelope.error().to_string()));
  return into_result(std::move(*envelope));
}

AccountResult<TokenPair> AccountClient::poll_device_token(std::string_view device_code,
                                                          uint64_t interval_secs,
                                                          uint64_t deadline_secs,
                                                          const WaitCancel* cancel) const {
  WaitClock& clock = options_.clock != nullptr ? *options_.clock : steady_wait_clock();
  const std::stop_token stop = cancel != nullptr ? cancel->token() : std::stop_token();
  const auto cancelled = [&] { return unexpected(AccountError::Cancelled(cancel->reason())); };
  const WaitClock::TimePoint start = clock.now();
  const std::chrono::milliseconds deadline = secs_to_ms(deadline_secs);
  uint64_t interval = std::max(interval_secs, kMinPollIntervalSecs);
  for (;;) {
    if (!clock.sleep_for(secs_to_ms(interval), stop)) return cancelled();
    auto pair = poll_once(device_code);
    // A pair that arrives after the cancel is still the user's sign-in: keep it.
    if (pair) {
      if (auto stored = store(*pair); !stored) return unexpected(std::move(stored).error());
      return pair;
    }
    switch (pair.error().kind()) {
      case AccountError::Kind::AuthorizationPending:
        break;
      case AccountError::Kind::SlowDown:
        interval = std::min(interval, kMaxSecs - kSlowDownStepSecs) + kSlowDownStepSecs;
        break;
      default:
        return pair;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    if (elapsed > deadline) return unexpected(AccountError::DeviceCodeExpired());
  }
}

AccountResult<TokenPair> AccountClient::refresh() const {
  auto refresh_token = tokens_.load_refresh_token();
  if (!refresh_token) return unexpected(std::move(refresh_token).error());
  JsonValue body = JsonValue::object();
  body.set("refreshToken", *refresh_token);
  auto reply = send("POST", "/v1/auth/token/refresh", false, nullptr, body.dump());
  if (!reply) return unexpected(std::move(reply).error());
  auto envelope = read_token_pair_envelope(reply->body);
  if (!envelope) return unexpected(body_decode_error(envelope.error()));
  auto pair = into_result(std::move(*envelope));
  if (!pair) return pair;
  if (auto stored = store(*pair); !stored) return unexpected(std::move(stored).error());
  return pair;
}

AccountResult<MeResponse> AccountClient::me() const {
  auto access_token = tokens_.load_access_token();
  if (!access_token) return unexpected(std::move(access_token).error());
  auto reply = send("GET", "/v1/me", true, &*access_token, {});
  if (!reply) return unexpected(std::move(reply).error());
  auto envelope = read_me_envelope(reply->body);
  if (!envelope) return unexpected(body_decode_error(envelope.error()));
  return into_result(std::move(*envelope));
}

AccountResult<TokenPair> AccountClient::exchange_authorization_code(
    std::string_view code, std::string_view code_verifier, std::string_view redirect_uri) const {
  JsonValue body = JsonValue::object();
  body.set("client_id", client_id_);
  body.set("code", code);
  body.set("code_verifier", code_verifier);
  body.set("grant_type", "authorization_code");
  body.set("redirect_uri", redirect_uri);
  auto reply = send("POST", "/v1/auth/token/exchange", true, nullptr, body.dump());
  if (!reply) return unexpected(std::move(reply).error());
  if (reply->status < 200 || reply->status > 299) {
    if (auto object = json_object(reply->body)) {
      const std::string* error = string_member(*object, "error");
      if (error != nullptr && *error == kInvalidGrant) {
        const std::string* message = string_member(*object, "message");
        return unexpected(
            AccountError::Server(-1, message != nullptr ? *message : std::string(kInvalidGrant)));
      }
    }
    return unexpected(AccountError::Server(static_cast<int32_t>(reply->status),
                                           "token exchange http " + std::to_string(reply->status) +
                                               " " +
                                               std::string(http_reason_phrase(reply->status))));
  }
  auto envelope = read_token_exchange_envelope(reply->body);
  if (!envelope) {
    return unexpected(
        AccountError::Server(-1, "decode token exchange: " + envelope.error().to_string()));
  }
  if (!envelope->data) {
    return unexpected(AccountError::Server(envelope->code, envelope->msg.value_or("")));
  }
  TokenExchangeData& data = *envelope->data;
  TokenPair pair;
  pair.access_token = std::move(data.access_token);
  pair.expires_in = data.expires_in;
  if (!data.refresh_token.empty()) pair.refresh_token = std::move(data.refresh_token);
  pair.refresh_expires_in = data.refresh_expires_in;
  if (auto stored = store(pair); !stored) return unexpected(std::move(stored).error());
  return pair;
}

}  // namespace ostivane::account

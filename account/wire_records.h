// The records of the account platform's replies (camelCase keys) and their readers. A reader
// takes the whole reply body: one JSON value (object form, or array form by key order), only
// white space after it; unknown keys are skipped, a repeated key fails. Failures carry the JSON
// reader's text with its position ("missing field `accessToken` at line 1 column 20").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_error.h"
#include "core/json/json_error.h"
#include "core/json/record.h"

namespace ostivane::account {

// The start of a device authorization grant; every key required.
struct DeviceCodeStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  uint64_t expires_in = 0;  // seconds
  uint64_t interval = 0;    // seconds
  bool operator==(const DeviceCodeStart&) const = default;
};

// The tokens of the device-code grant and of the refresh.
struct TokenPair {
  std::string access_token;
  uint64_t expires_in = 0;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> refresh_expires_in;
  bool operator==(const TokenPair&) const = default;
};

// The tokens of the PKCE code exchange; all four required.
struct TokenExchangeData {
  std::string access_token;
  uint64_t expires_in = 0;
  std::string refresh_token;
  uint64_t refresh_expires_in = 0;
  bool operator==(const TokenExchangeData&) const = default;
};

// The signed-in user's profile; the last three default to empty text.
struct MeResponse {
  std::string id;
  std::string nickname;
  std::string avatar_url;
  std::string role;
  std::string admin_level;
  bool operator==(const MeResponse&) const = default;
};

// The platform's reply wrapper: code 0 for success; msg defaults to empty text (null refused);
// data absent or null gives none.
template <class T>
struct Envelope {
  int32_t code = 0;
  std::string msg;
  std::optional<T> data;
  bool operator==(const Envelope&) const = default;
};

// The wrapper of the code exchange's reply: msg and data may be absent or null, and left off
// the end of the array form.
struct TokenExchangeEnvelope {
  int32_t code = 0;
  std::optional<std::string> msg;
  std::optional<TokenExchangeData> data;
  bool operator==(const TokenExchangeEnvelope&) const = default;
};

tandrel::JsonResult<Envelope<DeviceCodeStart>> read_device_code_envelope(std::string_view body);
tandrel::JsonResult<Envelope<TokenPair>> read_token_pair_envelope(std::string_view body);
tandrel::JsonResult<Envelope<MeResponse>> read_me_envelope(std::string_view body);
tandrel::JsonResult<TokenExchangeEnvelope> read_token_exchange_envelope(std::string_view body);

// The payload of a success envelope. A non-zero code gives Server with the envelope's code and
// message (a payload beside it is discarded); code 0 without data gives Server -1 "missing
// data".
template <class T>
AccountResult<T> into_result(Envelope<T> envelope) {
  if (envelope.code != 0) {
    return tandrel::unexpected(AccountError::Server(envelope.code, std::move(envelope.msg)));
  }
  if (!envelope.data) return tandrel::unexpected(AccountError::Server(-1, "missing data"));
  return std::move(*envelope.data);
}

}  // namespace ostivane::account

namespace tandrel {

template <>
struct Fields<ostivane::account::DeviceCodeStart> {
  static constexpr std::string_view name = "DeviceCodeStart";
  template <class R = ostivane::account::DeviceCodeStart>
  static inline const auto list = std::tuple{
      required("deviceCode", &R::device_code),
      required("userCode", &R::user_code),
      required("verificationUri", &R::verification_uri),
      required("verificationUriComplete", &R::verification_uri_complete),
      required("expiresIn", &R::expires_in),
      required("interval", &R::interval),
  };
};
TANDREL_JSON_EXTERN_CODEC(ostivane::account::DeviceCodeStart);

template <>
struct Fields<ostivane::account::TokenPair> {
  static constexpr std::string_view name = "TokenPair";
  template <class R = ostivane::account::TokenPair>
  static inline const auto list = std::tuple{
      required("accessToken", &R::access_token),
      required("expiresIn", &R::expires_in),
      optional("refreshToken", &R::refresh_token),
      optional("refreshExpiresIn", &R::refresh_expires_in),
  };
};
TANDREL_JSON_EXTERN_CODEC(ostivane::account::TokenPair);

template <>
struct Fields<ostivane::account::TokenExchangeData> {
  static constexpr std::string_view name = "TokenExchangeData";
  template <class R = ostivane::account::TokenExchangeData>
  static inline const auto list = std::tuple{
      required("accessToken", &R::access_token),
      required("expiresIn", &R::expires_in),
      required("refreshToken", &R::refresh_token),
      required("refreshExpiresIn", &R::refresh_expires_in),
  };
};
TANDREL_JSON_EXTERN_CODEC(ostivane::account::TokenExchangeData);

template <>
struct Fields<ostivane::account::MeResponse> {
  static constexpr std::string_view name = "MeResponse";
  template <class R = ostivane::account::MeResponse>
  static inline const auto list = std::tuple{
      required("id", &R::id),
      required("nickname", &R::nickname),
      defaulted("avatarUrl", &R::avatar_url, ""),
      defaulted("role", &R::role, ""),
      defaulted("adminLevel", &R::admin_level, ""),
  };
};
TANDREL_JSON_EXTERN_CODEC(ostivane::account::MeResponse);

template <class T>
struct Fields<ostivane::account::Envelope<T>> {
  static constexpr std::string_view name = "Envelope";
  template <class R = ostivane::account::Envelope<T>>
  static inline const auto list = std::tuple{
      required("code", &R::code),
      defaulted("msg", &R::msg, ""),
      optional("data", &R::data),
  };
};
TANDREL_JSON_EXTERN_CODEC(ostivane::account::Envelope<ostivane::account::DeviceCodeStart>);
TANDREL_JSON_EXTERN_CODEC(ostivane::account::Envelope<ostivane::account::TokenPair>);
TANDREL_JSON_EXTERN_CODEC(ostivane::account::Envelope<ostivane::account::MeResponse>);

template <>
struct Fields<ostivane::account::TokenExchangeEnvelope> {
  static constexpr std::string_view name = "TokenExchangeEnvelope";
  template <class R = ostivane::account::TokenExchangeEnvelope>
  static inline const auto list = std::tuple{
      required("code", &R::code),
      defaulted("msg", &R::msg, std::nullopt),
      defaulted("data", &R::data, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ostivane::account::TokenExchangeEnvelope);

}  // namespace tandrel

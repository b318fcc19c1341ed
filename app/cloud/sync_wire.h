// The payloads of the cloud sync service's replies (a pulled page, a push result, a registered
// device) and the body of the device registration. Read strictly: every field but a push
// result's `errors` is required, a repeated key fails in text, unknown keys are skipped, and a
// positional array may stand for the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/json_forms.h"
#include "core/records/json_entry.h"

namespace tandrel {

// Generates the reader of an envelope's `data` member inside a payload's struct: at the member's
// value, the literal null is none, anything else is read as the payload.
#define TANDREL_JSON_OPTION_READER(T)                                                           \
  static ::tandrel::JsonResult<std::optional<T>> deserialize_option(::tandrel::TextReader& r) { \
    return ::tandrel::read_json_at<std::optional<T>>(r);                                        \
  }

// One page of pulled records.
struct PullResponse {
  // The kind as the server names it; not compared with the kind asked for.
  std::string kind;
  // The records, each in its kind's own form, held as parsed and decoded per kind later.
  std::vector<JsonValue> items;
  // The server's cursor after this page; null is refused.
  int64_t next_cursor = 0;

  bool operator==(const PullResponse&) const = default;
  TANDREL_JSON_ENTRY_POINTS(PullResponse)
  TANDREL_JSON_STREAM_READER(PullResponse)
  TANDREL_JSON_OPTION_READER(PullResponse)
};

template <>
struct Fields<PullResponse> {
  static constexpr std::string_view name = "PullResponse";
  template <class T = PullResponse>
  static inline const auto list = std::tuple{
      required("kind", &T::kind),
      required("items", &T::items),
      required("next_cursor", &T::next_cursor),
  };
};
TANDREL_JSON_EXTERN_CODEC(PullResponse);

// The result of one pushed batch.
struct PushResponse {
  uint32_t accepted = 0;
  // Empty when the member is absent; a null member is refused.
  std::vector<std::string> errors;

  bool operator==(const PushResponse&) const = default;
  TANDREL_JSON_ENTRY_POINTS(PushResponse)
  TANDREL_JSON_STREAM_READER(PushResponse)
  TANDREL_JSON_OPTION_READER(PushResponse)
};

template <>
struct Fields<PushResponse> {
  static constexpr std::string_view name = "PushResponse";
  template <class T = PushResponse>
  static inline const auto list = std::tuple{
      required("accepted", &T::accepted),
      defaulted("errors", &T::errors, std::vector<std::string>{}),
  };
};
TANDREL_JSON_EXTERN_CODEC(PushResponse);

// The device as the service registered it.
struct RegisterDeviceResponse {
  std::string user_id;
  std::string device_id;
  std::string name;
  std::string platform;
  std::string app_version;

  bool operator==(const RegisterDeviceResponse&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RegisterDeviceResponse)
  TANDREL_JSON_STREAM_READER(RegisterDeviceResponse)
  TANDREL_JSON_OPTION_READER(RegisterDeviceResponse)
};

template <>
struct Fields<RegisterDeviceResponse> {
  static constexpr std::string_view name = "RegisterDeviceResponse";
  template <class T = RegisterDeviceResponse>
  static inline const auto list = std::tuple{
      required("user_id", &T::user_id),
      required("device_id", &T::device_id),
      required("name", &T::name),
      required("platform", &T::platform),
      required("app_version", &T::app_version),
  };
};
TANDREL_JSON_EXTERN_CODEC(RegisterDeviceResponse);

// The body of the device registration; to_json() gives its compact text (it cannot fail).
struct RegisterDeviceRequest {
  // The id the sync client also sends in its device-id header.
  std::string device_id;
  std::string name;
  std::string platform;
  std::string app_version;

  bool operator==(const RegisterDeviceRequest&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RegisterDeviceRequest)
};

template <>
struct Fields<RegisterDeviceRequest> {
  static constexpr std::string_view name = "RegisterDeviceRequest";
  template <class T = RegisterDeviceRequest>
  static inline const auto list = std::tuple{
      required("device_id", &T::device_id),
      required("name", &T::name),
      required("platform", &T::platform),
      required("app_version", &T::app_version),
  };
};
TANDREL_JSON_EXTERN_CODEC(RegisterDeviceRequest);

}  // namespace tandrel

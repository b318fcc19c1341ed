// The records the cloud commands answer the front end with: the configuration status, the starts
// of the two sign-ins, the signed-in profile, the registered device and the report of a sync run.
// Written with camelCase keys in the order given here, absent optionals as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/sync_kind.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"

namespace tandrel {

// Whether cloud sign-in is configured, and with what. The three texts are empty when it is not.
struct CloudStatusDto {
  bool feature_compiled = true;
  bool enabled = false;
  std::string base_url;
  std::string account_url;
  std::string device_id;

  bool operator==(const CloudStatusDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudStatusDto)
};

template <>
struct Fields<CloudStatusDto> {
  static constexpr std::string_view name = "CloudStatusDto";
  template <class T = CloudStatusDto>
  static inline const auto list = std::tuple{
      required("featureCompiled", &T::feature_compiled),
      required("enabled", &T::enabled),
      required("baseUrl", &T::base_url),
      required("accountUrl", &T::account_url),
      required("deviceId", &T::device_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudStatusDto);

// The start of a device-code sign-in, for the user to type or open.
struct CloudDeviceCodeDto {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  uint64_t interval_secs = 0;
  uint64_t expires_in_secs = 0;

  bool operator==(const CloudDeviceCodeDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudDeviceCodeDto)
};

template <>
struct Fields<CloudDeviceCodeDto> {
  static constexpr std::string_view name = "CloudDeviceCodeDto";
  template <class T = CloudDeviceCodeDto>
  static inline const auto list = std::tuple{
      required("deviceCode", &T::device_code),
      required("userCode", &T::user_code),
      required("verificationUri", &T::verification_uri),
      required("verificationUriComplete", &T::verification_uri_complete),
      required("intervalSecs", &T::interval_secs),
      required("expiresInSecs", &T::expires_in_secs),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudDeviceCodeDto);

// The start of a browser sign-in: the session to wait on, the page to open, the loopback address.
struct CloudPkceStartDto {
  std::string session_id;
  std::string authorize_url;
  std::string redirect_uri;

  bool operator==(const CloudPkceStartDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudPkceStartDto)
};

template <>
struct Fields<CloudPkceStartDto> {
  static constexpr std::string_view name = "CloudPkceStartDto";
  template <class T = CloudPkceStartDto>
  static inline const auto list = std::tuple{
      required("sessionId", &T::session_id),
      required("authorizeUrl", &T::authorize_url),
      required("redirectUri", &T::redirect_uri),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudPkceStartDto);

// The signed-in user's profile as the account platform reports it.
struct CloudMeDto {
  std::string id;
  std::string nickname;
  std::string avatar_url;
  std::string role;
  std::string admin_level;

  bool operator==(const CloudMeDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudMeDto)
};

template <>
struct Fields<CloudMeDto> {
  static constexpr std::string_view name = "CloudMeDto";
  template <class T = CloudMeDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("nickname", &T::nickname),
      required("avatarUrl", &T::avatar_url),
      required("role", &T::role),
      required("adminLevel", &T::admin_level),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudMeDto);

// This installation as registered with the product cloud service.
struct CloudDeviceDto {
  std::string user_id;
  std::string device_id;
  std::string name;
  std::string platform;
  std::string app_version;

  bool operator==(const CloudDeviceDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudDeviceDto)
};

template <>
struct Fields<CloudDeviceDto> {
  static constexpr std::string_view name = "CloudDeviceDto";
  template <class T = CloudDeviceDto>
  static inline const auto list = std::tuple{
      required("userId", &T::user_id),
      required("deviceId", &T::device_id),
      required("name", &T::name),
      required("platform", &T::platform),
      required("appVersion", &T::app_version),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudDeviceDto);

// One sync kind's part of a run.
struct CloudSyncKindDto {
  SyncKind kind = SyncKind::Settings;
  bool skipped = false;
  uint32_t pushed = 0;
  uint32_t pulled = 0;

  bool operator==(const CloudSyncKindDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudSyncKindDto)
};

template <>
struct Fields<CloudSyncKindDto> {
  static constexpr std::string_view name = "CloudSyncKindDto";
  template <class T = CloudSyncKindDto>
  static inline const auto list = std::tuple{
      required("kind", &T::kind),
      required("skipped", &T::skipped),
      required("pushed", &T::pushed),
      required("pulled", &T::pulled),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudSyncKindDto);

// Where cloud sync stands in a report: the run succeeded (synced), failed (stale, or
// disconnected when the account's token was refused); without a run, idle once a kind has
// synced, else disconnected.
enum class CloudSyncState { Synced, Stale, Disconnected, Idle };

template <>
struct EnumNames<CloudSyncState> {
  static constexpr std::string_view name = "CloudSyncState";
  static constexpr std::array<std::string_view, 4> names = {"synced", "stale", "disconnected",
                                                            "idle"};
};

// The report of a sync run (or of the stored sync state).
struct CloudSyncReportDto {
  CloudSyncState state = CloudSyncState::Idle;
  // One entry per kind of the run, in the run's order.
  std::vector<CloudSyncKindDto> kinds;
  // The latest local cursor over the kinds, epoch milliseconds; none when no kind ever synced.
  std::optional<int64_t> last_synced_ms;
  std::optional<std::string> error;

  bool operator==(const CloudSyncReportDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudSyncReportDto)
};

template <>
struct Fields<CloudSyncReportDto> {
  static constexpr std::string_view name = "CloudSyncReportDto";
  template <class T = CloudSyncReportDto>
  static inline const auto list = std::tuple{
      required("state", &T::state),
      required("kinds", &T::kinds),
      optional("lastSyncedMs", &T::last_synced_ms),
      optional("error", &T::error),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudSyncReportDto);

}  // namespace tandrel

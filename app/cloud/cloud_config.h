// The cloud configuration of one run: the two base URLs from the environment, this
// installation's device id (kept in the file cloud_device_id of the data directory), the account
// platform client, the cloud sync client and the pending browser sign-ins; and the cloud command
// bodies that work on it: the status, the device registration, a sync run and the sync status.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_client.h"
#include "account/pkce_sign_in.h"
#include "account/secret_store.h"
#include "account/token_store.h"
#include "account/wait_clock.h"
#include "app/cloud/cloud_dtos.h"
#include "app/cloud/sync_client.h"
#include "app/error.h"

namespace tandrel {

class CloudService;

// The failure of every cloud command that needs the configuration when it is absent.
inline constexpr std::string_view kCloudNotConfigured =
    "奥斯蒂凡云未配置：请设置 TANDREL_OSTIVANE_ACCOUNT_URL / TANDREL_OSTIVANE_TANDREL_URL";
inline constexpr std::string_view kAccountUrlVariable = "TANDREL_OSTIVANE_ACCOUNT_URL";
inline constexpr std::string_view kProductUrlVariable = "TANDREL_OSTIVANE_TANDREL_URL";
inline constexpr std::string_view kClientIdVariable = "TANDREL_OSTIVANE_CLIENT_ID";
inline constexpr std::string_view kDefaultClientId = "tandrel-desktop";
inline constexpr std::string_view kDeviceIdFile = "cloud_device_id";

// Built once at start-up and never changed; only the pending sign-in table and the pending
// sign-in waits change, each under its own lock.
struct CloudConfig {
  // The product cloud service, exactly as read from the environment.
  std::string base_url;
  // The account platform, exactly as read.
  std::string account_url;
  std::string device_id;
  // The one account client; it alone keeps the client id.
  std::shared_ptr<ostivane::account::AccountClient> account_client;
  std::shared_ptr<CloudSyncClient> sync_client;
  std::unique_ptr<ostivane::account::PkceSessionTable> pkce_sessions;
  // The sign-in waits under way (one browser, one device code); null: waits nobody can cancel.
  std::unique_ptr<ostivane::account::SignInWaits> sign_in_waits;
};

// Cancels every pending sign-in wait (browser and device code) and every later one: each returns
// at once with "sign-in cancelled: the application is closing". For the application's shutdown,
// before it waits for the running commands. Does nothing without a configuration.
void cancel_sign_in_waits(const std::optional<CloudConfig>& config);

// The sync client's token source over the account token store: the stored access token, or the
// store's description of why there is none.
AccessTokenSource access_token_source(ostivane::account::TokenStore tokens);

// The configuration when TANDREL_OSTIVANE_ACCOUNT_URL and TANDREL_OSTIVANE_TANDREL_URL are both
// set (present, valid UTF-8, not empty; blanks count), with the client id of
// TANDREL_OSTIVANE_CLIENT_ID or "tandrel-desktop"; none otherwise. The account tokens live in
// `secrets`. Never fails.
std::optional<CloudConfig> cloud_config_from_env(
    std::string device_id, std::shared_ptr<ostivane::account::SecretStore> secrets);

// The device id of the installation: the trimmed text of `data_dir`/cloud_device_id when that
// reads as non-blank UTF-8, else a new random UUID (36 lower-case characters with hyphens)
// written there without a line end (a failed write is ignored). Never fails.
std::string load_device_id(const std::filesystem::path& data_dir);

// load_device_id, then cloud_config_from_env with it. Never fails.
std::optional<CloudConfig> load_cloud_device_id(
    const std::filesystem::path& data_dir, std::shared_ptr<ostivane::account::SecretStore> secrets);

// The configuration as the front end is shown it, without any request: enabled with the three
// texts, or disabled with empty texts.
CloudStatusDto cloud_status(const std::optional<CloudConfig>& config);

// Registers this installation with the product cloud service; the device as the service
// recorded it. The not-configured text without a configuration (nothing sent), else the sync
// client's error text.
Expected<CloudDeviceDto, std::string> cloud_register_device(
    const std::optional<CloudConfig>& config, std::string_view name, std::string_view platform,
    std::string_view app_version);

// One sync run over the kinds named in `enabled_kinds`, reported: "synced" with the five kind
// entries, or "disconnected" (the error text mentions a token) or "stale" with the error text;
// lastSyncedMs the latest update of the cursor rows after the run, null when there are none or
// they cannot be read. Fails only with the not-configured text (nothing run).
Expected<CloudSyncReportDto, std::string> cloud_sync_now_report(
    CloudService& cloud, const std::optional<CloudConfig>& config,
    const std::vector<std::string>& enabled_kinds);

// The same report from the same remote, for a run against any SyncRemote.
CloudSyncReportDto cloud_sync_run_report(CloudService& cloud, SyncRemote& remote,
                                         const std::set<SyncKind>& enabled);

// The stored sync state without any request: "idle" with the latest update when a kind has
// synced before, else "disconnected"; no kinds, no error. A store failure as AppError::Core.
AppResult<CloudSyncReportDto> cloud_sync_status(CloudService& cloud);

}  // namespace tandrel

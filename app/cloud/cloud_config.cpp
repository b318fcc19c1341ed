#include "app/cloud/cloud_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/cloud/cloud_service.h"
#include "app/cloud/sync_engine.h"
#include "core/records/record_id.h"
#include "core/store/connection.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The variable's value when it is set: present, valid UTF-8 and not empty. Blanks are kept.
std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string new_device_id() {
  const std::string hex = random_uuid_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::optional<int64_t> latest_update_ms(const AppResult<std::vector<SyncCursorRow>>& rows) {
  if (!rows || rows->empty()) return std::nullopt;
  int64_t latest = datetime_to_ms(rows->front().updated_at);
  for (const auto& row : *rows) latest = std::max(latest, datetime_to_ms(row.updated_at));
  return latest;
}

}  // namespace

AccessTokenSource access_token_source(ostivane::account::TokenStore tokens) {
  return [tokens = std::move(tokens)]() -> Expected<std::string, std::string> {
    auto token = tokens.load_access_token();
    if (!token) return unexpected(token.error().message());
    return std::move(*token);
  };
}

std::optional<CloudConfig> cloud_config_from_env(
    std::string device_id, std::shared_ptr<ostivane::account::SecretStore> secrets) {
  auto account_url = env_value(kAccountUrlVariable);
  if (!account_url) return std::nullopt;
  auto base_url = env_value(kProductUrlVariable);
  if (!base_url) return std::nullopt;
  const std::string client_id =
      env_value(kClientIdVariable).value_or(std::string(kDefaultClientId));

  CloudConfig config;
  config.account_client = std::make_shared<ostivane::account::AccountClient>(
      *account_url, std::string(ostivane::account::kProductCode), client_id, secrets);
  config.sync_client = std::make_shared<CloudSyncClient>(
      *base_url, device_id, access_token_source(ostivane::account::TokenStore(secrets)));
  config.pkce_sessions = std::make_unique<ostivane::account::PkceSessionTable>();
  config.sign_in_waits = std::make_unique<ostivane::account::SignInWaits>();
  config.base_url = std::move(*base_url);
  config.account_url = std::move(*account_url);
  config.device_id = std::move(device_id);
  return config;
}

void cancel_sign_in_waits(const std::optional<CloudConfig>& config) {
  if (config && config->sign_in_waits) config->sign_in_waits->cancel_all();
}

std::string load_device_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kDeviceIdFile;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      if (in.good() || in.eof()) {
        if (is_valid_utf8(text)) {
          const std::string_view trimmed = trim_unicode_whitespace(text);
          if (!trimmed.empty()) return std::string(trimmed);
        }
      }
    }
  }
  std::string id = new_device_id();
  // A failed write only means a new id on the next start too. The file is its owner's alone,
  // like everything in the data directory.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)fchmod(fd, 0600);
    [[maybe_unused]] const ssize_t written = ::write(fd, id.data(), id.size());
    ::close(fd);
  }
  return id;
}

std::optional<CloudConfig> load_cloud_device_id(
    const std::filesystem::path& data_dir,
    std::shared_ptr<ostivane::account::SecretStore> secrets) {
  return cloud_config_from_env(load_device_id(data_dir), std::move(secrets));
}

CloudStatusDto cloud_status(const std::optional<CloudConfig>& config) {
  CloudStatusDto dto;
  dto.feature_compiled = true;
  dto.enabled = config.has_value();
  if (config) {
    dto.base_url = config->base_url;
    dto.account_url = config->account_url;
    dto.device_id = config->device_id;
  }
  return dto;
}

Expected<CloudDeviceDto, std::string> cloud_register_device(
    const std::optional<CloudConfig>& config, std::string_view name, std::string_view platform,
    std::string_view app_version) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  auto device = config->sync_client->register_device(name, platform, app_version);
  if (!device) return unexpected(device.error().to_string());
  return CloudDeviceDto{std::move(device->user_id), std::move(device->device_id),
                        std::move(device->name), std::move(device->platform),
                        std::move(device->app_version)};
}

CloudSyncReportDto cloud_sync_run_report(CloudService& cloud, SyncRemote& remote,
                                         const std::set<SyncKind>& enabled) {
  auto outcome = cloud.cloud_sync_now(remote, enabled);
  const auto rows = cloud.load_sync_states();
  CloudSyncReportDto report;
  report.last_synced_ms = latest_update_ms(rows);
  if (outcome) {
    report.state = CloudSyncState::Synced;
    for (const SyncKindReport& kind : *outcome) {
      report.kinds.push_back(CloudSyncKindDto{kind.kind, kind.skipped, kind.pushed, kind.pulled});
    }
    return report;
  }
  std::string text = outcome.error().to_string();
  report.state = text.find("token") != std::string::npos ? CloudSyncState::Disconnected
                                                         : CloudSyncState::Stale;
  report.error = std::move(text);
  return report;
}

Expected<CloudSyncReportDto, std::string> cloud_sync_now_report(
    CloudService& cloud, const std::optional<CloudConfig>& config,
    const std::vector<std::string>& enabled_kinds) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  return cloud_sync_run_report(cloud, *config->sync_client, parse_sync_kinds(enabled_kinds));
}

AppResult<CloudSyncReportDto> cloud_sync_status(CloudService& cloud) {
  auto rows = cloud.load_sync_states();
  if (!rows) return unexpected(std::move(rows).error());
  CloudSyncReportDto report;
  report.state = rows->empty() ? CloudSyncState::Disconnected : CloudSyncState::Idle;
  report.last_synced_ms = latest_update_ms(rows);
  return report;
}

}  // namespace tandrel

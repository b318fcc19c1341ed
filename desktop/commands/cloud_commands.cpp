// Cloud sign-in (browser and device code), the signed-in profile, the device registration and
// the sync runs. Everything that talks to the account platform or the cloud service, apart from
// the device registration, runs asynchronously.
#include "desktop/commands/cloud_commands.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/cloud/account_ops.h"
#include "app/cloud/cloud_dtos.h"
#include "app/cloud/cloud_pkce.h"
#include "app/cloud/cloud_service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

std::shared_ptr<const CloudState> load_cloud_state(const std::filesystem::path& data_dir,
                                                   bool keychain) {
  auto state = std::make_shared<CloudState>();
  state->config = load_cloud_device_id(data_dir, new_account_secret_store(keychain));
  return state;
}

namespace {

using command_support::not_managed;
using command_support::service_of;
using Text = std::string;

ArgResult<std::shared_ptr<const CloudState>> cloud_of(const CommandEnv& env,
                                                      std::string_view key = "state") {
  if (!env.state || !env.state->cloud) return unexpected(not_managed(env, key));
  return env.state->cloud;
}

// Calls `op` with the run's cloud configuration, or answers the state-not-managed text.
template <class Op>
auto with_cloud(const CommandEnv& env, Op&& op) -> decltype(op(std::optional<CloudConfig>{})) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return op((*cloud)->config);
}

// The sync commands read the cloud service first, under a key of their own.
template <class Op>
auto with_service_and_cloud(const CommandEnv& env, Op&& op)
    -> Expected<CloudSyncReportDto, std::string> {
  auto service = service_of<CloudService>(env, "appState");
  if (!service) return unexpected(std::move(service).error());
  auto cloud = cloud_of(env, "cloudState");
  if (!cloud) return unexpected(std::move(cloud).error());
  return op(**service, (*cloud)->config);
}

Expected<CloudStatusDto, Text> status(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return cloud_status((*cloud)->config);
}

Expected<CloudSyncReportDto, Text> sync_status(const CommandEnv& env) {
  return with_service_and_cloud(
      env,
      [](CloudService& s, const std::optional<CloudConfig>&) -> Expected<CloudSyncReportDto, Text> {
        auto report = cloud_sync_status(s);
        if (!report) return unexpected(map_err_to_string(report.error()));
        return std::move(*report);
      });
}

Expected<CloudSyncReportDto, Text> sync_now(const CommandEnv& env, const std::vector<Text>& kinds) {
  return with_service_and_cloud(env,
                                [&](CloudService& s, const std::optional<CloudConfig>& config) {
                                  return cloud_sync_now_report(s, config, kinds);
                                });
}

}  // namespace

void register_cloud_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  // The account and sync bodies report their own failures as texts; none has a join text of
  // its own, so a job that cannot complete gets the shell's generic one.
  add_async<sig::CloudMe>(table, "",
                          [](const CommandEnv& env) { return with_cloud(env, cloud_me); });
  add_async<sig::CloudRefresh>(
      table, "", [](const CommandEnv& env) { return with_cloud(env, cloud_refresh); });
  add_sync<sig::CloudRegisterDevice>(table, [](const CommandEnv& env, const Text& name,
                                               const Text& platform, const Text& app_version) {
    return with_cloud(env, [&](const std::optional<CloudConfig>& config) {
      return cloud_register_device(config, name, platform, app_version);
    });
  });
  add_async<sig::CloudStartDeviceCode>(
      table, "", [](const CommandEnv& env) { return with_cloud(env, cloud_start_device_code); });
  add_async<sig::CloudStartPkce>(
      table, "", [](const CommandEnv& env) { return with_cloud(env, cloud_start_pkce); });
  add_sync<sig::CloudStatus>(table, status);
  add_async<sig::CloudSyncNow>(table, "", sync_now);
  add_sync<sig::CloudSyncStatus>(table, sync_status);
  add_async<sig::CloudWaitAuthorized>(
      table, "",
      [](const CommandEnv& env, const Text& device_code, uint64_t interval, uint64_t deadline) {
        return with_cloud(env, [&](const std::optional<CloudConfig>& config) {
          return cloud_wait_authorized(config, device_code, interval, deadline);
        });
      });
  add_async<sig::CloudWaitPkce>(
      table, "", [](const CommandEnv& env, const Text& session_id, uint64_t deadline) {
        return with_cloud(env, [&](const std::optional<CloudConfig>& config) {
          return cloud_wait_pkce(config, session_id, deadline);
        });
      });
}

}  // namespace tandrel::desktop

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
#include "app/service.h"
#include "core/json/json.h"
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

using command_support::json_of;
using command_support::not_managed;
using command_support::service_of;

// The kinds a sync run covers, as the page names them.
struct KindNames {
  std::vector<std::string> names;
  static JsonResult<KindNames> from_value(const JsonValue& value) {
    auto names = from_json_value<std::vector<std::string>>(value);
    if (!names) return unexpected(std::move(names).error());
    return KindNames{std::move(*names)};
  }
};

ArgResult<std::shared_ptr<const CloudState>> cloud_of(const CommandEnv& env,
                                                      std::string_view key = "state") {
  if (!env.state || !env.state->cloud) return unexpected(not_managed(env, key));
  return env.state->cloud;
}

template <class T>
CommandOutcome answer_text(const Expected<T, std::string>& result) {
  if (!result) return unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return json_of(*result);
  }
}

CommandOutcome cmd_cloud_status(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return json_of(cloud_status((*cloud)->config));
}

CommandOutcome cmd_cloud_register_device(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  auto name = env.args.text("name");
  if (!name) return unexpected(std::move(name).error());
  auto platform = env.args.text("platform");
  if (!platform) return unexpected(std::move(platform).error());
  auto app_version = env.args.text("appVersion");
  if (!app_version) return unexpected(std::move(app_version).error());
  return answer_text(cloud_register_device((*cloud)->config, *name, *platform, *app_version));
}

CommandOutcome cmd_cloud_sync_status(const CommandEnv& env) {
  auto service = service_of(env, "appState");
  if (!service) return unexpected(std::move(service).error());
  auto cloud = cloud_of(env, "cloudState");
  if (!cloud) return unexpected(std::move(cloud).error());
  return command_support::answer(cloud_sync_status(**service));
}

CommandOutcome cmd_cloud_sync_now(const CommandEnv& env) {
  auto service = service_of(env, "appState");
  if (!service) return unexpected(std::move(service).error());
  auto cloud = cloud_of(env, "cloudState");
  if (!cloud) return unexpected(std::move(cloud).error());
  auto kinds = env.args.record<KindNames>("enabledKinds");
  if (!kinds) return unexpected(std::move(kinds).error());
  return answer_text(cloud_sync_now_report(**service, (*cloud)->config, kinds->names));
}

CommandOutcome cmd_cloud_start_pkce(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return answer_text(cloud_start_pkce((*cloud)->config));
}

CommandOutcome cmd_cloud_wait_pkce(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  auto session_id = env.args.text("sessionId");
  if (!session_id) return unexpected(std::move(session_id).error());
  auto deadline = env.args.unsigned_integer("deadlineSecs");
  if (!deadline) return unexpected(std::move(deadline).error());
  return answer_text(cloud_wait_pkce((*cloud)->config, *session_id, *deadline));
}

CommandOutcome cmd_cloud_start_device_code(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return answer_text(cloud_start_device_code((*cloud)->config));
}

CommandOutcome cmd_cloud_wait_authorized(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  auto device_code = env.args.text("deviceCode");
  if (!device_code) return unexpected(std::move(device_code).error());
  auto interval = env.args.unsigned_integer("intervalSecs");
  if (!interval) return unexpected(std::move(interval).error());
  auto deadline = env.args.unsigned_integer("deadlineSecs");
  if (!deadline) return unexpected(std::move(deadline).error());
  return answer_text(cloud_wait_authorized((*cloud)->config, *device_code, *interval, *deadline));
}

CommandOutcome cmd_cloud_refresh(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return answer_text(cloud_refresh((*cloud)->config));
}

CommandOutcome cmd_cloud_me(const CommandEnv& env) {
  auto cloud = cloud_of(env);
  if (!cloud) return unexpected(std::move(cloud).error());
  return answer_text(cloud_me((*cloud)->config));
}

}  // namespace

void register_cloud_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  // The account and sync bodies report their own failures as texts; none has a join text of
  // its own, so a job that cannot complete gets the shell's generic one.
  add_async(table, "cmd_cloud_me", "", cmd_cloud_me);
  add_async(table, "cmd_cloud_refresh", "", cmd_cloud_refresh);
  add_sync(table, "cmd_cloud_register_device", cmd_cloud_register_device);
  add_async(table, "cmd_cloud_start_device_code", "", cmd_cloud_start_device_code);
  add_async(table, "cmd_cloud_start_pkce", "", cmd_cloud_start_pkce);
  add_sync(table, "cmd_cloud_status", cmd_cloud_status);
  add_async(table, "cmd_cloud_sync_now", "", cmd_cloud_sync_now);
  add_sync(table, "cmd_cloud_sync_status", cmd_cloud_sync_status);
  add_async(table, "cmd_cloud_wait_authorized", "", cmd_cloud_wait_authorized);
  add_async(table, "cmd_cloud_wait_pkce", "", cmd_cloud_wait_pkce);
}

}  // namespace tandrel::desktop

// The notification screen: the channel list and its switches, a test delivery, the retry of a
// failed delivery, the notifications of one mail, and the cloud channel switch.
#include <string>
#include <utility>
#include <vector>

#include "app/service.h"
#include "app/views/core_views.h"
#include "app/views/snapshot.h"
#include "core/json/json.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::json_text;
using command_support::service_of;

CommandOutcome cmd_list_channels(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  std::string out = "[";
  for (const ChannelEntry& row : (*service)->list_channels()) {
    auto text = to_json_text(row);
    if (!text) return unexpected(text.error().to_string());
    if (out.size() > 1) out += ',';
    out += *text;
  }
  out += ']';
  return out;
}

CommandOutcome cmd_toggle_channel(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->toggle_channel(*id));
}

CommandOutcome cmd_send_test_delivery(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->send_test_delivery());
}

CommandOutcome cmd_retry_notification(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->retry_notification(*id));
}

CommandOutcome cmd_list_notification_events(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto event_id = env.args.text("eventId");
  if (!event_id) return unexpected(std::move(event_id).error());
  return answer((*service)->list_notification_events(*event_id));
}

CommandOutcome cmd_set_cloud_on(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto value = env.args.boolean("value");
  if (!value) return unexpected(std::move(value).error());
  return json_text((*service)->set_cloud_on(*value));
}

}  // namespace

void register_channel_commands(CommandTable& table) {
  using command_support::add_sync;
  add_sync(table, "cmd_list_channels", cmd_list_channels);
  add_sync(table, "cmd_toggle_channel", cmd_toggle_channel);
  add_sync(table, "cmd_send_test_delivery", cmd_send_test_delivery);
  add_sync(table, "cmd_retry_notification", cmd_retry_notification);
  add_sync(table, "cmd_list_notification_events", cmd_list_notification_events);
  add_sync(table, "cmd_set_cloud_on", cmd_set_cloud_on);
}

}  // namespace tandrel::desktop

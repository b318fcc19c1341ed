// The notification screen: the channel list and its switches, a test delivery, the retry of a
// failed delivery, the notifications of one mail, and the cloud channel switch.
#include <string>
#include <utility>
#include <vector>

#include "app/asks/ask_service.h"
#include "app/notify/notify_service.h"
#include "app/views/snapshot.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_channel_commands(CommandTable& table) {
  using command_support::add_sync;
  add_sync<sig::ListChannels>(table, [](NotifyService& n) { return n.list_channels(); });
  add_sync<sig::ToggleChannel>(
      table, [](NotifyService& n, const std::string& id) { return n.toggle_channel(id); });
  add_sync<sig::SendTestDelivery>(table, [](NotifyService& n) { return n.send_test_delivery(); });
  add_sync<sig::RetryNotification>(
      table, [](NotifyService& n, const std::string& id) { return n.retry_notification(id); });
  add_sync<sig::ListNotificationEvents>(table, [](AskService& a, const std::string& event_id) {
    return a.list_notification_events(event_id);
  });
  add_sync<sig::SetCloudOn>(table,
                            [](NotifyService& n, bool value) { return n.set_cloud_on(value); });
}

}  // namespace tandrel::desktop

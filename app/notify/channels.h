// The notification channel list shown under 通知通道: one row per delivery route with its
// switch and status word.
#pragma once

#include <string>
#include <vector>

namespace tandrel {

// Id of the group-robot row, which follows the webhook settings.
inline constexpr std::string_view kLocalWebhookChannelId = "local-webhook";

struct ChannelEntry {
  std::string id;  // unique in the list; the key by which rows are found
  std::string icon;
  std::string title;
  std::string meta;
  std::string status;  // "已启用", "已停用", "未配置" or "未启用"
  std::string kind;    // "local" or "cloud"
  bool on = false;

  bool operator==(const ChannelEntry&) const = default;
};

// The list in its initial state, in its fixed order (bubble first, retry last); the two cloud
// rows are on with "已启用" only when `cloud_on`. Never fails.
std::vector<ChannelEntry> notification_channel_catalog(bool cloud_on);

// The switches kept with the settings are those of the local rows except the group robot's,
// which follows the webhook settings; the cloud rows follow the cloud switch.
// The ids of those rows that are off, in list order.
std::vector<std::string> channels_switched_off(const std::vector<ChannelEntry>& rows);
// Switches each of those rows off when `off` names it and on otherwise; ids of other or unknown
// rows are ignored. Only `on` changes.
void apply_channels_switched_off(std::vector<ChannelEntry>& rows,
                                 const std::vector<std::string>& off);

}  // namespace tandrel

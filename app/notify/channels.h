// The notification channel list shown under 通知通道: one row per delivery route with its
// switch and status word.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum.h"

namespace tandrel {

// Id of the group-robot row, which follows the webhook settings.
inline constexpr std::string_view kLocalWebhookChannelId = "local-webhook";

// The status word of a row, written as the word itself. NotEnabled is a cloud row's while the
// cloud switch is off; Disabled and Unconfigured are the group robot's, switched off with its
// address saved and without one; Unreachable is a row whose service cannot be reached.
enum class ChannelStatus { Enabled, Disabled, Unconfigured, NotEnabled, Unreachable };

template <>
struct EnumNames<ChannelStatus> {
  static constexpr std::string_view name = "ChannelStatus";
  static constexpr std::array<std::string_view, 5> names = {"已启用", "已停用", "未配置", "未启用",
                                                            "无法连接"};
};

// Where a row delivers: on this machine, or through the cloud service.
enum class ChannelKind { Local, Cloud };

template <>
struct EnumNames<ChannelKind> {
  static constexpr std::string_view name = "ChannelKind";
  static constexpr std::array<std::string_view, 2> names = {"local", "cloud"};
};

struct ChannelEntry {
  std::string id;  // unique in the list; the key by which rows are found
  std::string icon;
  std::string title;
  std::string meta;
  ChannelStatus status = ChannelStatus::Enabled;
  ChannelKind kind = ChannelKind::Local;
  bool on = false;

  bool operator==(const ChannelEntry&) const = default;
};

// The list in its initial state, in its fixed order (bubble first, retry last); the two cloud
// rows are on and enabled only when `cloud_on`. Never fails.
std::vector<ChannelEntry> notification_channel_catalog(bool cloud_on);

// Id of the row of the desktop's own notifications (toasts).
inline constexpr std::string_view kDesktopChannelId = "desktop";

// The meta line of a row whose service cannot be reached (with why).
inline constexpr std::string_view kDesktopUnreachableMeta = "系统通知服务无法连接：{}";

// Puts what a dispatch pass found out about the desktop notification service into its row:
// unreachable (with why) gives the status Unreachable and kDesktopUnreachableMeta; reachable puts
// back Enabled and the catalog's meta on a row that was unreachable. True when the row
// has just become unreachable, so that the caller reports it once; false otherwise, also when
// there is no such row.
bool note_desktop_reachability(std::vector<ChannelEntry>& rows,
                               const std::optional<std::string>& unreachable);
// The switches kept with the settings are those of the local rows except the group robot's,
// which follows the webhook settings; the cloud rows follow the cloud switch.
// The ids of those rows that are off, in list order.
std::vector<std::string> channels_switched_off(const std::vector<ChannelEntry>& rows);
// Switches each of those rows off when `off` names it and on otherwise; ids of other or unknown
// rows are ignored. Only `on` changes.
void apply_channels_switched_off(std::vector<ChannelEntry>& rows,
                                 const std::vector<std::string>& off);

}  // namespace tandrel

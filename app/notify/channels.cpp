#include "app/notify/channels.h"

#include <fmt/format.h>

#include <algorithm>

namespace tandrel {

std::vector<ChannelEntry> notification_channel_catalog(bool cloud_on) {
  using enum ChannelStatus;
  using enum ChannelKind;
  const ChannelStatus cloud_status = cloud_on ? Enabled : NotEnabled;
  return {
      {"bubble", "B", "桌面气泡", "自研窗口气泡 · 承载 AI 摘要", Enabled, Local, true},
      // On from the start: every reminder the pipeline makes goes to the system channel, so with
      // this row off no reminder would ever reach the user until they found the switch.
      {"desktop", "D", "系统原生通知", "Windows / macOS / Linux 原生 toast", Enabled, Local, true},
      {std::string(kLocalWebhookChannelId), "W", "本地 Webhook", "钉钉 / 企业微信群机器人",
       Unconfigured, Local, false},
      {"tray", "T", "托盘徽标", "菜单栏图标状态", Enabled, Local, true},
      {"sound", "S", "提示音", "重要事件本机提示", Enabled, Local, true},
      {"mobile-push", "C", "手机推送（雀窝云）", "云端服务 · 需登录", cloud_status, Cloud,
       cloud_on},
      {"retry", "C", "断网回放", "离线事件上线后补推", cloud_status, Cloud, cloud_on},
  };
}

bool note_desktop_reachability(std::vector<ChannelEntry>& rows,
                               const std::optional<std::string>& unreachable) {
  for (ChannelEntry& row : rows) {
    if (row.id != kDesktopChannelId) continue;
    const bool was_unreachable = row.status == ChannelStatus::Unreachable;
    if (unreachable) {
      row.status = ChannelStatus::Unreachable;
      row.meta = fmt::format(kDesktopUnreachableMeta, *unreachable);
      return !was_unreachable;
    }
    if (was_unreachable) {
      for (const ChannelEntry& initial : notification_channel_catalog(false)) {
        if (initial.id == kDesktopChannelId) row.meta = initial.meta;
      }
      row.status = ChannelStatus::Enabled;
    }
    return false;
  }
  return false;
}

namespace {

bool kept_with_settings(const ChannelEntry& row) {
  return row.kind == ChannelKind::Local && row.id != kLocalWebhookChannelId;
}

}  // namespace

std::vector<std::string> channels_switched_off(const std::vector<ChannelEntry>& rows) {
  std::vector<std::string> out;
  for (const ChannelEntry& row : rows) {
    if (kept_with_settings(row) && !row.on) out.push_back(row.id);
  }
  return out;
}

void apply_channels_switched_off(std::vector<ChannelEntry>& rows,
                                 const std::vector<std::string>& off) {
  for (ChannelEntry& row : rows) {
    if (kept_with_settings(row)) row.on = std::find(off.begin(), off.end(), row.id) == off.end();
  }
}

}  // namespace tandrel

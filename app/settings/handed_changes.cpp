// The user settings changed by another feature through the settings service: the only write of
// them outside the settings screen's save and the chat's preference change.
#include <functional>
#include <memory>
#include <optional>

#include "app/settings/live_settings.h"
#include "app/settings/settings_service.h"

namespace tandrel {

std::optional<SettingsService::UserSettingsTakeBack> SettingsService::take_user_settings(
    const std::function<std::optional<UserSettings>(const UserSettings& live)>& next) {
  std::optional<std::pair<UserSettings, UserSettings>> written;
  settings_->user_settings.write([&](UserSettings& s) {
    std::optional<UserSettings> taken = next(s);
    if (!taken) return;
    written.emplace(s, *taken);
    s = std::move(*taken);
  });
  if (!written) return std::nullopt;
  auto change = std::make_shared<const std::pair<UserSettings, UserSettings>>(std::move(*written));
  return [settings = settings_, change](const std::function<void()>& also) {
    settings->user_settings.write([&](UserSettings& s) {
      restore_user_settings_unchanged_since(s, change->first, change->second);
      if (also) also();
    });
  };
}

}  // namespace tandrel

// The settings the running program goes by, with their locks: the user settings and what this
// run's last load of the stored settings found.
// Built once by the composition root (app/compose/app_services.h) and owned by the settings
// service; the settings store (app/settings/settings_store.h) is handed it too. The cloud sync
// hands the copies it pulls to the service (SettingsService::take_user_settings).
//
// Lock order: the AI key hold (AiService::hold_ai_keys) before the settings lock, the settings
// lock before the AI runtime lock (app/ai/ai_runtime.h). The notify feature's locks
// (app/notify/channel_state.h) are never taken under these. No lock is held across a credential
// store call, but for the AI key hold.
#pragma once

#include <optional>
#include <string>

#include "app/rw_lock.h"
#include "app/settings/settings_blob.h"

namespace tandrel {

struct LiveSettings {
  RwLock<UserSettings> user_settings;
  // The credential store's error text of the first settings entry the last load could not read;
  // none when every entry answered. Taken alone, never with another lock.
  RwLock<std::optional<std::string>> settings_unreadable;
  // The audit action of this run's latest failed load of the stored settings ("读取应用设置失败",
  // "解析应用设置失败" or "应用设置版本不兼容"); none once a load read them or found none. It lives
  // in memory only: the audit log keeps the failures of earlier runs, which say nothing of this
  // one. Taken alone.
  RwLock<std::optional<std::string>> settings_load_issue;
};

}  // namespace tandrel

// What the feature services share: the store and engine, the live settings with their locks, the
// AI runtime, the credential store and the delivery adapters. Built once by the composition root
// (app/compose/app_services.h) and held by shared pointer by every feature service, so that a
// feature is given exactly these and reaches no other feature through them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/credentials/credential_store.h"
#include "app/notify/adapters.h"
#include "app/notify/channels.h"
#include "app/rw_lock.h"
#include "app/settings/settings_blob.h"
#include "app/settings/webhook_settings.h"
#include "core/pipeline/core_engine.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct ServiceState {
  UtcTime started_at;
  // Absent until the first background tick, which reads and sets it.
  std::optional<UtcTime> last_tick_at;
  // The cloud channel switch.
  bool cloud_on = false;
  // The audit action of this run's latest failed load of the stored settings ("读取应用设置失败",
  // "解析应用设置失败" or "应用设置版本不兼容"); none once a load read them or found none. It lives
  // in memory only: the audit log keeps the failures of earlier runs, which say nothing of this
  // one.
  std::optional<std::string> settings_load_issue;
};

// Lock order: the AI key hold before the settings lock, the settings lock before the AI runtime
// lock, the AI runtime lock before the webhook settings or state lock, never the other way round.
// No lock is held across a credential store call, but for the AI key hold.
struct ServiceContext {
  // Held by the two writers of the AI tiers' keys, each across its credential store calls: a
  // settings save while it stores a new key and shows it in the runtime, a cloud pull while it
  // moves a tier's host and removes that tier's key. So the pull removes only the key that was
  // stored for the host it moves away from, never one a save stored meanwhile. No reader of the
  // settings or the runtime waits on it.
  std::mutex ai_key_hold;
  std::shared_ptr<CoreEngine> core;
  RwLock<UserSettings> user_settings;
  SharedAiRuntime ai_runtime;
  RwLock<std::vector<ChannelEntry>> channels;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<ToastNotifier> toast_notifier;
  std::shared_ptr<BubbleSink> bubble_sink;
  std::shared_ptr<WebhookSender> webhook_sender;
  RwLock<WebhookSettings> webhook_settings;
  RwLock<ServiceState> state;
  std::string app_version;
  // The credential store's error text of the first settings entry the last load could not read;
  // none when every entry answered. Taken alone, never with another lock.
  RwLock<std::optional<std::string>> settings_unreadable;
};

}  // namespace tandrel

// The notify feature's service: the channel list and its switches, the group robot's settings and
// the cloud switch, the mirroring of reminders onto the live channels, the delivery pass, the
// test delivery and the retry of a failed one. It owns the channel state
// (app/notify/channel_state.h) and the delivery adapters, and keeps its settings (the robot's
// entries and the local switches, which the settings blob carries) through the settings store's
// ports. Built by the composition root (app/compose/app_services.h) from the shared context, the
// channel state, the senders and those ports; the features that deliver (the agent's tick, the
// sync's intake, the AI pass), the settings (which load, show and save the robot's settings and
// the switches through it), the snapshot, which reads the list, and the asks, which show their
// bubbles, reach it through their ports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "app/notify/channels.h"
#include "app/stored/webhook_settings.h"
#include "core/records/reminder_task.h"

namespace tandrel {

class BubbleSink;
class ToastNotifier;
class WebhookSender;
struct BubbleSpecDto;
struct ChannelState;
struct ServiceContext;

// Takes the channel state's locks in their order (app/notify/channel_state.h), and holds none of
// them across a port's call. Delivery passes take turns process-wide under the core's
// reminder_delivery_mutex() (core/reminder/channel_mirror.h).
class NotifyService final : public NotifySettingsSection {
 public:
  // The delivery adapters (app/notify/adapters.h): the bubble window, the desktop's toasts and
  // the group robot's sender; doing-nothing stand-ins outside real mode.
  struct Senders {
    std::shared_ptr<ToastNotifier> toast_notifier;
    std::shared_ptr<BubbleSink> bubble_sink;
    std::shared_ptr<WebhookSender> webhook_sender;
  };

  // What it needs of the settings store to keep its settings, bound by the composition root.
  struct Ports {
    // Refuses a write while the stored settings cannot be read (SettingsStore::check_writable).
    std::function<AppResult<void>()> check_settings_writable;
    // Writes one of its credential entries, refused likewise (SettingsStore::store_secret).
    std::function<AppResult<std::string>(CredentialKind kind, std::string_view account,
                                         std::string_view secret)>
        store_secret;
    // Removes one of its credential entries, refused likewise (SettingsStore::remove_secret).
    std::function<AppResult<void>(CredentialKind kind, std::string_view account)> remove_secret;
    // Writes the settings blob again, which carries the local switches
    // (SettingsStore::persist_blob).
    std::function<AppResult<void>()> persist_settings;
  };

  NotifyService(std::shared_ptr<ServiceContext> context, std::shared_ptr<ChannelState> state,
                Senders senders, Ports ports);
  NotifyService(const NotifyService&) = delete;
  NotifyService& operator=(const NotifyService&) = delete;

  // --- the channel list and reminder mirroring (app/notify/reminders.cpp) ---

  // Brings the "local-webhook" channel row in line with the webhook settings; each writer of
  // those settings calls it after its write, so that every read finds the row in line. Never
  // fails.
  void refresh_webhook_channel();
  // Gives every reminder still to be delivered (pending, or failed under the attempt limit) of
  // another channel a twin on `target` (mirror_reminders_onto: one place per event, which a newer
  // notice takes over an older one); store errors as AppError::Core, twins stored before it stay.
  AppResult<void> ensure_channel_reminders(ReminderChannel target);
  // The channel list as it is, copied under its lock. Never fails.
  std::vector<ChannelEntry> list_channels() const;
  // Whether the channel row with that id is switched on; `when_missing` when there is no such
  // row. Never fails.
  bool channel_on(std::string_view id, bool when_missing) const;
  // Shows one bubble in the bubble window; the sink's error as AppError::Core.
  AppResult<void> publish_bubble(const BubbleSpecDto& bubble);

  // --- notification dispatch (app/notify/notification_dispatch.cpp) ---

  // Delivers the due reminders through the channels that are switched on (bubble when its row
  // is on or missing, system when "desktop" is on, the robot when usable), after giving the
  // reminders their twins on those channels; notes "通知投递" with the count when any reminder
  // was attempted. Returns the number attempted. Passes take turns process-wide. Store,
  // delivery-pass and note errors are returned; reminders handled before them stay stored.
  AppResult<uint64_t> dispatch_notifications();

  // --- notification channel operations (app/notify/channel_operations.cpp) ---

  // Switches one channel row and returns its `on` afterwards. A cloud row stays as it is while
  // the cloud switch is off; "local-webhook" also sets the webhook settings' `enabled` and
  // cannot be switched on without a URL (Validation "请先在设置页填写本地 Webhook URL").
  // NotFound "channel {id}" for an unknown id. The switch is kept for the next start: the
  // robot's in the webhook configuration, the other local rows' in the settings blob; a switch
  // that cannot be kept is taken back and the store's error returned. Refused first while the
  // stored settings cannot be read (the settings store's check_writable).
  AppResult<bool> toggle_channel(const std::string& id);
  // Stores one test reminder (title "坦德尔投递测试") for a fresh "manual-event" id on a live
  // channel and dispatches; returns "测试投递已发送到 {n} 个通道" with the number attempted.
  // Validation "请先启用桌面气泡 / 系统原生通知，或配置本地 Webhook" when no channel is live.
  // A test delivery belongs to the run that asked for it: one still waiting for an attempt
  // when a later run makes its first pass is dismissed with kTestDeliveryEndedWithItsRun, so
  // that it never pops up on another start, display or desk.
  AppResult<std::string> send_test_delivery();
  // Puts a failed reminder back to pending with no attempts, due now, and dispatches; returns
  // "已重试 {n} 条投递". NotFound "notification {id}"; Validation "只有失败的投递可以重试" for a
  // reminder that did not fail.
  AppResult<std::string> retry_notification(const std::string& reminder_id);

  // --- the robot's settings, the switches and the cloud switch (app/notify/channel_settings.cpp)
  // ---

  // The settings feature's face (app/stored/settings_section.h):
  // The webhook URL or signing secret (kind webhook_url or webhook_secret) from the credential
  // store into the robot's settings (noted "读取 Webhook 钥匙串失败" when it could not be read);
  // the webhook configuration (kind, mention numbers, switch) under webhook_config/default the
  // same way, where one that does not parse, or names an unknown kind, is noted and changes
  // nothing. The robot's row follows what was loaded, even in part.
  std::optional<std::string> load_setting_entry(CredentialKind kind, CredentialRead mode) override;
  // Switches off the local rows the stored blob names and on the other local rows; then the
  // robot's row follows the webhook settings.
  void take_stored_settings(const AppSettingsBlob& blob) override;
  // The robot's part of a settings form, checked: a kind that is not blank must parse
  // (Validation "不支持的 Webhook 类型"), and switching the robot on needs a URL, typed or stored
  // (Validation "启用本地 Webhook 前需要填写机器人 URL"). Changes nothing.
  AppResult<NotifyFormChange> check_settings_form(const NotifyFormInput& input) const override;
  // Applies the robot's part: the URL and the secret are written to the credential store first,
  // then shown in the settings, then the configuration is saved. What was written before a
  // failure is kept and the failure returned. The robot's row follows what was applied. The
  // take-back puts back each robot setting that still holds what this apply gave it, in memory
  // and in its credential entry; the settling sets the cloud switch the form asks for.
  AppResult<SectionApplied> apply_settings_form(NotifyFormChange change) override;
  // The robot's settings and the cloud switch. Never fails.
  NotifySettingsShown settings_shown() const override;
  // The ids of the local rows switched off: the notify section of the settings blob.
  std::vector<std::string> channels_off() const;
  // Writes the non-secret robot configuration (kind, mention numbers, switch) as compact JSON
  // under webhook_config/default; never the URL or the secret. Validation when it cannot be
  // written, the store's refusal or error otherwise.
  AppResult<void> save_webhook_settings(const WebhookSettings& settings);
  // The cloud channel switch. Never fails.
  bool cloud_on() const;
  // Stores the cloud switch and switches the cloud rows of the channel list; returns the switch.
  bool set_cloud_on(bool on);

  // --- the state it owns, for the tests ---

  const std::shared_ptr<ChannelState>& channel_state() const { return state_; }
  // The senders, which a test may swap for its own before it delivers.
  Senders& senders() { return senders_; }

 private:
  // One dispatch pass (see dispatch_notifications); the caller holds reminder_delivery_mutex()
  // for the whole pass, twins included, so that a pass of the background thread and one of a
  // command never deliver one reminder twice.
  AppResult<uint64_t> dispatch_pass();
  // Dismisses the test deliveries of earlier runs that would still be attempted (see
  // send_test_delivery); store errors as AppError::Core. Under reminder_delivery_mutex().
  AppResult<void> end_earlier_test_deliveries();
  // The robot's part of a settings save without the row's refresh.
  AppResult<void> apply_webhook_change(const WebhookFormChange& change);
  std::optional<std::string> load_webhook_secret(CredentialKind kind, CredentialRead mode);
  std::optional<std::string> load_webhook_config(CredentialRead mode);
  // Puts back what a settings save gave the robot's settings (`applied`, from `before`) where
  // they still hold it, in memory and in the credential entries. Never fails: an entry that
  // cannot be written back is noted.
  void take_back_webhook(const WebhookSettings& before, const WebhookSettings& applied);

  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<ChannelState> state_;
  Senders senders_;
  Ports ports_;
  // The events of this run's test deliveries, and whether the earlier runs' ones were ended;
  // both under reminder_delivery_mutex().
  std::set<std::string> test_events_;
  bool earlier_tests_ended_ = false;
};

// The reason a test delivery of an earlier run is dismissed with, followed by
// kTestDeliveryEarlierFailure and its last error when it had failed.
inline constexpr std::string_view kTestDeliveryEndedWithItsRun =
    "测试投递只在发起它的那次运行中投递，已随其结束";
inline constexpr std::string_view kTestDeliveryEarlierFailure = "；上次失败：{}";

}  // namespace tandrel

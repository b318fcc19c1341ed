// The cloud feature's service: one sync run over the enabled kinds (the rule, reminder, memory and
// mail_event cycles and the settings step), the stored sync cursors, and the pulled changes that
// wait for the user: holding a settings copy's widening fields back, putting the held changes to
// the user as one approval ask and applying or dropping them on the answer. Built by the
// composition root (app/compose/app_services.h) from the shared context, the settings store (it
// saves the settings it hands over) and its ports; the cloud
// commands run the syncs and read the cursors, and the agent's ask answers apply or drop the held
// changes through their ports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/stored/ai_form.h"

namespace tandrel {

class JsonValue;
class SyncRemote;
struct AgentAsk;
struct AiSettingsBlob;
struct AppSettingsBlob;
struct UserSettings;
struct ServiceContext;
class SettingsStore;
struct SyncCursorRow;
struct SyncKindReport;
enum class SyncKind : uint8_t;

// Takes the locks of the settings it keeps in their order (app/settings/live_settings.h); none of
// them is held across a request or a credential store call, but for the AI key hold.
class CloudService {
 public:
  // What the cloud feature calls of the others, bound by the composition root.
  struct Ports {
    // The stored settings blob whatever its version (SettingsService::read_settings_blob), which
    // the settings step pushes and compares the pulled copies against.
    std::function<AppResult<std::optional<AppSettingsBlob>>()> read_settings_blob;
    // Posts the approval ask that lists the held changes (AskService::post_agent_ask).
    std::function<AppResult<void>(AgentAsk)> post_agent_ask;
    // The AI key hold (AiService::hold_ai_keys), across a pull's plan and its key removal.
    std::function<std::unique_lock<std::mutex>()> hold_ai_keys;
    // A pulled copy's AI section taken over, called in the settings lock
    // (AiService::take_pulled_section).
    std::function<AiSectionPulled(const AiSettingsBlob&)> take_pulled_ai_section;
    // The held AI fields as approved, called in the settings lock
    // (AiService::take_approved_section).
    std::function<SectionApplied(const JsonValue&)> take_approved_ai_section;
    // A pulled or approved change of the user settings, written by their owner
    // (SettingsService::take_user_settings).
    std::function<std::optional<std::function<void(const std::function<void()>&)>>(
        const std::function<std::optional<UserSettings>(const UserSettings&)>&)>
        take_user_settings;
  };

  // It hands pulled settings to their owners (the user settings to the settings service, the AI
  // section to the AI service, through its ports) and saves them through the settings store.
  CloudService(std::shared_ptr<ServiceContext> context, std::shared_ptr<SettingsStore> store,
               Ports ports);
  CloudService(const CloudService&) = delete;
  CloudService& operator=(const CloudService&) = delete;

  // --- cloud sync runs (app/cloud/cloud_sync.cpp) ---

  // One sync run over the enabled kinds: the rule, reminder, memory and mail_event cycles in this
  // order, then the settings (the local blob pushed; of the pulled copies newer than it only the
  // newest one that reads as a blob of this version, with https AI addresses, is taken over by
  // take_cloud_settings; each refused copy is noted "云端设置未应用"). Then, whatever the
  // outcome, the changes held back are put to the user (ask_about_cloud_changes). Returns the
  // five reports in run order, skipped kinds included. The first failing kind ends the run:
  // AppError::Sync with the SyncError text for a cycle or a settings request (a page
  // check_pull_page refuses and the page limit included), Core for a store failure of the
  // settings step, Validation when a blob cannot be written; earlier kinds keep their cursors.
  // Runs are serialised by cloud_sync_mutex, so two runs never move one cursor back.
  AppResult<std::vector<SyncKindReport>> cloud_sync_now(SyncRemote& remote,
                                                        const std::set<SyncKind>& enabled);
  // Every cloud_sync_state row, by kind. Store errors as Core.
  AppResult<std::vector<SyncCursorRow>> load_sync_states();
  // The body of cloud_sync_now, under its lock: the cycles and the settings step.
  AppResult<std::vector<SyncKindReport>> sync_run(SyncRemote& remote,
                                                  const std::set<SyncKind>& enabled);
  // Held for the whole of a sync run (requests included); nothing else takes it.
  std::mutex cloud_sync_mutex;

  // --- pulled changes that wait for the user (app/cloud/cloud_changes.cpp) ---

  // Takes a pulled settings copy stamped `remote_ms` over, judged and applied in one hold of the
  // settings lock (its AI section by the AI service inside it): nothing happens when the live
  // settings are as new or newer (UserSettings::updated_at_ms), and while the stored settings
  // cannot be read the settings store's refusal is returned with nothing changed. Otherwise every
  // field of the copy applies except those that would widen what leaves the machine (AI or image
  // recognition switched on, a lower privacy level, full bodies cached instead of headers, a new
  // self-introduction or reply language): they are held as the settings' cloud change, shown to the
  // user by ask_about_cloud_changes. A tier whose requests would go to another host loses its key,
  // in memory and in the credential store (noted "云端设置更换了 AI 地址，已清除该档密钥" when it
  // had one); it stays unused until the user enters a key. The settings are then saved stamped
  // `remote_ms`; the copy's channel switches are not taken, they belong to this machine. A
  // credential store failure takes back what the copy changed and is returned (AppError::Core);
  // a failed save likewise; a store failure while holding is AppError::Sync.
  AppResult<void> take_cloud_settings(const AppSettingsBlob& copy, int64_t remote_ms);
  // After each sync run: puts every held cloud change still pending to the user as one approval
  // ask (origin candidate "cloud_sync"; options "approve" and "dismiss" naming a fresh batch of
  // the changes; one context reference per change, labelled with its lines), which supersedes
  // the earlier one. Nothing is asked while an unanswered ask lists exactly the pending changes;
  // an open ask goes (superseded) when nothing is pending any more. Store errors as Core.
  AppResult<void> ask_about_cloud_changes();
  // The answers of that ask: apply, or drop (kept as rejected, so the same version pulled again
  // is not asked about again), the pending changes of the batch. A rule or memory item is merged
  // as it would have been without the question; the settings fields are set as a change made
  // now. The first failure is returned; changes applied before it stay applied. An audit note
  // "已应用云端更改" or "未应用云端更改" counts them.
  AppResult<void> approve_cloud_changes(const std::string& batch_id);
  AppResult<void> reject_cloud_changes(const std::string& batch_id);
  // The held settings fields, as approved: set now and saved; a failed save takes them back.
  AppResult<void> apply_approved_settings(const JsonValue& held);

 private:
  // An audit note of category "note"; a failure to write it is ignored.
  void note(std::string_view action, std::string_view emphasis, std::string_view target);

  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<SettingsStore> store_;
  Ports ports_;
};

}  // namespace tandrel

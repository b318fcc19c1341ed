// CloudService::cloud_sync_now: the four adapter cycles and the settings step of one sync run.
#include <fmt/format.h>

#include <limits>
#include <tuple>
#include <utility>

#include "app/audit_note.h"
#include "app/cloud/cloud_service.h"
#include "app/cloud/sync_adapters.h"
#include "app/cloud/sync_client.h"
#include "app/cloud/sync_engine.h"
#include "app/cloud/sync_error.h"
#include "app/service_context.h"
#include "app/settings/settings_store.h"
#include "app/stored/form_rules.h"
#include "app/stored/stored_settings.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kSettingsRefused = "云端设置未应用";

// Why a pulled settings copy may not be taken over, or none when it may. The copy must read as a
// whole blob of the version this program writes, and may not point the AI clients (which carry
// the API keys) anywhere but an https address: the cloud copy is written by other machines. A
// tier served by a local provider makes no request, so its address is not looked at.
std::optional<std::string> refusal_of(const AppSettingsBlob& blob) {
  if (blob.version != kSettingsBlobVersion) return fmt::format("version={}", blob.version);
  const AiSettingsBlob& ai = blob.ai;
  const std::tuple<std::string_view, const std::string*, const std::string*> tiers[] = {
      {"base_url", &ai.provider, &ai.base_url},
      {"capable_base_url", &ai.capable_provider, &ai.capable_base_url},
      {"fast_base_url", &ai.fast_provider, &ai.fast_base_url},
      {"vision_base_url", &ai.vision_provider, &ai.vision_base_url},
  };
  for (const auto& [name, provider, url] : tiers) {
    if (form_rules::is_local_ai_provider(*provider)) continue;
    const std::string_view trimmed = trim_unicode_whitespace(*url);
    if (trimmed.empty()) continue;
    if (!ascii_lowercase(trimmed.substr(0, 8)).starts_with("https://")) {
      return fmt::format("ai.{} 不是 https 地址", name);
    }
  }
  if (auto text = blob.to_json(); !text || text->size() > kSettingsBlobByteLimit) {
    return std::string("应用设置过大，无法写入钥匙串");
  }
  return std::nullopt;
}

}  // namespace

CloudService::CloudService(std::shared_ptr<ServiceContext> context,
                           std::shared_ptr<SettingsStore> store, Ports ports)
    : context_(std::move(context)), store_(std::move(store)), ports_(std::move(ports)) {}

void CloudService::note(std::string_view action, std::string_view emphasis,
                        std::string_view target) {
  record_note_or_drop(*context_->core->store(), action, emphasis, target);
}

AppResult<std::vector<SyncCursorRow>> CloudService::load_sync_states() {
  auto rows = context_->core->store()->list_sync_states();
  if (!rows) return unexpected(AppError::Core(std::move(rows).error()));
  return std::move(*rows);
}

AppResult<std::vector<SyncKindReport>> CloudService::cloud_sync_now(
    SyncRemote& remote, const std::set<SyncKind>& enabled) {
  // A second run waits for the first: interleaved cycles of one kind could store an older
  // cursor after a newer one.
  std::lock_guard<std::mutex> run(cloud_sync_mutex);
  auto reports = sync_run(remote, enabled);
  // What the run held back is put to the user even when a later kind failed; the run's own
  // failure is what it reports.
  auto asked = ask_about_cloud_changes();
  if (!reports) return reports;
  if (!asked) return unexpected(std::move(asked).error());
  return reports;
}

AppResult<std::vector<SyncKindReport>> CloudService::sync_run(SyncRemote& remote,
                                                              const std::set<SyncKind>& enabled) {
  Store& store = *context_->core->store();
  const SyncContext context{store, remote, enabled};
  std::vector<SyncKindReport> reports;
  for (SyncKind kind : kAdapterSyncKinds) {
    auto report = sync_kind_cycle(context, sync_adapter_for(kind));
    if (!report) return unexpected(sync_app_error(report.error()));
    reports.push_back(*report);
  }

  SyncKindReport settings;
  settings.kind = SyncKind::Settings;
  if (!enabled.contains(SyncKind::Settings)) {
    settings.skipped = true;
    reports.push_back(settings);
    return reports;
  }

  auto blob = ports_.read_settings_blob();
  if (!blob) return unexpected(std::move(blob).error());
  if (*blob && (*blob)->updated_at_ms < 1) {
    // Never stamped: written again from the live settings, which stamps it now.
    if (auto saved = store_->persist_blob(); !saved) {
      return unexpected(saved.error());
    }
    blob = ports_.read_settings_blob();
    if (!blob) return unexpected(std::move(blob).error());
  }
  const int64_t local_ms = *blob ? (*blob)->updated_at_ms : std::numeric_limits<int64_t>::min();

  if (*blob) {
    if (auto text = (*blob)->to_json(); !text) {
      return unexpected(
          AppError::Validation(fmt::format("序列化设置失败: {}", text.error().to_string())));
    }
    JsonValue::Object wire;
    wire.emplace("payload", (*blob)->to_json_value());
    wire.emplace("updated_at_ms", (*blob)->updated_at_ms);
    auto accepted = remote.push(SyncKind::Settings, {JsonValue(std::move(wire))});
    if (!accepted) return unexpected(sync_app_error(accepted.error()));
    settings.pushed = *accepted;
  }

  auto stored_cursor = store.get_sync_pull_cursor(std::string(sync_kind_name(SyncKind::Settings)));
  if (!stored_cursor) return unexpected(AppError::Core(std::move(stored_cursor).error()));
  int64_t cursor = *stored_cursor;
  // Of every copy newer than the local blob, only the newest readable one is taken over, after
  // the whole pull: copies come in no promised order, and an older one must not win by coming
  // last.
  std::optional<AppSettingsBlob> newest;
  int64_t newest_ms = local_ms;
  for (uint32_t pages = 0;; ++pages) {
    // Past the page limit the cursor is not stored: the copies seen so far are not taken over
    // either, so the next run sees them again.
    if (pages == kSyncMaxPullPages) {
      return unexpected(sync_app_error(pull_page_limit_error(SyncKind::Settings)));
    }
    auto page = remote.pull(SyncKind::Settings, cursor, kSyncBatchSize);
    if (!page) return unexpected(sync_app_error(page.error()));
    if (auto checked = check_pull_page(SyncKind::Settings, cursor, kSyncBatchSize, *page);
        !checked) {
      return unexpected(sync_app_error(checked.error()));
    }
    for (const JsonValue& object : page->items) {
      const int64_t remote_ms = wire_i64(object, "updated_at_ms").value_or(0);
      if (remote_ms <= newest_ms) continue;
      const JsonValue* payload = object.find("payload");
      if (payload == nullptr) continue;
      auto pulled = AppSettingsBlob::from_value(*payload);
      if (!pulled) {
        note(kSettingsRefused, pulled.error().to_string(), "app_settings");
        continue;
      }
      if (auto refusal = refusal_of(*pulled)) {
        note(kSettingsRefused, *refusal, "app_settings");
        continue;
      }
      newest = std::move(*pulled);
      newest_ms = remote_ms;
    }
    settings.pulled = add_count_saturating(settings.pulled, page->items.size());
    cursor = page->next_cursor;
    if (page->items.size() < kSyncBatchSize) break;
  }

  if (newest) {
    if (auto text = newest->to_json(); !text) {
      return unexpected(
          AppError::Validation(fmt::format("序列化云端设置失败: {}", text.error().to_string())));
    }
    if (auto taken = take_cloud_settings(*newest, newest_ms); !taken) {
      return unexpected(std::move(taken).error());
    }
  }

  const UtcTime now = now_utc();
  const std::optional<int64_t> last_push =
      settings.pushed != 0 ? std::optional<int64_t>(datetime_to_ms(now)) : std::nullopt;
  if (auto saved = store.upsert_sync_state(std::string(sync_kind_name(SyncKind::Settings)), cursor,
                                           last_push, now);
      !saved) {
    return unexpected(AppError::Core(std::move(saved).error()));
  }
  reports.push_back(settings);
  return reports;
}

}  // namespace tandrel

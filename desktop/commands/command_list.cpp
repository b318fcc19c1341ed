/*
 * Fills the one table through which the pages reach the services and the shell. Each entry ties a
 * signature to a body, which gets its service or the CommandEnv of the call. build_command_table
 * adds the runtime, shell, snapshot and settings commands itself, then passes the same table to
 * each group's register function and returns it. The shell bodies take their parts from env.app,
 * so what they can do depends on the calling shell.
 */
#include "desktop/commands/command_list.h"

#include <optional>
#include <string>
#include <utility>

#include "app/ai/ai_service.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/views/snapshot.h"
#include "app/views/snapshot_update.h"
#include "app/views/view_service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"
#include "desktop/commands/file_saving.h"

namespace tandrel::desktop {
namespace {

// Used when the page sends no limit of its own.
constexpr uint64_t kDefaultHarnessRunLimit = 20;

using command_support::add_async;
using command_support::add_snapshot_read;
using command_support::add_sync;

Expected<void, std::string> open_external_url(const CommandEnv& env, const std::string& url) {
  // A shell may have no opener; the page then gets this text instead of a null dereference.
  if (!env.app.urls) return unexpected(std::string("no url opener"));
  return env.app.urls->open(url);
}

// The export the page made is written where the user picks; nothing is written when the dialog
// is cancelled.
Expected<std::optional<std::string>, std::string> save_text_file(const CommandEnv& env,
                                                                 const std::string& suggested,
                                                                 const std::string& content) {
  // The dialog is only borrowed here. The callback holds `content` by reference, so it must not be
  // kept beyond this call.
  return save_through_dialog(env.app.save_dialog.get(), SavedFile::kExport, suggested,
                             [&](const FileSink& sink) -> Expected<void, std::string> {
                               sink(content);
                               return {};
                             });
}

Expected<void, std::string> open_devtools(const CommandEnv& env) {
#ifdef NDEBUG
  (void)env;
  // With NDEBUG defined the answer is fixed, whatever the shell offers.
  return unexpected(std::string(kDevtoolsDisabled));
#else
  // A debug build without a window layer answers the same text as a release build, so the page has
  // one case to handle.
  if (!env.app.windows) return unexpected(std::string(kDevtoolsDisabled));
  return env.app.windows->open_devtools(env.window);
#endif
}

}  // namespace

// The cloud sync status body uses this too, so a change of wording shows there as well.
std::string map_err_to_string(const AppError& error) { return error.to_string(); }

CommandTable build_command_table() {
  CommandTable table;
  add_sync<sig::AiRuntimeStatus>(table, [](AiService& a) { return a.ai_runtime_status(); });
  add_sync<sig::ListRecentHarnessRuns>(
      table, [](AiService& a, const std::optional<uint64_t>& limit) {
        // Only an absent limit becomes 20; a limit of 0 is passed on as 0.
        return a.list_recent_harness_runs(limit.value_or(kDefaultHarnessRunLimit));
      });
  add_sync<sig::OpenDevtools>(table, open_devtools);
  add_sync<sig::OpenExternalUrl>(table, open_external_url);
  // Its job waits for the save dialog, as long as the user takes.
  add_async<sig::SaveTextFile>(table, "文件保存任务执行失败：{}", save_text_file);
  // The job holds its own share, so the service outlives a call still running at shutdown.
  // The snapshot's mail rows go without their bodies; a view that shows a body reads that one
  // row (cmd_get_decision).
  add_snapshot_read<sig::Snapshot>(table, "快照任务执行失败：{}",
                                   [](ViewService& v) { return v.build_snapshot(); });
  add_snapshot_read<sig::SnapshotReread>(table, "快照任务执行失败：{}",
                                         [](ViewService& v, const std::optional<std::string>& since,
                                            const std::optional<bool>& settings_held) {
                                           // An absent `settingsHeld` counts as false, so the
                                           // settings view is left out only when the page says it
                                           // holds one.
                                           return v.snapshot_update(since,
                                                                    settings_held.value_or(false));
                                         });
  add_snapshot_read<sig::SnapshotRowsRead>(
      table, "快照任务执行失败：{}", [](ViewService& v, const std::string& tag, uint64_t from) {
        return v.snapshot_rows(tag, from);
      });
  add_sync<sig::Settings>(table, [](SettingsService& s) { return s.settings_view(); });
  add_sync<sig::UpdateSettings>(table, [](SettingsService& s, const SettingsUpdateDto& input) {
    return s.update_settings(input);
  });
  // A new group needs its call here, or its commands stay in sig::All without an entry in the
  // table.
  register_ai_commands(table);
  register_view_commands(table);
  register_mailbox_commands(table);
  register_mail_body_commands(table);
  register_rule_commands(table);
  register_memory_commands(table);
  register_decision_commands(table);
  register_thread_commands(table);
  register_outgoing_commands(table);
  register_ask_commands(table);
  register_assignment_commands(table);
  register_focus_commands(table);
  register_channel_commands(table);
  register_chat_commands(table);
  register_cloud_commands(table);
  register_bubble_commands(table);
  return table;
}

}  // namespace tandrel::desktop

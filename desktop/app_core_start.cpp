#include "desktop/app_core_start.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <utility>

#include "app/agent/agent_service.h"
#include "app/compose/app_services.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/notify/adapters.h"
#include "app/service_context.h"
#include "app/settings/settings_service.h"
#include "app/views/view_service.h"
#include "core/store/sqlite_store.h"
#include "desktop/commands/cloud_commands.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/core/bubble_publisher.h"
#include "desktop/shell/core/command_table.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/startup.h"
#include "desktop/shell/core/startup_gate.h"
#include "desktop/shell/core/tray_blinker.h"
#include "desktop/shell/core/window_rules.h"
#include "desktop/version.h"

namespace tandrel::desktop {

std::function<void(const ToastRequest&)> toast_open_handler(ShellHandle shell,
                                                            std::weak_ptr<const AppState> state) {
  return [shell = std::move(shell), state = std::move(state)](const ToastRequest& toast) {
    if (!shell.ui) return;
    (void)shell.ui->post([shell, state, event_id = toast.event_id] {
      const auto held = state.lock();
      if (!held || !shell.windows || !shell.events) return;
      open_main_on_mail(*held, *shell.windows, *shell.events, event_id);
    });
  };
}

ShellResult start_app_core(AppCoreOptions options, AppCore& started) {
  // Made first, so that the toasts' "open" action can name it; filled once the service opened.
  started.state = std::make_shared<AppState>();
  ServiceOptions service_options;
  service_options.database_path = options.data_dir / kDatabaseFileName;
  service_options.app_version = std::string(kAppVersion);
  service_options.credential_store = options.credentials;
  service_options.bubble_sink = options.bubbles;
  if (options.toast_icon) {
    service_options.toast_icon = std::make_shared<const ToastIcon>(
        ToastIcon{options.toast_icon->width, options.toast_icon->height, options.toast_icon->rgba});
  }
  service_options.toast_opened =
      toast_open_handler(options.shell, std::weak_ptr<const AppState>(started.state));
  auto opened = AppServices::open(std::move(service_options));
  if (!opened) {
    // A database that cannot be opened is told with what to do about it.
    const CoreError* core = opened.error().core();
    if (core && core->kind() == CoreError::Kind::Storage) {
      return unexpected(data_refusal_text(map_err_to_string(opened.error()), options.data_dir));
    }
    return unexpected(map_err_to_string(opened.error()));
  }
  // Said at the terminal as well as on the page: the run goes on, but not as a fresh start.
  if (auto notice = opened->settings->settings_unreadable_notice()) {
    fmt::print(stderr, "tandrel: {}\n", *notice);
  }

  started.state->services = *opened;
  started.state->bubbles = std::move(options.bubbles);
  // Tests hand in their own credential store; the account tokens then stay in memory too.
  started.state->cloud = load_cloud_state(options.data_dir, !options.credentials);
  if (options.tray_blinks) {
    started.state->blinker =
        std::make_shared<TrayBlinker>(options.shell, std::string(kTrayId), options.tray_image);
  }
  started.core = std::make_shared<ShellCore>(build_command_table(), started.state, options.shell);
  // The stored mail's heads and what the snapshot keeps of them, nearly all of the first
  // snapshot's cost at tens of thousands of mails, are read and counted while the page still
  // loads; the page's first read then finds them ready.
  started.core->run_job([views = opened->views] { views->keep_mail_ready(); });
  // The start-up work waits for the first snapshot's answer (or the gate's deadline): the body
  // refetch first, then the background thread's first tick. The gate is held by the state, which
  // the core holds, and its work may never run: it names the core weakly and holds no service.
  auto gate = std::make_shared<StartupGate>(options.startup_work_deadline);
  started.state->startup_gate = gate;
  gate->when_open([core = std::weak_ptr<ShellCore>(started.core)] {
    const auto held = core.lock();
    if (!held) return;
    if (auto mail = held->state()->services.mail) {
      held->run_mailbox_job([mail] { (void)mail->refetch_bodies_once_at_startup(); });
    }
  });
  // The page follows the syncs of the tick by their stages and intake ends, as it follows those it
  // starts.
  started.worker = std::make_unique<BackgroundWorker>(
      opened->agent, std::move(options.tick_observer), sync_emitters(options.shell.events),
      ai_progress_emitter(options.shell.events),
      [gate](std::stop_token stop) { (void)gate->wait(stop); });

  return options.shell.tray->build(kTrayId, options.tray_image, tray_menu_items(), kTrayTooltip);
}

}  // namespace tandrel::desktop

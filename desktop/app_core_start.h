// The part of the start that both back ends share, around the opening of the service: the
// service itself, the settings-unreadable notice at the terminal, the commands' state and core,
// the start-up body refetch, the background thread with its progress events and the tray icon.
// What differs between the back ends (their platform, their bubble sink, the tray's image and
// whether it blinks) is handed in. It joins the services, the command list and the shell core,
// so it stands above all three, beside main(), and only the back ends call it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/agent/background_tick.h"
#include "desktop/shell/core/shell.h"
#include "desktop/shell/core/startup_gate.h"

namespace tandrel {
class CredentialStore;
struct ToastRequest;
}  // namespace tandrel

namespace tandrel::desktop {

class BubblePublisher;
class ShellCore;
struct AppState;

struct AppCoreOptions {
  // The back end's platform; its event bus carries the background thread's progress too.
  ShellHandle shell;
  // Where the service stacks its bubbles; the bubble page's reports reach it through the state.
  std::shared_ptr<BubblePublisher> bubbles;
  std::filesystem::path data_dir;
  // None: the system keychain. A given store keeps the account tokens in memory as well.
  std::shared_ptr<CredentialStore> credentials;
  // Called on the background thread after every tick.
  TickObserver tick_observer;
  // How long the start-up work (the body refetch, the first tick) waits for the first snapshot
  // to be answered when no page asks for one.
  std::chrono::milliseconds startup_work_deadline = kStartupWorkDeadline;
  IconImage tray_image;
  // The product icon the desktop's notifications carry; none: they carry no image.
  std::optional<IconImage> toast_icon;
  // The tray icon blinks while bubbles wait: the state gets a TrayBlinker over tray_image.
  bool tray_blinks = false;
};

// What the shared start leaves running; the back end ends it in its own order.
struct AppCore {
  std::shared_ptr<AppState> state;
  std::shared_ptr<ShellCore> core;
  std::unique_ptr<BackgroundWorker> worker;
};

// Opens the service (writing its settings-unreadable notice to standard error as
// "tandrel: {}"), fills the state (service, cloud state, blinker, start-up gate), starts the
// command core and the background thread, and builds the tray icon with its menu. Once the first
// snapshot has been answered (or the deadline passed) the start-up body refetch is posted on the
// core and then the background thread runs its first tick. Each piece is stored in `started` as
// soon as it runs, so that after a failure the caller's orderly end stops what was started. Fails
// with the service's text when it cannot open, or with the tray's.
ShellResult start_app_core(AppCoreOptions options, AppCore& started);

// What the "open" action of a desktop notification does: posts open_main_on_mail, for the mail
// the notification is about, to the UI loop. Nothing happens once the state is gone or the loop
// has ended. Safe from any thread.
std::function<void(const ToastRequest&)> toast_open_handler(ShellHandle shell,
                                                            std::weak_ptr<const AppState> state);

}  // namespace tandrel::desktop

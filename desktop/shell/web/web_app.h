// The start of the program on the web back end and its orderly end: the data directory and its
// lock (desktop/shell/core/startup.h), the shared service, the start-up body refetch, the
// background thread, the virtual windows and tray, the command core and the server that prints
// the URL.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/agent/background_tick.h"
#include "desktop/app_core_start.h"
#include "desktop/shell/core/shell.h"
#include "desktop/shell/core/startup.h"
#include "desktop/shell/core/startup_gate.h"

namespace tandrel {
class CredentialStore;
}  // namespace tandrel

namespace tandrel::desktop {

class BubblePublisher;
class EventBus;
class ShellCore;
class ThreadUiLoop;
class VirtualTray;
class VirtualWindows;
class WebServer;
struct AppContext;
struct AppState;

struct StartOptions {
  std::filesystem::path data_dir;
  // 0: the port the last run on the data directory listened on, when it is free, else any free
  // port.
  uint16_t port = 0;
  // A new resume key for the data directory (web_shell_keep.h): the tabs of earlier runs can no
  // longer come back.
  bool new_web_key = false;
  // None: the system keychain.
  std::shared_ptr<CredentialStore> credentials;
  // Called on the background thread after every tick.
  TickObserver tick_observer;
  // How long the start-up work waits for a page's first snapshot
  // (desktop/shell/core/startup_gate.h).
  std::chrono::milliseconds startup_work_deadline = kStartupWorkDeadline;
  // None: the server's default.
  std::optional<size_t> max_frame_bytes;
  // The application context (its command permissions guard every page call). None: built here
  // from the app's own configuration, a failure being the start's first.
  std::shared_ptr<const AppContext> context;
  // Called on the server's thread with the next address each time a page used the one before
  // (url() at start is the first), once the lock file holds it.
  std::function<void(const std::string&)> on_new_address;
};

// The running program: built by start, ended by stop.
class WebApp {
 public:
  // Runs the start in order; the first failure is returned and whatever was started is ended.
  // A data directory locked by another program fails before the database is opened (see
  // acquire_data_dir). The web shell does not listen for a second start's request: a second
  // start finds its address in the lock file instead.
  static ShellValue<std::unique_ptr<WebApp>> start(StartOptions options);
  // Stops (see stop).
  ~WebApp();
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // The address that opens the app once, with its ticket; after it was used, the next one.
  std::string url() const;
  uint16_t port() const;
  ShellCore& core() { return *app_.core; }
  const std::shared_ptr<AppState>& state() const { return app_.state; }
  VirtualWindows& windows() { return *windows_; }
  VirtualTray& tray() { return *tray_; }
  EventBus& events() { return *events_; }

  // Closes the server, stops the background thread after its tick, ends the commands, releases
  // every share of the service (which closes the database) and then the lock. Idempotent.
  void stop();

 private:
  WebApp() = default;

  std::optional<DataDirLock> lock_;
  // The lock file's address is written at start and by the server's thread.
  std::mutex address_mutex_;
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<EventBus> events_;
  std::shared_ptr<ThreadUiLoop> ui_;
  std::shared_ptr<VirtualWindows> windows_;
  std::shared_ptr<VirtualTray> tray_;
  std::shared_ptr<BubblePublisher> bubbles_;
  AppCore app_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace tandrel::desktop

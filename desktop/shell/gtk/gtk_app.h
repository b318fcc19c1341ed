// The desktop back end: the "main" and "bubble" windows as web views that load the embedded
// front end from the app's own URI scheme (which also serves the main page's HTML mail frames,
// each document once, see app_scheme.h) and speak the command bridge, the tray icon with its
// menu and blink, and the save-file dialog. It runs the program from start to its orderly end on
// the calling thread, which becomes the UI thread. No toolkit header is part of this interface.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/shell/core/shell.h"

namespace tandrel {
class CredentialStore;
}

namespace tandrel::desktop {

// What a program embedding the back end (the smoke test) may do with the main page once it has
// loaded. Every call is made on the UI thread and answers there.
class GtkPageDriver {
 public:
  virtual ~GtkPageDriver() = default;
  // Posts one frame through the page's own bridge, as the page does, and hands over the reply
  // frame (or the script's failure text prefixed "script failed: ").
  virtual void call(std::string frame, std::function<void(std::string)> done) = 0;
  // The same, posted from a frame inside the main page instead of its top frame.
  virtual void call_from_inner_frame(std::string frame, std::function<void(std::string)> done) = 0;
  // Runs the script as the body of an async function in the main page's top frame and hands over
  // what it returns, as text (the failure text prefixed "script failed: " when it throws).
  virtual void evaluate(std::string script, std::function<void(std::string)> done) = 0;
  // Moves the pointer to the point of the main page (its CSS pixels from the top left of the
  // view) and clicks there with the first button, as a user does.
  virtual void click(double x, double y) = 0;
  // Accepts the certificate (a PEM file) for the host in the web views' TLS connections besides
  // those the system trusts, as for a test's loopback server. Fails when the file is unreadable.
  virtual ShellResult trust_certificate(const std::string& host,
                                        const std::filesystem::path& pem) = 0;
  // Writes a PNG of the visible part of the main page.
  virtual void snapshot(std::filesystem::path png, std::function<void(ShellResult)> done) = 0;
  // Ends the program as the tray's quit item does, with the given exit status.
  virtual void quit(int status) = 0;
  // Acts as the tray menu's item with this id does.
  virtual void choose_tray_item(const std::string& id) = 0;
  // Asks the main window to close, as the window manager's close button does.
  virtual void close_main_window() = 0;
  // Whether the main window is shown (a minimised window counts as shown).
  virtual bool main_window_visible() = 0;
  // Runs the job on the UI thread; may be called from any thread.
  virtual void post(std::function<void()> job) = 0;
  // Ends the main page's web process, as a crash of it would; `loaded` runs once the window has
  // loaded its page again.
  virtual void end_page_process(std::function<void()> loaded) = 0;
};

struct GtkRunOptions {
  std::filesystem::path data_dir;
  // None: the system keychain.
  std::shared_ptr<CredentialStore> credentials;
  // Called once, when the main page has first finished loading.
  std::function<void(GtkPageDriver&)> on_main_page_loaded;
  // The windows' pages may be driven through the web engine's WebDriver, which reaches the
  // program through the inspector server named by WEBKIT_INSPECTOR_SERVER. Debug builds only: a
  // release build refuses to start with it, since any local process could then drive the app.
  bool automation = false;
};

// Runs the program until the tray's quit item, SIGINT or SIGTERM, then ends in order (the
// background tick stopped, the commands ended, the database closed, the lock released) and
// returns the exit status: 0 after a quit, 0 also when another run on the same data directory
// showed its main window at this start's request (kShownByRunningText on standard output), 1
// when the start failed (the reason is written to
// standard error as "tandrel: {}"), the context's failure status when the application context
// cannot be built.
int run_gtk_app(GtkRunOptions options);

}  // namespace tandrel::desktop

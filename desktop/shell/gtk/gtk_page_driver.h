// The main page driven from outside the program: the page driver a program embedding the back end
// is handed once the page has loaded (GtkPageDriver, gtk_app.h), and the web engine's WebDriver
// sessions, which drive the windows that are there. Both act on the UI thread, as a user does.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/shell/core/shell.h"
#include "desktop/shell/gtk/gtk_app.h"
#include "desktop/shell/gtk/gtk_ui.h"
#include "desktop/shell/gtk/gtk_windows.h"

namespace tandrel::desktop {

// What the driver does through the app rather than through its windows: ending the program and
// acting as a tray menu item.
struct GtkDriverActions {
  std::function<void(int status)> quit;
  std::function<void(const std::string& id)> choose_tray_item;
};

// The page driver over the app's windows and its web context, which it holds a reference of. The
// main window is the one labelled kMainWindow; a call that finds no main page fails as
// GtkPageDriver says. Made and used on the UI thread.
class GtkMainPageDriver final : public GtkPageDriver {
 public:
  GtkMainPageDriver(std::shared_ptr<GtkWindows> windows, std::shared_ptr<GtkUi> ui,
                    WebKitWebContext* web_context, GtkDriverActions actions);
  // Lets go of the web context, which then starts no session on this driver's behalf.
  ~GtkMainPageDriver() override;
  GtkMainPageDriver(const GtkMainPageDriver&) = delete;
  GtkMainPageDriver& operator=(const GtkMainPageDriver&) = delete;

  void call(std::string frame, std::function<void(std::string)> done) override;
  void call_from_inner_frame(std::string frame, std::function<void(std::string)> done) override;
  void evaluate(std::string script, std::function<void(std::string)> done) override;
  void click(double x, double y) override;
  ShellResult trust_certificate(const std::string& host, const std::filesystem::path& pem) override;
  void snapshot(std::filesystem::path png, std::function<void(ShellResult)> done) override;
  void quit(int status) override { actions_.quit(status); }
  void choose_tray_item(const std::string& id) override { actions_.choose_tray_item(id); }
  void close_main_window() override;
  bool main_window_visible() override;
  void post(std::function<void()> job) override { (void)ui_->post(std::move(job)); }
  void end_page_process(std::function<void()> loaded) override;

  // Lets the web engine's WebDriver sessions drive the windows: a session names the program
  // "tandrel" and takes the main window's view rather than opening one of its own.
  void allow_webdriver_sessions();

 private:
  GtkWindowEntry* main_entry();
  // Runs the script as the body of an async function with the argument `frame` in the main
  // page's top frame and hands over its value as text.
  void run_script(const char* script, std::string frame, std::function<void(std::string)> done);

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  std::shared_ptr<GtkWindows> windows_;
  std::shared_ptr<GtkUi> ui_;
  WebKitWebContext* web_context_;
  GtkDriverActions actions_;
};

}  // namespace tandrel::desktop

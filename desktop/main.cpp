// tandrel: starts the assistant on the web back end, prints the address that opens it and runs
// until SIGINT or SIGTERM, then ends in order (the background tick stopped, the database closed).
// With --shell=gtk it runs in desktop windows and the tray instead, until the tray's quit item.
#include <fmt/core.h>
#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/context/app_context.h"
#include "desktop/shell/core/launch_options.h"
#include "desktop/shell/core/startup.h"
#include "desktop/shell/gtk/gtk_app.h"
#include "desktop/shell/web/web_app.h"
#include "desktop/version.h"

namespace {

int run(const tandrel::desktop::LaunchOptions& launch) {
  using namespace tandrel::desktop;
#ifdef __GLIBC__
  // A block of a mebibyte or more (an answer's text, a list over every stored mail) is mapped on
  // its own and handed back when freed. Left to itself, glibc raises that line to the size of
  // each mapped block freed (up to 32 MiB) and then keeps what such texts leave in its arenas: at
  // 100,000 mails a run of full reads left 56 MiB free but resident beside 175 MiB in use. A fixed
  // line also keeps the trimming of the arenas' tops at its default.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  // First of all, before any secret is read.
  if (auto kept = keep_process_private(); !kept) {
    fmt::print(stderr, "tandrel: {}\n", kept.error());
    return 1;
  }
  if (auto env = apply_environment_defaults(); !env) {
    fmt::print(stderr, "tandrel: {}\n", env.error());
    return 1;
  }
  auto dir = resolve_data_dir(launch.data_dir, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!dir) {
    fmt::print(stderr, "tandrel: {}\n", dir.error());
    return 1;
  }
  if (launch.shell == ShellKind::kGtk) {
    GtkRunOptions gtk;
    gtk.data_dir = *dir;
    gtk.automation = launch.automation;
    return run_gtk_app(std::move(gtk));
  }

  // Blocked before any thread starts, so every thread inherits the mask and the signals are
  // taken only by sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Before any window or page exists; a context that cannot be built ends the run with its
  // own status.
  auto context = load_app_context(app_config(), stderr);
  if (!context) return context.error();

  StartOptions options;
  options.data_dir = *dir;
  options.context = std::move(*context);
  options.port = launch.port.value_or(0);
  options.new_web_key = launch.new_web_key;
  // Each printed address opens one tab: once it is used, the next one is printed.
  options.on_new_address = [](const std::string& url) {
    fmt::print("For a new tab, open {}\n", url);
    std::fflush(stdout);
  };
  auto app = WebApp::start(std::move(options));
  if (!app && app.error() == kShownByRunningText) {
    // The running desktop shell brought its window back; nothing more is asked of this start.
    fmt::print("{}\n", app.error());
    return 0;
  }
  if (!app) {
    fmt::print(stderr, "tandrel: {}\n", app.error());
    return 1;
  }
  fmt::print("Tandrel is running at {}\n", (*app)->url());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  fmt::print("Tandrel is stopping\n");
  std::fflush(stdout);
  (*app)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto launch = tandrel::desktop::parse_launch_options(args);
  if (!launch) {
    fmt::print(stderr, "tandrel: {}\n{}\n", launch.error(), tandrel::desktop::kUsage);
    return 2;
  }
  if (launch->show_help) {
    fmt::print("{}\n", tandrel::desktop::kUsage);
    return 0;
  }
  if (launch->show_version) {
    fmt::print("{}\n", tandrel::desktop::kAppVersion);
    return 0;
  }
  return run(*launch);
}

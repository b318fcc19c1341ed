// Starts the desktop back end on a fresh data directory, waits for the main page, calls three
// commands through the page's own bridge, saves a screenshot of the page and quits through the
// tray's quit path. Exits 0 only when every answer was ok, the screenshot was written and the
// program ended with status 0.
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/credentials/credential_store.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "desktop/shell/gtk/gtk_app.h"

namespace {

using tandrel::desktop::GtkPageDriver;

struct Smoke {
  std::filesystem::path screenshot;
  // The last one moves and shows the bubble window and starts the tray blink from the command
  // thread, through the UI thread.
  std::vector<std::pair<std::string, std::string>> commands = {
      {"cmd_settings", "{}"},
      {"cmd_snapshot", "{}"},
      {"cmd_set_bubble_window_state", R"({"visible":true,"height":152,"stackCount":1})"},
  };
  size_t next = 0;
  bool failed = false;

  void fail(GtkPageDriver& page, const std::string& why) {
    fmt::print(stderr, "gtk_smoke: {}\n", why);
    failed = true;
    page.quit(0);
  }

  void step(GtkPageDriver& page) {
    if (next == commands.size()) {
      page.snapshot(screenshot, [this, &page](tandrel::desktop::ShellResult written) {
        if (!written) return fail(page, written.error());
        fmt::print("gtk_smoke: screenshot {}\n", screenshot.string());
        page.quit(0);
      });
      return;
    }
    const auto& [name, args] = commands[next++];
    const std::string frame =
        fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", 100 + next, name, args);
    page.call(frame, [this, &page, name](std::string reply) {
      auto parsed = tandrel::parse_json_value(reply);
      const tandrel::JsonValue* ok = parsed ? parsed->find("ok") : nullptr;
      if (!ok || !ok->is_bool() || !*ok->as_bool()) {
        return fail(page, fmt::format("{} answered {}", name, reply));
      }
      fmt::print("gtk_smoke: {} ok ({} bytes)\n", name, reply.size());
      step(page);
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: gtk_smoke DATA_DIR SCREENSHOT_PNG\n");
    return 2;
  }
  Smoke smoke;
  smoke.screenshot = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(smoke.screenshot.parent_path(), ec);
  std::filesystem::remove(smoke.screenshot, ec);

  tandrel::desktop::GtkRunOptions options;
  options.data_dir = argv[1];
  // No keychain is reachable in the test's private session; secrets stay in memory.
  options.credentials = std::make_shared<tandrel::MemoryCredentialStore>();
  options.on_main_page_loaded = [&smoke](GtkPageDriver& page) { smoke.step(page); };
  const int status = tandrel::desktop::run_gtk_app(std::move(options));
  if (status != 0) {
    fmt::print(stderr, "gtk_smoke: the shell exited with {}\n", status);
    return 1;
  }
  if (smoke.failed || smoke.next != smoke.commands.size()) return 1;
  if (!std::filesystem::exists(smoke.screenshot) ||
      std::filesystem::file_size(smoke.screenshot) == 0) {
    fmt::print(stderr, "gtk_smoke: no screenshot\n");
    return 1;
  }
  return 0;
}

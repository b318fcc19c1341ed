// Starts the desktop back end on a fresh data directory, waits for the main page, calls
// commands through the page's own bridge, has a frame inside the page try the same bridge, saves
// a screenshot of the page and quits through the tray's quit path. Exits 0 only when every
// top-frame answer was ok, every inner-frame call was refused with its exact text, the
// screenshot was written and the program ended with status 0.
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/credentials/credential_store.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "desktop/shell/gtk/gtk_app.h"

namespace {

using tandrel::desktop::GtkPageDriver;

// One call of the smoke: from the page's top frame (which must be answered ok) or from a frame
// inside the page (which must be refused for that command). "{listener}" in the arguments stands
// for the id the page's own listen call was answered with.
struct Step {
  bool inner = false;
  std::string name;
  std::string args;
};

struct Smoke {
  std::filesystem::path screenshot;
  // The last one moves and shows the bubble window and starts the tray blink from the command
  // thread, through the UI thread. A frame inside the page can neither hide nor close the window,
  // nor end the top frame's listener (by a guessed id or the real one), nor call a command.
  std::vector<Step> steps = {
      {false, "cmd_settings", "{}"},
      {false, "cmd_snapshot", "{}"},
      {false, "plugin:event|listen", R"({"event":"sync_progress"})"},
      {true, "plugin:window|hide", "{}"},
      {true, "plugin:window|close", "{}"},
      {true, "plugin:event|unlisten", R"({"event":"sync_progress","eventId":1})"},
      {true, "plugin:event|unlisten", R"({"event":"sync_progress","eventId":{listener}})"},
      {true, "plugin:event|listen", R"({"event":"chat_turn"})"},
      {true, "cmd_snapshot", "{}"},
      {true, "cmd_set_bubble_window_state", R"({"visible":false,"height":1,"stackCount":0})"},
      {false, "cmd_set_bubble_window_state", R"({"visible":true,"height":152,"stackCount":1})"},
  };
  size_t next = 0;
  std::string listener = "0";
  bool failed = false;

  void fail(GtkPageDriver& page, const std::string& why) {
    fmt::print(stderr, "gtk_smoke: {}\n", why);
    failed = true;
    page.quit(0);
  }

  void step(GtkPageDriver& page) {
    if (next == steps.size()) {
      page.snapshot(screenshot, [this, &page](tandrel::desktop::ShellResult written) {
        if (!written) return fail(page, written.error());
        fmt::print("gtk_smoke: screenshot {}\n", screenshot.string());
        page.quit(0);
      });
      return;
    }
    const Step& s = steps[next++];
    std::string args = s.args;
    if (const size_t at = args.find("{listener}"); at != std::string::npos) {
      args.replace(at, std::string_view("{listener}").size(), listener);
    }
    const uint64_t id = 100 + next;
    const std::string frame = fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, s.name, args);
    auto check = [this, &page, s, id, args](std::string reply) {
      const std::string shown = fmt::format("{} {}{}", s.name, args, s.inner ? " (inner)" : "");
      if (s.inner) {
        const std::string refused = fmt::format(
            R"({{"id":{},"ok":false,"error":"Command {} not allowed by ACL"}})", id, s.name);
        if (reply != refused) return fail(page, fmt::format("{} answered {}", shown, reply));
        fmt::print("gtk_smoke: {} refused\n", shown);
        return step(page);
      }
      auto parsed = tandrel::parse_json_value(reply);
      const tandrel::JsonValue* ok = parsed ? parsed->find("ok") : nullptr;
      if (!ok || !ok->is_bool() || !*ok->as_bool()) {
        return fail(page, fmt::format("{} answered {}", shown, reply));
      }
      if (s.name == "plugin:event|listen") listener = parsed->find("result")->dump();
      fmt::print("gtk_smoke: {} ok ({} bytes)\n", shown, reply.size());
      step(page);
    };
    if (s.inner) {
      page.call_from_inner_frame(frame, std::move(check));
    } else {
      page.call(frame, std::move(check));
    }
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
  if (smoke.failed || smoke.next != smoke.steps.size()) return 1;
  if (!std::filesystem::exists(smoke.screenshot) ||
      std::filesystem::file_size(smoke.screenshot) == 0) {
    fmt::print(stderr, "gtk_smoke: no screenshot\n");
    return 1;
  }
  return 0;
}

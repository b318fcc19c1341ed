// Starts the desktop back end on a fresh data directory, waits for the main page, calls
// commands through the page's own bridge, has a frame inside the page try the same bridge (every
// call refused with its exact text) and saves a screenshot of the page. Then, as a user on
// a desktop without a tray host: hides the main window from the tray menu and starts the
// program a second time on the same data directory, which must end with status 0 once the
// running one showed its window again; closes the window from the page's own close button and
// as the window manager does, neither of which may hide it (nothing would bring it back). Quits
// through the tray's quit path. Exits 0 only when every step held and the program ended with 0.
//
// Run as "gtk_smoke --second DATA_DIR", it is that second start; as "gtk_smoke --mail-preview
// DATA_DIR SCREENSHOT_PNG", the mail preview's test of mail_preview.cpp.
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/credentials/credential_store.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "desktop/shell/gtk/gtk_app.h"
#include "desktop/tests/gtk_smoke/mail_preview.h"

extern char** environ;

namespace {

using tandrel::desktop::GtkPageDriver;

// Starts this program as the second start on the directory and waits for its exit status; -1
// when it cannot be started or did not exit normally.
int second_start(const std::filesystem::path& data_dir) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string dir = data_dir.string();
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--second"),
                             const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Waits until the page's screens are built (its navigation is there); what the page shows when
// they are not after a minute.
constexpr const char* kScreensShown = R"JS(for (let i = 0; i < 600; ++i) {
  if (document.querySelector('.nav-item')) return 'shown';
  await new Promise((r) => setTimeout(r, 100));
}
return document.body.innerText.slice(0, 300);)JS";

// One call of the smoke: from the page's top frame (which must be answered ok) or from a frame
// inside the page (which must be refused for that command). "{listener}" in the arguments stands
// for the id the page's own listen call was answered with.
struct Step {
  bool inner = false;
  std::string name;
  std::string args;
};

struct Smoke {
  std::filesystem::path data_dir;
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
  size_t step_index = 0;
  // The frame id of the last call.
  uint64_t next = 0;
  std::string listener = "0";
  bool failed = false;
  bool window_steps_done = false;
  bool page_process_ended = false;
  std::thread second;

  void fail(GtkPageDriver& page, const std::string& why) {
    fmt::print(stderr, "gtk_smoke: {}\n", why);
    failed = true;
    page.quit(0);
  }

  // Sends one frame through the page's bridge; `then` runs when the answer was ok.
  void call(GtkPageDriver& page, const std::string& name, const std::string& args,
            std::function<void()> then) {
    const std::string frame =
        fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", 100 + ++next, name, args);
    page.call(frame, [this, &page, name, then = std::move(then)](std::string reply) {
      auto parsed = tandrel::parse_json_value(reply);
      const tandrel::JsonValue* ok = parsed ? parsed->find("ok") : nullptr;
      if (!ok || !ok->is_bool() || !*ok->as_bool()) {
        return fail(page, fmt::format("{} answered {}", name, reply));
      }
      if (name == "plugin:event|listen") listener = parsed->find("result")->dump();
      fmt::print("gtk_smoke: {} ok ({} bytes)\n", name, reply.size());
      then();
    });
  }

  // Sends one frame from a frame inside the page; `then` runs when it was refused as a call
  // without the page key is.
  void call_inside(GtkPageDriver& page, const std::string& name, const std::string& args,
                   std::function<void()> then) {
    const uint64_t id = 100 + ++next;
    const std::string frame = fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, name, args);
    page.call_from_inner_frame(
        frame, [this, &page, id, name, args, then = std::move(then)](std::string reply) {
          const std::string refused = fmt::format(
              R"({{"id":{},"ok":false,"error":"Command {} not allowed by ACL"}})", id, name);
          if (reply != refused) {
            return fail(page, fmt::format("{} {} (inner) answered {}", name, args, reply));
          }
          fmt::print("gtk_smoke: {} {} (inner) refused\n", name, args);
          then();
        });
  }

  void step(GtkPageDriver& page) {
    if (step_index < steps.size()) {
      const Step& s = steps[step_index++];
      std::string args = s.args;
      if (const size_t at = args.find("{listener}"); at != std::string::npos) {
        args.replace(at, std::string_view("{listener}").size(), listener);
      }
      auto then = [this, &page] { step(page); };
      if (s.inner) return call_inside(page, s.name, args, std::move(then));
      return call(page, s.name, args, std::move(then));
    }
    // A page whose web process ended (a crash) comes back: its bridge answers again and its
    // screens are built again (the screenshot below is of the page loaded the second time).
    if (!page_process_ended) {
      page_process_ended = true;
      return page.end_page_process([this, &page] {
        call(page, "cmd_settings", "{}", [this, &page] {
          page.evaluate(kScreensShown, [this, &page](std::string shown) {
            if (shown != "shown") {
              return fail(page, "after its web process ended the page showed: " + shown);
            }
            fmt::print("gtk_smoke: the page came back after its web process ended\n");
            step(page);
          });
        });
      });
    }
    page.snapshot(screenshot, [this, &page](tandrel::desktop::ShellResult written) {
      if (!written) return fail(page, written.error());
      fmt::print("gtk_smoke: screenshot {}\n", screenshot.string());
      window_steps(page);
    });
  }

  void window_steps(GtkPageDriver& page) {
    page.choose_tray_item("tray-hide-main");
    if (page.main_window_visible()) return fail(page, "the tray's hide item left the window shown");
    // The second start waits for the running one, whose answer comes from the UI thread: it runs
    // beside it, and its result is looked at back on the UI thread.
    second = std::thread([this, &page] {
      const int status = second_start(data_dir);
      page.post([this, &page, status] {
        if (status != 0) return fail(page, fmt::format("the second start exited with {}", status));
        if (!page.main_window_visible()) {
          return fail(page, "the second start did not bring the main window back");
        }
        fmt::print("gtk_smoke: the second start showed the main window\n");
        closes_keep_the_window(page);
      });
    });
  }

  // No tray host runs under the virtual display, so a close must not hide the window.
  void closes_keep_the_window(GtkPageDriver& page) {
    call(page, "plugin:window|close", "{}", [this, &page] {
      if (!page.main_window_visible()) return fail(page, "the page's close button hid the window");
      page.close_main_window();
      if (!page.main_window_visible()) return fail(page, "the window manager's close hid it");
      fmt::print("gtk_smoke: closing without a tray host keeps the main window\n");
      window_steps_done = true;
      page.quit(0);
    });
  }
};

tandrel::desktop::GtkRunOptions run_options(const std::filesystem::path& data_dir) {
  tandrel::desktop::GtkRunOptions options;
  options.data_dir = data_dir;
  // No keychain is reachable in the test's private session; secrets stay in memory.
  options.credentials = std::make_shared<tandrel::MemoryCredentialStore>();
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--second") {
    return tandrel::desktop::run_gtk_app(run_options(argv[2]));
  }
  if (argc == 4 && std::string(argv[1]) == "--mail-preview") {
    return tandrel::desktop::smoke::run_mail_preview(argv[2], argv[3]);
  }
  if (argc != 3) {
    fmt::print(stderr, "usage: gtk_smoke DATA_DIR SCREENSHOT_PNG\n");
    return 2;
  }
  Smoke smoke;
  smoke.data_dir = argv[1];
  smoke.screenshot = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(smoke.screenshot.parent_path(), ec);
  std::filesystem::remove(smoke.screenshot, ec);

  auto options = run_options(smoke.data_dir);
  options.on_main_page_loaded = [&smoke](GtkPageDriver& page) { smoke.step(page); };
  const int status = tandrel::desktop::run_gtk_app(std::move(options));
  if (smoke.second.joinable()) smoke.second.join();
  if (status != 0) {
    fmt::print(stderr, "gtk_smoke: the shell exited with {}\n", status);
    return 1;
  }
  if (smoke.failed || !smoke.window_steps_done) return 1;
  if (!std::filesystem::exists(smoke.screenshot) ||
      std::filesystem::file_size(smoke.screenshot) == 0) {
    fmt::print(stderr, "gtk_smoke: no screenshot\n");
    return 1;
  }
  return 0;
}

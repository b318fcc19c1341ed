#include "desktop/shell/core/tray_blinker.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace tandrel::desktop {
namespace {

void blink_loop(std::shared_ptr<std::atomic<bool>> running, ShellHandle app, std::string tray_id,
                IconImage normal, IconImage alternate, TrayBlinker::Sleep sleep) {
  bool show_alternate = false;
  while (running->load()) {
    const IconImage& image = show_alternate ? alternate : normal;
    if (app.ui) {
      (void)app.ui->post([app, tray_id, image] { apply_tray_icon(app, tray_id, image); });
    }
    show_alternate = !show_alternate;
    sleep(kBlinkInterval);
  }
}

}  // namespace

IconImage normal_tray_image(const std::optional<IconImage>& window_icon) {
  if (window_icon) return *window_icon;
  return IconImage{{0, 0, 0, 0}, 1, 1};
}

IconImage alternate_tray_image(const IconImage& normal) {
  IconImage out = normal;
  const size_t whole = out.rgba.size() / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) {
    if (out.rgba[i + 3] == 0) continue;
    out.rgba[i] = static_cast<uint8_t>((out.rgba[i] + 220) / 2);
    out.rgba[i + 1] = static_cast<uint8_t>(out.rgba[i + 1] * 6 / 10);
    out.rgba[i + 2] = static_cast<uint8_t>(out.rgba[i + 2] * 4 / 10);
  }
  return out;
}

void apply_tray_icon(const ShellHandle& app, const std::string& tray_id, const IconImage& image) {
  if (!app.tray) return;
  if (auto set = app.tray->set_icon(tray_id, image); !set) {
    fmt::print(stderr, "[tray] set_icon failed: {}\n", set.error());
  }
}

TrayBlinker::TrayBlinker(ShellHandle app, std::string tray_id, IconImage normal, Sleep sleep)
    : app_(std::move(app)),
      tray_id_(std::move(tray_id)),
      normal_(std::move(normal)),
      alternate_(alternate_tray_image(normal_)),
      sleep_(sleep ? std::move(sleep)
                   : Sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })) {}

void TrayBlinker::set_blinking(bool on) {
  std::lock_guard lock(mutex_);
  if (on == (running_ != nullptr)) return;
  if (!on) {
    running_->store(false);
    running_.reset();
    if (app_.ui) {
      (void)app_.ui->post(
          [app = app_, id = tray_id_, image = normal_] { apply_tray_icon(app, id, image); });
    }
    return;
  }
  running_ = std::make_shared<std::atomic<bool>>(true);
  try {
    std::thread thread([running = running_, app = app_, id = tray_id_, normal = normal_,
                        alternate = alternate_, sleep = sleep_]() mutable {
      // The kernel keeps 15 characters of a thread's name.
      pthread_setname_np(pthread_self(), "tandrel-tray-bl");
      blink_loop(std::move(running), std::move(app), std::move(id), std::move(normal),
                 std::move(alternate), std::move(sleep));
    });
    // Stopping never waits for the thread: it ends at its next look at the flag.
    thread.detach();
    ++threads_started_;
  } catch (const std::system_error&) {
    // Without a thread the blink still counts as on, and the next stop clears it.
  }
}

bool TrayBlinker::blinking() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

size_t TrayBlinker::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_started_;
}

}  // namespace tandrel::desktop

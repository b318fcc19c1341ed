// The tray icon's blink: while bubbles wait and the user is not in the main window, the icon
// alternates between its normal image and a red-tinted copy. One blinker serves the one tray
// icon; it may be switched on and off from any thread, and every change of the image runs on
// the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

inline constexpr std::chrono::milliseconds kBlinkInterval{550};

// The normal tray image: a copy of the window icon, or one fully transparent pixel without one.
IconImage normal_tray_image(const std::optional<IconImage>& window_icon);

// The red-tinted copy: every whole pixel whose alpha is not 0 gets red (r + 220) / 2, green
// g * 6 / 10, blue b * 4 / 10, alpha unchanged; transparent pixels and trailing bytes stay.
IconImage alternate_tray_image(const IconImage& normal);

// Sets the tray icon's image; run on the UI thread. A missing tray or icon does nothing; a
// failed change is reported as "[tray] set_icon failed: {}" on standard error.
void apply_tray_icon(const ShellHandle& app, const std::string& tray_id, const IconImage& image);

class TrayBlinker {
 public:
  // How the blink thread waits between two images; tests pass one that waits on their own gate.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // Not blinking. Both images are prepared here, once. No sleep given: the real clock's.
  TrayBlinker(ShellHandle app, std::string tray_id, IconImage normal, Sleep sleep = nullptr);
  TrayBlinker(const TrayBlinker&) = delete;
  TrayBlinker& operator=(const TrayBlinker&) = delete;

  // Starts or stops the blink; a call that asks for the current state does nothing. Starting
  // runs one thread ("tandrel-tray-blink") that posts the normal image, then the alternate one
  // an interval later, and so on; stopping tells it to end at its next check (without waiting
  // for it) and posts the normal image. Failed posts and a thread that cannot start are ignored.
  void set_blinking(bool on);

  bool blinking() const;
  // How many blink threads were started so far.
  size_t threads_started() const;
  const IconImage& normal() const { return normal_; }
  const IconImage& alternate() const { return alternate_; }

 private:
  const ShellHandle app_;
  const std::string tray_id_;
  const IconImage normal_;
  const IconImage alternate_;
  const Sleep sleep_;

  mutable std::mutex mutex_;
  // Present while a blink is on; the blink thread holds the other share. A flag once false
  // stays false: a new blink gets a new flag.
  std::shared_ptr<std::atomic<bool>> running_;
  size_t threads_started_ = 0;
};

}  // namespace tandrel::desktop

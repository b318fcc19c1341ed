// The desktop back end's UI loop: the GTK main loop, which owns every window, the tray and the
// dialogs. Other threads post their work to it; on_ui runs a job there and waits for its value.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// The answer of a post or of on_ui once the loop has ended.
inline constexpr std::string_view kLoopEnded = "the UI loop has ended";

// Posts to the GTK main loop. Once ended, posts fail and jobs still queued are dropped unrun (a
// waiting caller then sees its promise broken), so nothing touches a window after the end.
class GtkUi final : public UiLoop {
 public:
  // The calling thread becomes the UI thread.
  GtkUi() : thread_(std::this_thread::get_id()) {}

  ShellResult post(std::function<void()> job) override;

  bool on_ui_thread() const { return std::this_thread::get_id() == thread_; }

  // Refuses later posts and drops the queued jobs; call on the UI thread after the loop left.
  void end();

  bool ended() const;

 private:
  struct Job {
    GtkUi* ui;
    std::function<void()> body;
  };
  static gboolean run(gpointer data);
  static void drop(gpointer data);

  const std::thread::id thread_;
  mutable std::mutex mutex_;
  bool ended_ = false;
};

// Runs `f` on the UI thread and waits for its value: at once on the UI thread, else posted.
template <class T, class F>
ShellValue<T> on_ui(GtkUi& ui, F&& f) {
  if (ui.on_ui_thread()) return f();
  auto promise = std::make_shared<std::promise<ShellValue<T>>>();
  auto future = promise->get_future();
  auto posted = ui.post([promise, f = std::forward<F>(f)]() mutable { promise->set_value(f()); });
  if (!posted) return unexpected(std::move(posted).error());
  try {
    return future.get();
  } catch (const std::future_error&) {
    return unexpected(std::string(kLoopEnded));
  }
}

}  // namespace tandrel::desktop

#include "desktop/shell/core/bubble_publisher.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "desktop/shell/core/events.h"
#include "desktop/shell/core/window_rules.h"

namespace tandrel::desktop {

Expected<std::string, std::string> bubble_payload_json(const BubbleSpecDto& b) {
  auto text = b.to_json();
  if (!text) return unexpected(text.error().to_string());
  return std::move(*text);
}

void BubblePublisher::attach(ShellHandle app) {
  std::lock_guard lock(mutex_);
  if (!app_) app_ = std::move(app);
}

CoreResult<void> BubblePublisher::publish(const BubbleSpecDto& payload) {
  std::optional<ShellHandle> app;
  {
    std::lock_guard lock(mutex_);
    app = app_;
  }
  if (!app || !app->ui) {
    return unexpected(CoreError::Adapter("bubble publisher is not attached to the application"));
  }
  auto text = writer_(payload);
  if (!text) {
    return unexpected(CoreError::Adapter(fmt::format("emit bubble_show failed: {}", text.error())));
  }
  const std::string& id = payload.bubble_id;
  std::unique_lock lock(mutex_);
  waiting_.insert(id);
  const auto done_waiting = [&] {
    if (auto it = waiting_.find(id); it != waiting_.end()) waiting_.erase(it);
    if (!waiting_.contains(id)) shown_.erase(id);
  };
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timing_.limit;
  auto next_send = start;
  const long limit_seconds =
      std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(timing_.limit).count());
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!shown_.contains(id) && now >= next_send) {
      lock.unlock();
      auto posted = app->ui->post([app = *app, json = *text] { emit_bubble_show(app, json); });
      lock.lock();
      if (!posted) {
        done_waiting();
        return unexpected(
            CoreError::Adapter(fmt::format("dispatch bubble to main thread: {}", posted.error())));
      }
      next_send = now + timing_.resend;
    }
    if (shown_.contains(id)) {
      // The page has it; the window may still be on its way to the screen.
      lock.unlock();
      const bool on_screen = app->windows && [&] {
        auto answer = app->windows->is_on_screen(kBubbleWindow);
        return answer && *answer;
      }();
      lock.lock();
      if (on_screen) {
        done_waiting();
        return {};
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        done_waiting();
        return unexpected(
            CoreError::Adapter(fmt::format(fmt::runtime(kBubbleNotOnScreen), limit_seconds)));
      }
      changed_.wait_for(lock, timing_.poll);
      continue;
    }
    if (now >= deadline) {
      done_waiting();
      return unexpected(
          CoreError::Adapter(fmt::format(fmt::runtime(kBubbleNotTaken), limit_seconds)));
    }
    changed_.wait_until(lock, std::min(next_send, deadline), [&] { return shown_.contains(id); });
  }
}

void BubblePublisher::note_shown(const std::vector<std::string>& bubble_ids) {
  {
    std::lock_guard lock(mutex_);
    for (const std::string& id : bubble_ids) {
      if (waiting_.contains(id)) shown_.insert(id);
    }
  }
  changed_.notify_all();
}

void emit_bubble_show(const ShellHandle& app, const std::string& payload_json) {
  static_assert(std::is_same_v<ev::BubbleShow::Payload, BubbleSpecDto>);
  if (app.events) app.events->emit(ev::BubbleShow::name, payload_json);
}

}  // namespace tandrel::desktop

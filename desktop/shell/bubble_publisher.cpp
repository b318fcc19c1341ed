/*
 * Passes a bubble from the publishing thread to the UI loop in a job that owns copies of the
 * handle, the writer and the bubble. The JSON is written when that job runs, so a writer failure
 * goes to standard error and publish has already returned success.
 */
#include "desktop/shell/bubble_publisher.h"

#include <fmt/format.h>

#include <cstdio>
#include <type_traits>
#include <utility>

#include "desktop/shell/events.h"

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
    // The handle is copied out under the lock, so the post below runs without holding mutex_.
    std::lock_guard lock(mutex_);
    app = app_;
  }
  if (!app || !app->ui) {
    return unexpected(CoreError::Adapter("bubble publisher is not attached to the application"));
  }
  auto posted = app->ui->post(
      [app = *app, writer = writer_, copy = payload] { emit_bubble_show(app, writer, copy); });
  if (!posted) {
    return unexpected(
        CoreError::Adapter(fmt::format("dispatch bubble to main thread: {}", posted.error())));
  }
  return {};
}

void emit_bubble_show(const ShellHandle& app, const BubblePayloadWriter& writer,
                      const BubbleSpecDto& payload) {
  auto text = writer(payload);
  if (!text) {
    fmt::print(stderr, "[bubble] emit bubble_show failed: {}\n", text.error());
    return;
  }
  // Changing the event's declared payload type without changing this function stops the build.
  static_assert(std::is_same_v<ev::BubbleShow::Payload, BubbleSpecDto>);
  if (app.events) app.events->emit(ev::BubbleShow::name, *text);
}

}  // namespace tandrel::desktop

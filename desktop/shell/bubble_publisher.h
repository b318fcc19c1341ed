// The service's bubble sink in the shell: a bubble from any thread (the background tick, a
// command) is posted to the UI loop, which sends it to the pages as "bubble_show". Publishing
// never waits for a page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/notify/adapters.h"
#include "desktop/shell/shell.h"

namespace tandrel::desktop {

// Writes a bubble as the JSON text of the "bubble_show" payload; fails with the writer's text.
using BubblePayloadWriter = std::function<Expected<std::string, std::string>(const BubbleSpecDto&)>;

// The writer both shells publish with: the record's own writer, keys in declaration order.
Expected<std::string, std::string> bubble_payload_json(const BubbleSpecDto& b);

class BubblePublisher final : public BubbleSink {
 public:
  explicit BubblePublisher(BubblePayloadWriter writer) : writer_(std::move(writer)) {}

  // Fills the handle slot; only the first call counts.
  void attach(ShellHandle app);

  // Posts the sending of a copy of the bubble to the UI loop and returns at once. Adapter errors:
  // "bubble publisher is not attached to the application" before attach, "dispatch bubble to
  // main thread: {}" when the loop refuses the post.
  CoreResult<void> publish(const BubbleSpecDto& payload) override;

 private:
  BubblePayloadWriter writer_;
  std::mutex mutex_;
  std::optional<ShellHandle> app_;
};

// The posted job: sends "bubble_show" with the payload to every page. A payload that cannot be
// written is reported as "[bubble] emit bubble_show failed: {}" on standard error, nothing else.
void emit_bubble_show(const ShellHandle& app, const BubblePayloadWriter& writer,
                      const BubbleSpecDto& payload);

}  // namespace tandrel::desktop

// The service's bubble sink in the shell: a bubble from any thread (the background tick, a
// command) is posted to the UI loop, which sends it to the pages as "bubble_show". A bubble
// counts as delivered only once it is on the screen: the page that shows bubbles has reported it
// on its stack (cmd_set_bubble_window_state) and the bubble window is on screen. Until then the
// publish waits, sending the bubble again now and then (to a page that was still loading), and
// fails when that does not happen in time, so that the channel retries it later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/notify/adapters.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// Writes a bubble as the JSON text of the "bubble_show" payload; fails with the writer's text.
using BubblePayloadWriter = std::function<Expected<std::string, std::string>(const BubbleSpecDto&)>;

// The writer both shells publish with: the record's own writer, keys in declaration order.
Expected<std::string, std::string> bubble_payload_json(const BubbleSpecDto& b);

// How long a publish waits for its bubble to come on screen, and how often it looks.
struct BubbleShowTiming {
  std::chrono::milliseconds limit{5000};
  // The bubble is sent again after this long without a report of it.
  std::chrono::milliseconds resend{1000};
  // How often the bubble window is looked at once the page has the bubble.
  std::chrono::milliseconds poll{50};
};

class BubblePublisher final : public BubbleSink {
 public:
  explicit BubblePublisher(BubblePayloadWriter writer, BubbleShowTiming timing = {})
      : writer_(std::move(writer)), timing_(timing) {}

  // Fills the handle slot; only the first call counts.
  void attach(ShellHandle app);

  // Posts the sending of a copy of the bubble to the UI loop and waits until it is on screen
  // (see above). Never call it on the UI thread, which it waits for. Adapter errors: "bubble
  // publisher is not attached to the application" before attach, "dispatch bubble to main
  // thread: {}" when the loop refuses the post, the writer's text for a payload it cannot
  // write, and kBubbleNotTaken or kBubbleNotOnScreen (the limit in seconds in place of {}) when
  // the bubble did not come on screen in time.
  CoreResult<void> publish(const BubbleSpecDto& payload) override;

  // The page's report of the bubbles it put on its stack, after the bubble window was asked to
  // show them. Ids nobody waits for are dropped.
  void note_shown(const std::vector<std::string>& bubble_ids);

 private:
  BubblePayloadWriter writer_;
  const BubbleShowTiming timing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ShellHandle> app_;
  // The bubbles whose publish is waiting, and those of them the page has reported.
  std::multiset<std::string> waiting_;
  std::set<std::string> shown_;
};

inline constexpr std::string_view kBubbleNotTaken = "气泡未能显示：{} 秒内没有页面收下它";
inline constexpr std::string_view kBubbleNotOnScreen =
    "气泡未能显示：气泡窗口 {} 秒内没有出现在屏幕上";

// The posted job: sends "bubble_show" with the payload (its JSON text) to every page.
void emit_bubble_show(const ShellHandle& app, const std::string& payload_json);

}  // namespace tandrel::desktop

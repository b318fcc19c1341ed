// The service's bubble sink in the shell: a bubble from any thread (the background tick, a
// command) is posted to the UI loop, which sends it to the pages as "bubble_show", and the
// publish returns at once. A bubble counts as shown only once it is on the screen: the page that
// shows bubbles has reported it on its stack (cmd_set_bubble_window_state) and the bubble window
// is on screen. The publisher's own thread watches for that, sends the bubble again now and then
// (to a page that was still loading), and tells the publish's caller how it ended: shown, or
// failed when that did not happen in time, so that the channel retries it later. Nobody waits
// on the window meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/notify/adapters.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// Writes a bubble as the JSON text of the "bubble_show" payload; fails with the writer's text.
using BubblePayloadWriter = std::function<Expected<std::string, std::string>(const BubbleSpecDto&)>;

// The writer both shells publish with: the record's own writer, keys in declaration order.
Expected<std::string, std::string> bubble_payload_json(const BubbleSpecDto& b);

// How long a published bubble may take to come on screen, and how often it is looked after.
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
  // Stops the watching thread; the bubbles still waiting are told nothing more (their
  // deliveries stay due and are made again by the next run).
  ~BubblePublisher() override;
  BubblePublisher(const BubblePublisher&) = delete;
  BubblePublisher& operator=(const BubblePublisher&) = delete;

  // Fills the handle slot; only the first call counts.
  void attach(ShellHandle app);

  // Posts the sending of a copy of the bubble to the UI loop and returns at once; the bubble is
  // sent again until the page reports it or the limit passes. Adapter errors: "bubble publisher
  // is not attached to the application" before attach, "dispatch bubble to main thread: {}"
  // when the loop refuses the post, "emit bubble_show failed: {}" with the writer's text for a
  // payload it cannot write.
  CoreResult<void> publish(const BubbleSpecDto& payload) override;

  // publish, and once the bubble is on screen (see above) `shown` is called with success from
  // the publisher's thread; with kBubbleNotTaken or kBubbleNotOnScreen (the limit in seconds in
  // place of {}) when it did not come on screen within the limit. Never waits for the window.
  // Once `shown` has returned (the caller has recorded how the delivery ended), the pages hear
  // "mail_changed" (cause delivery), so that one showing the delivery reads it again.
  CoreResult<void> publish_watched(const BubbleSpecDto& payload, BubbleShown shown) override;

  // The page's report of the bubbles it put on its stack, after the bubble window was asked to
  // show them. Ids nobody waits for are dropped.
  void note_shown(const std::vector<std::string>& bubble_ids);

 private:
  using Clock = std::chrono::steady_clock;
  // A bubble on its way to the screen.
  struct Waiting {
    std::string id;
    std::string json;
    Clock::time_point deadline;
    Clock::time_point next_send;
    // The page has reported it on its stack; the window may still be on its way to the screen.
    bool taken = false;
    BubbleShown shown;
  };

  // The watching thread: sends again, looks at the window, ends each bubble in time.
  void watch();

  BubblePayloadWriter writer_;
  const BubbleShowTiming timing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ShellHandle> app_;
  std::list<Waiting> waiting_;
  std::thread watcher_;
  // Something changed for the watching thread to look at: a new bubble or a report.
  bool changed_flag_ = false;
  bool stopping_ = false;
};

inline constexpr std::string_view kBubbleNotTaken = "气泡未能显示：{} 秒内没有页面收下它";
inline constexpr std::string_view kBubbleNotOnScreen =
    "气泡未能显示：气泡窗口 {} 秒内没有出现在屏幕上";

// The posted job: sends "bubble_show" with the payload (its JSON text) to every page.
void emit_bubble_show(const ShellHandle& app, const std::string& payload_json);

}  // namespace tandrel::desktop

/*
 * Publishes bubbles and follows each one until it is on screen or its time is up. publish_watched
 * writes the JSON, adds an entry to waiting_ and posts the first send; note_shown marks entries as
 * taken; the watch thread ends entries or sends them again. They share waiting_ under mutex_, and
 * changed_flag_ with changed_ wakes the thread. Window queries, repeat sends and the callers'
 * callbacks run with the lock released.
 */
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

// Setting stopping_ under the lock keeps the watcher from missing it between testing its wait
// condition and falling asleep. The join comes before the members are destroyed, because the
// thread uses them until it returns.
BubblePublisher::~BubblePublisher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void BubblePublisher::attach(ShellHandle app) {
  std::lock_guard lock(mutex_);
  if (!app_) app_ = std::move(app);
}

CoreResult<void> BubblePublisher::publish(const BubbleSpecDto& payload) {
  return publish_watched(payload, nullptr);
}

CoreResult<void> BubblePublisher::publish_watched(const BubbleSpecDto& payload, BubbleShown shown) {
  std::optional<ShellHandle> app;
  {
    std::lock_guard lock(mutex_);
    app = app_;
  }
  if (!app || !app->ui) {
    return unexpected(CoreError::Adapter("bubble publisher is not attached to the application"));
  }
  // Written on the caller's thread before anything is queued, so a payload that cannot be written
  // leaves no entry behind and its error goes straight back.
  auto text = writer_(payload);
  if (!text) {
    return unexpected(CoreError::Adapter(fmt::format("emit bubble_show failed: {}", text.error())));
  }
  {
    // Waiting before it is sent, so that no report of it can come first; the post only queues
    // the job, which runs on the UI thread after this lock is gone.
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    waiting_.push_back(Waiting{payload.bubble_id, *text, now + timing_.limit, now + timing_.resend,
                               false, std::move(shown)});
    auto posted = app->ui->post([app = *app, json = *text] { emit_bubble_show(app, json); });
    if (!posted) {
      // The lock has been held since push_back, so the last entry is still this one. The error is
      // returned instead, and `shown` is not called.
      waiting_.pop_back();
      return unexpected(
          CoreError::Adapter(fmt::format("dispatch bubble to main thread: {}", posted.error())));
    }
    // The first accepted post starts the thread; later ones find it joinable and just wake it.
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    changed_flag_ = true;
  }
  changed_.notify_all();
  return {};
}

void BubblePublisher::note_shown(const std::vector<std::string>& bubble_ids) {
  {
    std::lock_guard lock(mutex_);
    // Goes through the whole list without stopping at a match, since a bubble published twice has
    // two entries with the same id.
    for (Waiting& w : waiting_) {
      if (std::find(bubble_ids.begin(), bubble_ids.end(), w.id) != bubble_ids.end()) {
        w.taken = true;
        changed_flag_ = true;
      }
    }
  }
  changed_.notify_all();
}

void BubblePublisher::watch() {
  // Whole seconds for the failure texts, rounded down but at least 1: 5000 ms gives 5, 300 ms
  // gives 1.
  const long limit_seconds =
      std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(timing_.limit).count());
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Cleared before the list is read. A publish or report that arrives while the lock is released
    // below sets it again, and the wait at the end then returns at once.
    changed_flag_ = false;
    const std::optional<ShellHandle> app = app_;
    // The window is asked only while a bubble the page has waits for it, and without the lock:
    // the answer comes from the UI thread.
    bool on_screen = false;
    if (app && app->windows &&
        std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.taken; })) {
      lock.unlock();
      auto answer = app->windows->is_on_screen(kBubbleWindow);
      on_screen = answer && *answer;
      lock.lock();
      if (stopping_) break;
    }

    const auto now = Clock::now();
    auto wake = Clock::time_point::max();
    std::vector<std::string> resend;
    struct Ended {
      BubbleShown shown;
      CoreResult<void> result;
    };
    std::vector<Ended> ended;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      // Tested before the deadline, so a bubble found on screen in a late pass still ends as
      // shown.
      if (it->taken && on_screen) {
        ended.push_back({std::move(it->shown), CoreResult<void>{}});
        it = waiting_.erase(it);
        continue;
      }
      if (now >= it->deadline) {
        const std::string_view why = it->taken ? kBubbleNotOnScreen : kBubbleNotTaken;
        ended.push_back({std::move(it->shown), unexpected(CoreError::Adapter(fmt::format(
                                                   fmt::runtime(why), limit_seconds)))});
        it = waiting_.erase(it);
        continue;
      }
      if (!it->taken && now >= it->next_send) {
        // A page that was still loading when it was sent hears of it now.
        resend.push_back(it->json);
        it->next_send = now + timing_.resend;
      }
      // With the default timing, a bubble nobody reports is sent at about 0, 1, 2, 3 and 4 seconds
      // and fails at 5; once taken, it is looked at every 50 ms.
      wake = std::min({wake, it->deadline, it->taken ? now + timing_.poll : it->next_send});
      ++it;
    }

    // Told and sent without the lock: what a caller does with the news may take its time, and
    // may publish again.
    lock.unlock();
    // A refused repeat is ignored: the entry stays in the list until a later send or its deadline.
    for (std::string& json : resend) {
      if (app && app->ui) {
        (void)app->ui->post([app = *app, json = std::move(json)] { emit_bubble_show(app, json); });
      }
    }
    for (Ended& e : ended) {
      // Plain publish passes no callback, so its bubbles end here without the event either.
      if (!e.shown) continue;
      e.shown(std::move(e.result));
      if (app && app->events) emit_delivery_ended(*app->events);
    }
    lock.lock();
    if (waiting_.empty()) {
      // With no entries there is no deadline to wake for, so the thread sleeps until it is
      // notified.
      changed_.wait(lock, [&] { return stopping_ || changed_flag_; });
    } else {
      changed_.wait_until(lock, wake, [&] { return stopping_ || changed_flag_; });
    }
  }
}

void emit_bubble_show(const ShellHandle& app, const std::string& payload_json) {
  static_assert(std::is_same_v<ev::BubbleShow::Payload, BubbleSpecDto>);
  if (app.events) app.events->emit(ev::BubbleShow::name, payload_json);
}

}  // namespace tandrel::desktop

// Notices posted while delivery passes run on other threads, as the tick's deadline reviews run
// beside the passes of a sync or a retry command: every notice is told at most once on each
// channel, and the latest notice of every mail is told on every channel.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/reminder_dispatch.h"
#include "core/reminder/channel_mirror.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

constexpr int kReminderThreadsMails = 40;

class ReminderThreadsClassifier final : public ClassifierAdapter {
 public:
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest&) const override {
    return unexpected(CoreError::Classification("not in this test"));
  }
  std::string name() const override { return "none"; }
  std::string model_version(const ClassificationRequest&) const override { return "none"; }
  bool enabled() const override { return false; }
};

// Counts what it was given to tell, by channel, mail and title.
class CountingChannel final : public NotificationChannel {
 public:
  explicit CountingChannel(std::string name) : name_(std::move(name)) {}
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override {
    std::lock_guard lock(mutex);
    ++told[name_ + "|" + input.event_id + "|" + input.title];
    return DeliveryReceipt{"ref_" + input.reminder_id, now_utc()};
  }
  static std::mutex mutex;
  static std::map<std::string, int> told;

 private:
  std::string name_;
};
std::mutex CountingChannel::mutex;
std::map<std::string, int> CountingChannel::told;

TEST(ReminderThreads, NoticesPostedBesidePassesAreToldOncePerChannel) {
  std::string pattern = ::testing::TempDir() + "tandrel_reminder_threads_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  {
    auto s = SqliteStore::open(dir / "tandrel.sqlite3");
    ASSERT_TRUE(s) << s.error().to_string();
    std::shared_ptr<SqliteStore> store = *s;
    auto flushless = store->with_connection_for_testing(
        [](const sqlite::Database& db) { return db.exec("PRAGMA synchronous = OFF"); });
    ASSERT_TRUE(flushless);
    auto e = CoreEngine::create(store, std::make_shared<ReminderThreadsClassifier>(), {});
    ASSERT_TRUE(e) << e.error().to_string();
    std::shared_ptr<CoreEngine> engine = *e;
    const ChannelAdapters adapters{
        {ReminderChannel::Bubble, std::make_shared<CountingChannel>("bubble")},
        {ReminderChannel::System, std::make_shared<CountingChannel>("system")}};
    CountingChannel::told.clear();

    std::atomic<bool> posting{true};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
      std::lock_guard lock(failures_mutex);
      failures.push_back(std::move(what));
    };
    // A delivery turn as the application makes one: the twins, then the pass.
    auto turn = [&] {
      std::lock_guard lock(reminder_delivery_mutex());
      if (auto r = mirror_reminders_onto(*store, ReminderChannel::System, 3); !r) {
        fail("mirror: " + r.error().to_string());
      }
      if (auto r = dispatch_due_reminders(*engine, now_utc(), adapters); !r) {
        fail("pass: " + r.error().to_string());
      }
    };
    // Each pass leaves the lock free for a moment before it takes it again: the mutex hands
    // itself to no waiter, so two passes that took it back at once kept it from the posts (one run
    // under TSan spent minutes with the posting thread waiting while the passes ran on).
    auto passes = [&] {
      while (posting.load()) {
        turn();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    std::thread a(passes);
    std::thread b(passes);
    for (int i = 0; i < kReminderThreadsMails; ++i) {
      const std::string mail = fmt::format("event_{:02}", i);
      for (const char* title : {"重要邮件", "决断事项临近 T-24h", "决断事项临近 T-1h"}) {
        if (auto r = post_reminder(*store, mail, ReminderDraft::bubble_now(title, "确认报价"));
            !r) {
          fail("post: " + r.error().to_string());
        }
      }
    }
    posting = false;
    a.join();
    b.join();
    turn();
    turn();
    ASSERT_TRUE(failures.empty()) << failures.front();

    // Nothing told twice; a notice superseded while it waited may go untold.
    for (const auto& [key, times] : CountingChannel::told) EXPECT_EQ(times, 1) << key;
    auto stored = store->list_reminder_tasks();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u * kReminderThreadsMails);
    for (int i = 0; i < kReminderThreadsMails; ++i) {
      const std::string mail = fmt::format("event_{:02}", i);
      for (const char* channel : {"bubble", "system"}) {
        EXPECT_EQ(CountingChannel::told[fmt::format("{}|{}|决断事项临近 T-1h", channel, mail)], 1)
            << channel << " " << mail;
      }
    }
    for (const ReminderTask& r : *stored) {
      EXPECT_EQ(r.status, ReminderStatus::Sent) << r.event_id;
      EXPECT_EQ(r.title, "决断事项临近 T-1h") << r.event_id;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandrel

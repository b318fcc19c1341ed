// Two ticks at once, as the background tick and a sync or a command run side by side: one
// triages important mail (its arrival alert now, the model's reminder for later), one posts the
// deadline reviews of the same mails, and both run delivery passes, while the system channel
// fails the first toast of every notice. The test counts what was lost: an arrival, a model's
// reminder or a mail's latest deadline notice never told on a channel, and any notice told
// twice.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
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

// Counts what it told, by channel, mail and title; with `fails_first`, the first attempt of each
// reminder fails, as a toast does while the notification service starts.
class CountingChannel final : public NotificationChannel {
 public:
  CountingChannel(std::string name, bool fails_first)
      : name_(std::move(name)), fails_first_(fails_first) {}
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override {
    std::lock_guard lock(mutex);
    if (fails_first_ && tried_.insert(input.reminder_id).second) {
      return unexpected(CoreError::Adapter("notification service starting"));
    }
    ++told[name_ + "|" + input.event_id + "|" + input.title];
    return DeliveryReceipt{"ref_" + input.reminder_id, now_utc()};
  }
  static std::mutex mutex;
  static std::map<std::string, int> told;

 private:
  std::string name_;
  bool fails_first_;
  std::set<std::string> tried_;
};
std::mutex CountingChannel::mutex;
std::map<std::string, int> CountingChannel::told;

TEST(ReminderThreads, TwoTicksAtOnceLoseNoNoticeAndTellNoneTwice) {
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
        {ReminderChannel::Bubble, std::make_shared<CountingChannel>("bubble", false)},
        {ReminderChannel::System, std::make_shared<CountingChannel>("system", true)}};
    CountingChannel::told.clear();
    // The model's reminders are due an hour on; the final passes look that far ahead.
    const UtcTime later{now_utc().seconds + 3600, 0};

    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
      std::lock_guard lock(failures_mutex);
      failures.push_back(std::move(what));
    };
    // A delivery turn as the application makes one: the twins, then the pass.
    auto turn = [&](UtcTime at) {
      std::lock_guard lock(reminder_delivery_mutex());
      if (auto r = mirror_reminders_onto(*store, ReminderChannel::System, 3); !r) {
        fail("mirror: " + r.error().to_string());
      }
      if (auto r = dispatch_due_reminders(*engine, at, adapters); !r) {
        fail("pass: " + r.error().to_string());
      }
    };
    const auto post = [&](const std::string& mail, ReminderDraft draft) {
      if (auto r = post_reminder(*store, mail, std::move(draft)); !r) {
        fail("post: " + r.error().to_string());
      }
    };
    const auto mail_of = [](int i) { return fmt::format("event_{:02}", i); };

    std::atomic<bool> go{false};
    // The tick that triages: the arrival alert now and the model's reminder for an hour on.
    std::thread triage([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kReminderThreadsMails; ++i) {
        const std::string mail = mail_of(i);
        ReminderDraft arrival = ReminderDraft::bubble_now("重要邮件：" + mail, "来自 王总");
        arrival.notice = ReminderNotice::Arrival;
        post(mail, std::move(arrival));
        if (auto r = store->insert_reminder_task(ReminderTask::create(
                mail,
                ReminderDraft{"回复 " + mail, "老板在等你的答复", later, ReminderChannel::Bubble}));
            !r) {
          fail("insert: " + r.error().to_string());
        }
        turn(now_utc());
      }
    });
    // The tick that reviews deadlines, of the same mails at the same time.
    std::thread deadlines([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kReminderThreadsMails; ++i) {
        for (const char* title : {"决断事项临近 T-24h", "决断事项临近 T-1h"}) {
          ReminderDraft notice = ReminderDraft::bubble_now(title, "确认报价");
          notice.notice = ReminderNotice::Deadline;
          post(mail_of(i), std::move(notice));
          turn(now_utc());
        }
      }
    });
    go = true;
    triage.join();
    deadlines.join();
    // The retries after the failed toasts, and the model's reminders at their time.
    for (int i = 0; i < 3; ++i) turn(later);
    ASSERT_TRUE(failures.empty()) << failures.front();

    size_t lost = 0, twice = 0;
    for (const auto& [key, times] : CountingChannel::told) {
      if (times > 1) {
        ++twice;
        ADD_FAILURE() << key << " told " << times << " times";
      }
    }
    for (int i = 0; i < kReminderThreadsMails; ++i) {
      const std::string mail = mail_of(i);
      for (const char* channel : {"bubble", "system"}) {
        // A deadline notice superseded while it waited may go untold; the latest may not.
        for (const std::string& title :
             {"重要邮件：" + mail, "回复 " + mail, std::string("决断事项临近 T-1h")}) {
          if (CountingChannel::told[fmt::format("{}|{}|{}", channel, mail, title)] == 0) {
            ++lost;
            ADD_FAILURE() << channel << " " << mail << ": " << title << " never told";
          }
        }
      }
    }
    std::printf("two ticks at once: %d mails, %zu notices lost, %zu told twice\n",
                kReminderThreadsMails, lost, twice);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(twice, 0u);
    auto stored = store->list_reminder_tasks();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 6u * kReminderThreadsMails);
    for (const ReminderTask& r : *stored) EXPECT_EQ(r.status, ReminderStatus::Sent) << r.title;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandrel

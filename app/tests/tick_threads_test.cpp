// The background tick beside the user's commands, each on its own thread, over one real store:
// the ThreadSanitizer build runs this file on its own, so a data race between the tick and a
// command shows as a failure there. In the dev build it checks that nothing is lost meanwhile.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/asks/ask_service.h"
#include "app/focus/focus_service.h"
#include "app/notify/notify_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"
#include "core/records/agent_ask.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Runs the background tick and three streams of user commands on four threads over one store, then
// checks the store for lost or mixed-up writes. The work is split so that no two commands touch
// the same ask: answers take the even ones and dismissals the odd ones, while the fourth thread
// saves focus projects and toggles a notification channel. The counters and the error list need no
// lock, since one thread writes each and they are read after the joins.
constexpr UtcTime kTickThreadsNow{1'750'000'000, 0};
constexpr int kRounds = 20;

UtcTime tick_threads_after(int64_t seconds) {
  return UtcTime{kTickThreadsNow.seconds + seconds, kTickThreadsNow.nanos};
}

class TickThreads : public testing_support::ServiceTest {
 protected:
  AgentAsk put_ask(int i) {
    auto ask = create_agent_ask(AskKind::Nudge, AskUrgency::Today, "要看一下吗？", {}, {},
                                AskOrigin{AskOrigin::Manual{}}, std::nullopt);
    EXPECT_TRUE(ask);
    ask->channel_plan = ChannelPlan{ChannelPlan::SentinelOnly{}};
    // The ticker moves the clock 20 seconds in all, so even the earliest expiry, 3600 seconds on,
    // is not reached, which keeps expiry out of the results.
    ask->expires_at = tick_threads_after(3600 + i);
    EXPECT_TRUE(store().upsert_agent_ask(*ask));
    return *ask;
  }

  ManualClock clock{kTickThreadsNow};
  ScopedClock scoped{clock};
};

TEST_F(TickThreads, TicksBesideCommandsLoseNothing) {
  // Filled before the threads start and only read after that, so the threads can share it.
  std::vector<AgentAsk> asks;
  for (int i = 0; i < kRounds; ++i) asks.push_back(put_ask(i));

  // The count must equal the number of threads that arrive, or they would wait for ever.
  std::latch start(4);
  std::vector<std::string> tick_errors;
  std::thread ticker([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      clock.advance_seconds(1);
      auto r = service->agent().background_tick();
      if (!r) tick_errors.push_back(r.error().to_string());
    }
  });
  int answered = 0;
  std::thread answering([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; i += 2) {
      if (service->agent().answer_agent_ask(asks[i].id, "ack", std::nullopt, "sentinel"))
        ++answered;
    }
  });
  int dismissed = 0;
  std::thread dismissing([&] {
    start.arrive_and_wait();
    for (int i = 1; i < kRounds; i += 2) {
      if (service->asks().dismiss_agent_ask(asks[i].id)) ++dismissed;
    }
  });
  int saved = 0;
  std::thread focusing([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      FocusProjectInputDto input;
      input.title = "预算评审 " + std::to_string(i);
      // The due time is what earns the project the wake-up checked at the end.
      input.due_at = tick_threads_after(3 * 86400 + i);
      input.keywords = {"预算"};
      if (service->focus().save_focus_project(input)) ++saved;
      (void)service->notify().toggle_channel("bubble");
    }
  });
  ticker.join();
  answering.join();
  dismissing.join();
  focusing.join();

  // front() is reached only if the expectation fails, when the list is not empty.
  EXPECT_TRUE(tick_errors.empty()) << tick_errors.front();
  // Rounds 0 to 19 hold 10 even and 10 odd indexes, so each side must succeed 10 times.
  EXPECT_EQ(answered, kRounds / 2);
  EXPECT_EQ(dismissed, kRounds / 2);
  EXPECT_EQ(saved, kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto ask = store().get_agent_ask(asks[i].id);
    ASSERT_TRUE(ask && *ask);
    EXPECT_EQ((*ask)->status, i % 2 == 0 ? AskStatus::Answered : AskStatus::Dismissed) << i;
  }
  // Every saved project with a due time keeps its one review wake-up.
  auto projects = store().list_focus_projects(std::nullopt);
  ASSERT_TRUE(projects);
  EXPECT_EQ(projects->size(), static_cast<size_t>(kRounds));
  for (const FocusProject& p : *projects) {
    auto pending = store().list_agent_wakeups_for_target(WakeupTargetKind::FocusProject, p.id,
                                                         WakeupStatus::Pending);
    ASSERT_TRUE(pending);
    // None would be a lost wake-up, two a duplicate.
    EXPECT_EQ(pending->size(), 1u) << p.title;
  }
}

}  // namespace
}  // namespace tandrel

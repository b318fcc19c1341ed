// Cancelling a target's wake-ups while another thread fires them: a wake-up that fired between
// the list and the cancel keeps its firing, and the count says how many were really cancelled.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/service_test_support.h"
#include "app/wakeups/wakeup_service.h"

namespace tandrel {
namespace {

constexpr UtcTime kWakeupCancelNow{1'750'000'000, 0};

class WakeupCancel : public testing_support::ServiceTest {
 protected:
  ManualClock clock{kWakeupCancelNow};
  ScopedClock scoped{clock};
};

TEST_F(WakeupCancel, AWakeupThatFiredMeanwhileStaysFired) {
  constexpr int kCount = 200;
  std::vector<std::string> ids;
  for (int i = 0; i < kCount; ++i) {
    AgentWakeup w =
        AgentWakeup::create(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, "decision_1",
                            UtcTime{kWakeupCancelNow.seconds + i, 0}, "deadline", 0);
    ASSERT_TRUE(store().upsert_agent_wakeup(w));
    ids.push_back(w.id);
  }

  std::latch start(2);
  AppResult<uint64_t> cancelled = uint64_t{0};
  std::thread canceller([&] {
    start.arrive_and_wait();
    cancelled =
        service->wakeups().cancel_target_wakeups(WakeupTargetKind::DecisionItem, "decision_1");
  });
  // The firing side, as a runner that claims a wake-up before it runs it: from the far end, so
  // the two meet somewhere in the list.
  std::vector<std::string> fired_by_runner;
  start.arrive_and_wait();
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    bool claimed = false;
    ASSERT_TRUE(store().modify_agent_wakeup(*it, [&](AgentWakeup& w) -> CoreResult<ChangeAction> {
      if (w.status != WakeupStatus::Pending) return ChangeAction::Keep;
      w.mark_fired(kWakeupCancelNow);
      claimed = true;
      return ChangeAction::Write;
    }));
    if (claimed) fired_by_runner.push_back(*it);
  }
  canceller.join();
  ASSERT_TRUE(cancelled) << cancelled.error().to_string();

  uint64_t fired = 0, now_cancelled = 0;
  for (const std::string& id : ids) {
    const AgentWakeup w = **store().get_agent_wakeup(id);
    if (w.status == WakeupStatus::Fired) {
      ++fired;
      EXPECT_EQ(w.fired_at, kWakeupCancelNow);
    } else {
      EXPECT_EQ(w.status, WakeupStatus::Cancelled);
      EXPECT_EQ(w.fired_at, std::nullopt);
      ++now_cancelled;
    }
  }
  EXPECT_EQ(fired + now_cancelled, uint64_t{kCount});
  EXPECT_EQ(fired, fired_by_runner.size());
  EXPECT_EQ(*cancelled, now_cancelled);
  // The status column agrees with the payload.
  EXPECT_EQ(store().list_agent_wakeups(WakeupStatus::Cancelled)->size(), now_cancelled);
}

}  // namespace
}  // namespace tandrel

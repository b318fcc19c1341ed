#include "account/wait_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace ostivane::account {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(WaitClockStop, CutsTheSleepOfEitherClockShort) {
  // The steady clock: an hour's sleep that the stop must end (whether it comes before or while
  // the sleep is under way, the sleep reports it was stopped).
  std::stop_source steady_stop;
  std::optional<bool> slept;
  std::thread sleeper(
      [&] { slept = steady_wait_clock().sleep_for(hours(1), steady_stop.get_token()); });
  steady_stop.request_stop();
  sleeper.join();
  EXPECT_EQ(slept, false);

  // A clock that holds its sleepers: the sleep is under way when the stop comes, and the clock
  // has not moved.
  ManualWaitClock held(true);
  std::stop_source held_stop;
  std::thread waiter([&] { slept = held.sleep_for(seconds(30), held_stop.get_token()); });
  held.wait_for_sleeps(1);
  held_stop.request_stop();
  waiter.join();
  EXPECT_EQ(slept, false);
  EXPECT_EQ(held.now(), WaitClock::TimePoint{});

  // Advancing it past the end lets a held sleep finish.
  std::thread finisher([&] { slept = held.sleep_for(seconds(30), {}); });
  held.wait_for_sleeps(2);
  held.advance(seconds(30));
  finisher.join();
  EXPECT_EQ(slept, true);

  // Already stopped: no time passes on an advancing clock either.
  ManualWaitClock advancing;
  EXPECT_FALSE(advancing.sleep_for(seconds(5), held_stop.get_token()));
  EXPECT_EQ(advancing.now(), WaitClock::TimePoint{});
  EXPECT_TRUE(advancing.sleep_for(seconds(5), {}));
  EXPECT_EQ(advancing.now(), WaitClock::TimePoint{} + seconds(5));
}

TEST(WaitCancel, KeepsTheFirstReason) {
  WaitCancel cancel;
  EXPECT_FALSE(cancel.token().stop_requested());
  EXPECT_EQ(cancel.reason(), "");
  cancel.cancel("first");
  cancel.cancel("second");
  EXPECT_TRUE(cancel.token().stop_requested());
  EXPECT_EQ(cancel.reason(), "first");
}

TEST(SignInWaits, ALaterWaitOfTheKindCancelsTheEarlierAndClosingCancelsAll) {
  using Kind = SignInWaits::Kind;
  const std::string superseded(SignInWaits::kSupersededText);
  const std::string closing(SignInWaits::kClosingText);
  SignInWaits waits;

  auto browser = waits.begin(Kind::Browser);
  auto device = waits.begin(Kind::DeviceCode);
  EXPECT_EQ(browser->reason(), "");
  EXPECT_EQ(device->reason(), "");

  auto browser2 = waits.begin(Kind::Browser);
  EXPECT_EQ(browser->reason(), superseded);
  EXPECT_EQ(browser2->reason(), "");
  EXPECT_EQ(device->reason(), "") << "the other kind is left alone";

  // A wait that ended is not cancelled by the next one, and ending a superseded wait does not
  // forget its successor.
  waits.end(Kind::DeviceCode, device);
  auto device2 = waits.begin(Kind::DeviceCode);
  EXPECT_EQ(device->reason(), "");
  waits.end(Kind::Browser, browser);

  waits.cancel_all();
  EXPECT_EQ(browser2->reason(), closing);
  EXPECT_EQ(device2->reason(), closing);
  EXPECT_EQ(browser->reason(), superseded);
  auto late = waits.begin(Kind::Browser);
  EXPECT_TRUE(late->token().stop_requested());
  EXPECT_EQ(late->reason(), closing);
}

}  // namespace
}  // namespace ostivane::account

// Agent asks in a real store: the channel plan an ask is posted with, superseding open asks of
// the same kind and origin, the ask list's archive window and cap, dismissing, and the nudge
// about an unmet assignment. Time is a manual clock.
#include "app/asks/agent_asks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/asks/ask_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

constexpr UtcTime kNow{1'750'000'000, 0};
constexpr int64_t kDay = 86'400;

// A negative count gives a time before kNow, which the archive window cases use.
UtcTime after(int64_t seconds) { return UtcTime{kNow.seconds + seconds, kNow.nanos}; }

ChannelPlan bubble(uint32_t ttl) { return {ChannelPlan::BubbleThenSentinel{ttl}}; }
const ChannelPlan kSentinel{ChannelPlan::SentinelOnly{}};
const ChannelPlan kInline{ChannelPlan::InlineOnly{}};
const AskOrigin kManual{AskOrigin::Manual{}};

// Returns a value, so it can't use ASSERT_*: a refused ask is recorded as a failure and an empty
// ask lets the test run on.
AgentAsk make_ask(AskKind kind, AskUrgency urgency, AskOrigin origin = kManual) {
  auto ask =
      create_agent_ask(kind, urgency, "要现在处理吗？", {}, {}, std::move(origin), std::nullopt);
  EXPECT_TRUE(ask) << ask.error().to_string();
  return ask ? *ask : AgentAsk{};
}

class AgentAsks : public testing_support::ServiceTest {
 protected:
  // Goes through the service, so the channel plan is fitted and older asks are superseded. A
  // failed ASSERT_TRUE leaves only this helper, not the calling test.
  void post(const AgentAsk& ask) {
    auto r = service->asks().post_agent_ask(ask);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // Writes straight to the store instead of through the ask service, so a test can place asks in
  // any status it has set by hand.
  void put(const AgentAsk& ask) { ASSERT_TRUE(store().upsert_agent_ask(ask)); }

  // Fails the test both when the read fails and when no ask has this id; the empty ask returned
  // then keeps the later comparisons from dereferencing nothing.
  AgentAsk stored(const std::string& id) {
    auto a = store().get_agent_ask(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : AgentAsk{};
  }

  void set_archive_days(uint32_t days) {
    service->user_settings.write(
        [&](UserSettings& s) { s.auto_archive_answered_after_days = days; });
  }

  // Keeps the order of the service's list, so callers check the sorting along with the selection.
  std::vector<std::string> listed_ids() {
    auto listed = service->asks().list_agent_asks();
    EXPECT_TRUE(listed) << listed.error().to_string();
    std::vector<std::string> ids;
    if (listed) {
      for (const auto& dto : *listed) ids.push_back(dto.id);
    }
    return ids;
  }

  // Declared before `scoped`: members are built in this order and destroyed in reverse, so the
  // clock exists before it is installed and outlives its use.
  ManualClock clock{kNow};
  ScopedClock scoped{clock};
};

TEST_F(AgentAsks, PostingFitsTheChannelPlanToTheBubbleSettings) {
  struct Case {
    std::string name;
    AskKind kind;
    AskUrgency urgency;
    bool bubble_for_nudges;
    uint32_t ttl_now;
    uint32_t ttl_today;
    ChannelPlan expected;
  };
  // A clarification due now bubbles for at least 300 seconds, so 120 becomes 300 while 900 stays,
  // and the nudge switch doesn't touch it. A nudge takes the ttl of its urgency as it is, 45
  // included, and falls back to the sentinel when the switch is off.
  const Case cases[] = {
      {"clarification now, short ttl", AskKind::Clarification, AskUrgency::Now, true, 120, 600,
       bubble(300)},
      {"clarification now, long ttl", AskKind::Clarification, AskUrgency::Now, true, 900, 600,
       bubble(900)},
      {"clarification now, nudges off", AskKind::Clarification, AskUrgency::Now, false, 120, 600,
       bubble(300)},
      {"clarification today", AskKind::Clarification, AskUrgency::Today, true, 900, 600, kSentinel},
      {"approval now", AskKind::Approval, AskUrgency::Now, true, 120, 600, kSentinel},
      {"confirmation today", AskKind::Confirmation, AskUrgency::Today, true, 120, 600, kInline},
      {"blocking now", AskKind::BlockingClarification, AskUrgency::Now, true, 120, 600, kInline},
      {"nudge now", AskKind::Nudge, AskUrgency::Now, true, 45, 600, bubble(45)},
      {"nudge today, defaults", AskKind::Nudge, AskUrgency::Today, true, 120, 600, bubble(600)},
      {"nudge today, own ttl", AskKind::Nudge, AskUrgency::Today, true, 120, 1800, bubble(1800)},
      {"nudge now, nudges off", AskKind::Nudge, AskUrgency::Now, false, 120, 600, kSentinel},
      {"nudge today, nudges off", AskKind::Nudge, AskUrgency::Today, false, 120, 600, kSentinel},
      {"nudge whenever", AskKind::Nudge, AskUrgency::Whenever, true, 120, 600, kSentinel},
  };
  for (const Case& c : cases) {
    service->user_settings.write([&](UserSettings& s) {
      s.bubble_for_nudges = c.bubble_for_nudges;
      s.bubble_ttl_seconds_now = c.ttl_now;
      s.bubble_ttl_seconds_today = c.ttl_today;
    });
    // Each under an origin of its own, so that none supersedes another.
    const AgentAsk ask = make_ask(c.kind, c.urgency, AskOrigin{AskOrigin::HarnessRun{c.name}});
    post(ask);
    // Starting from the posted ask and replacing only the plan makes the comparison also prove
    // that posting alters no other field.
    AgentAsk expected = ask;
    expected.channel_plan = c.expected;
    EXPECT_EQ(stored(ask.id), expected) << c.name;
  }
}

TEST_F(AgentAsks, PostingSupersedesOnlyOpenAsksOfTheSameKindAndOrigin) {
  const AskOrigin candidate_1{AskOrigin::Candidate{"candidate_1"}};
  const AgentAsk pending = make_ask(AskKind::Clarification, AskUrgency::Today);
  AgentAsk shown = make_ask(AskKind::Clarification, AskUrgency::Today);
  shown.status = AskStatus::BubbleShown;
  shown.bubble_shown_at = kNow;
  AgentAsk answered = make_ask(AskKind::Clarification, AskUrgency::Today);
  answered.status = AskStatus::Answered;
  AgentAsk dismissed = make_ask(AskKind::Clarification, AskUrgency::Today);
  dismissed.status = AskStatus::Dismissed;
  const AgentAsk other_kind = make_ask(AskKind::Nudge, AskUrgency::Whenever);
  const AgentAsk other_origin = make_ask(AskKind::Clarification, AskUrgency::Today, candidate_1);
  // Placed directly in the store because two open asks of one kind and origin must stand side by
  // side here; posting them in turn would supersede the first.
  for (const AgentAsk& a : {pending, shown, answered, dismissed, other_kind, other_origin}) put(a);

  const AgentAsk newer = make_ask(AskKind::Clarification, AskUrgency::Today);
  post(newer);

  struct Case {
    std::string name;
    AgentAsk before;
    AskStatus expected;
  };
  const Case cases[] = {
      {"pending", pending, AskStatus::Superseded},
      {"bubble shown", shown, AskStatus::Superseded},
      {"answered", answered, AskStatus::Answered},
      {"dismissed", dismissed, AskStatus::Dismissed},
      {"other kind", other_kind, AskStatus::Pending},
      {"other origin", other_origin, AskStatus::Pending},
      {"the new one", newer, AskStatus::Pending},
  };
  for (const Case& c : cases) {
    // Nothing but the status changes.
    AgentAsk expected = c.before;
    expected.status = c.expected;
    EXPECT_EQ(stored(c.before.id), expected) << c.name;
  }

  // An origin carrying another id of the same variant is another origin.
  post(make_ask(AskKind::Clarification, AskUrgency::Today,
                AskOrigin{AskOrigin::Candidate{"candidate_2"}}));
  EXPECT_EQ(stored(other_origin.id).status, AskStatus::Pending);
  // The counterpart of the check above: the same ask is superseded once the candidate id matches,
  // so it stayed pending because of the id and not because candidate origins are exempt.
  post(make_ask(AskKind::Clarification, AskUrgency::Today, candidate_1));
  EXPECT_EQ(stored(other_origin.id).status, AskStatus::Superseded);
}

TEST_F(AgentAsks, ListingRuleKeepsOpenAsksAndRecentOnes) {
  // Built at kNow - 40 days; the reference time is the answer, else the bubble, else creation.
  auto closed = [&](AskStatus status, std::optional<int64_t> answered_days_ago,
                    std::optional<int64_t> shown_days_ago) {
    // The ask is created with the clock set back, so its creation time lies 40 days before kNow.
    // The clock must return to kNow afterwards, since later steps create and list asks at the
    // present time.
    clock.set(after(-40 * kDay));
    AgentAsk a = make_ask(AskKind::Clarification, AskUrgency::Today);
    clock.set(kNow);
    a.status = status;
    if (answered_days_ago) a.answered_at = after(-*answered_days_ago * kDay);
    if (shown_days_ago) a.bubble_shown_at = after(-*shown_days_ago * kDay);
    return a;
  };
  struct Case {
    std::string name;
    AgentAsk ask;
    uint32_t days;
    bool listed;
  };
  // Pairs of times show which one counts: answered 31 days ago but shown yesterday is left out, so
  // the answer outranks the bubble; shown 20 days ago but created 40 days ago is listed, so the
  // bubble outranks creation. With neither, the 40 days since creation miss a window of 30 and fit
  // one of 41. The window's edge, exactly 30 days, is still inside.
  const Case cases[] = {
      {"open, created long ago", closed(AskStatus::Pending, std::nullopt, std::nullopt), 30, true},
      {"shown, long ago", closed(AskStatus::BubbleShown, std::nullopt, 400), 1, true},
      {"answered 29 days ago", closed(AskStatus::Answered, 29, 35), 30, true},
      {"answered exactly 30 days ago", closed(AskStatus::Answered, 30, std::nullopt), 30, true},
      {"answered 31 days ago", closed(AskStatus::Answered, 31, 1), 30, false},
      {"expired, shown 20 days ago", closed(AskStatus::Expired, std::nullopt, 20), 30, true},
      {"dismissed, never shown", closed(AskStatus::Dismissed, std::nullopt, std::nullopt), 30,
       false},
      {"dismissed, never shown, long window", closed(AskStatus::Dismissed, std::nullopt, {}), 41,
       true},
      // 0 days counts as one.
      {"0 days, answered now", closed(AskStatus::Answered, 0, std::nullopt), 0, true},
      {"0 days, answered 2 days ago", closed(AskStatus::Superseded, 2, std::nullopt), 0, false},
      // A window larger than all of time keeps everything without failing.
      {"largest window", closed(AskStatus::Answered, 1'000'000, std::nullopt),
       std::numeric_limits<uint32_t>::max(), true},
  };
  for (const Case& c : cases) {
    set_archive_days(c.days);
    // The rule judges the ask passed in, so none of these cases is stored and the list checked
    // further down starts from an empty store.
    EXPECT_EQ(service->asks().is_ask_listed(c.ask, kNow), c.listed) << c.name;
  }

  // The list applies the rule; an ask it leaves out stays in the store.
  set_archive_days(30);
  const AgentAsk old_answer = closed(AskStatus::Answered, 31, std::nullopt);
  const AgentAsk new_answer = closed(AskStatus::Answered, 1, std::nullopt);
  put(old_answer);
  put(new_answer);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{new_answer.id});
  EXPECT_EQ(stored(old_answer.id).status, AskStatus::Answered);
}

TEST_F(AgentAsks, ListHoldsTheNewest120) {
  std::vector<std::string> newest_first;
  for (int i = 0; i < 125; ++i) {
    // One second apart, so the creation times differ and the newest-first order has no ties.
    clock.set(after(i));
    // Left pending, so the archive window drops none of them and only the cap can shorten the
    // list; the separate origins keep them unrelated.
    const AgentAsk a = make_ask(AskKind::Clarification, AskUrgency::Today,
                                AskOrigin{AskOrigin::HarnessRun{std::to_string(i)}});
    put(a);
    newest_first.insert(newest_first.begin(), a.id);
  }
  // Drops the last five ids, those of the asks made at i = 4 down to 0, which are the oldest.
  newest_first.resize(120);
  EXPECT_EQ(listed_ids(), newest_first);
}

TEST_F(AgentAsks, DismissingLeavesFinalAsksAsTheyAre) {
  // Each pair is the status before and after dismissing. Dismissing an answered, expired or
  // superseded ask is no error: the call succeeds and hands back the ask unchanged. Dismissing
  // twice is harmless as well.
  const std::pair<AskStatus, AskStatus> cases[] = {
      {AskStatus::Pending, AskStatus::Dismissed},   {AskStatus::BubbleShown, AskStatus::Dismissed},
      {AskStatus::Dismissed, AskStatus::Dismissed}, {AskStatus::Answered, AskStatus::Answered},
      {AskStatus::Expired, AskStatus::Expired},     {AskStatus::Superseded, AskStatus::Superseded},
  };
  for (const auto& [before, after_dismiss] : cases) {
    AgentAsk a = make_ask(AskKind::Nudge, AskUrgency::Whenever);
    a.status = before;
    put(a);
    auto dto = service->asks().dismiss_agent_ask(a.id);
    ASSERT_TRUE(dto) << dto.error().to_string();
    // The whole record is expected back with only the status replaced, so dismissing may not set
    // or clear a time. The returned view and the stored ask are checked against the same record.
    AgentAsk expected = a;
    expected.status = after_dismiss;
    EXPECT_EQ(*dto, AgentAskDto::from_record(expected)) << enum_name(before);
    EXPECT_EQ(stored(a.id), expected) << enum_name(before);
  }
  auto missing = service->asks().dismiss_agent_ask("ask_missing");
  // Must stop the test on an unexpected success, because the next line reads the error.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: agent ask ask_missing");
}

TEST_F(AgentAsks, UnmetAssignmentNudge) {
  UserAssignment assignment;
  assignment.id = "assignment_1";
  assignment.title = "催李总回报价";

  struct Case {
    std::string name;
    std::optional<std::string> message;
    std::string question;
  };
  // With the 5 characters of the prefix this makes 255, over the limit of 200. The cut keeps 5 +
  // 192 characters and adds three dots, which gives exactly 200.
  const std::string long_error(250, 'e');
  const Case cases[] = {
      {"no message", std::nullopt, "嘱托「催李总回报价」还没有看到达成信号，要处理一下吗？"},
      {"blank message", std::string(" \u3000\n"),
       "嘱托「催李总回报价」还没有看到达成信号，要处理一下吗？"},
      {"message with blanks", std::string("  李总还没回，要再催吗？ "), "李总还没回，要再催吗？"},
      // A message carrying a long error text is cut to fit rather than refused.
      {"long message", "检查失败：" + long_error, "检查失败：" + std::string(192, 'e') + "..."},
  };
  // A missing message and one made of blanks, the ideographic space included, both give the
  // default question built from the title; any other message is trimmed and used.
  for (const Case& c : cases) {
    auto r = service->asks().post_unmet_assignment_ask(assignment, AskUrgency::Today, c.message);
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    auto open = store().list_agent_asks(AskStatus::Pending);
    ASSERT_TRUE(open);
    // Each new nudge of the assignment supersedes the one before.
    ASSERT_EQ(open->size(), 1u) << c.name;
    const AgentAsk& ask = open->front();
    EXPECT_EQ(ask.question, c.question) << c.name;
    // Counted in characters, not bytes: the Chinese prefix takes several bytes per character, so a
    // byte limit would cut the long message earlier.
    EXPECT_EQ(char_count(ask.question), std::min<size_t>(char_count(c.question), 200)) << c.name;
    EXPECT_EQ(ask.kind, AskKind::Nudge);
    EXPECT_EQ(ask.urgency, AskUrgency::Today);
    // The bubble settings are left at their defaults, where a nudge for today shows for 600
    // seconds.
    EXPECT_EQ(ask.channel_plan, bubble(600));
    EXPECT_EQ(ask.origin, AskOrigin{AskOrigin::Assignment{"assignment_1"}});
    EXPECT_EQ(ask.expires_at, std::nullopt);
    EXPECT_EQ(ask.context_refs,
              (std::vector<ContextRef>{{ContextKind::Assignment, "assignment_1", "催李总回报价"}}));
    // The snooze time can be compared exactly because the manual clock stands still at kNow: a day
    // later is kNow + 86,400 seconds. Each option carries the assignment's id in its side effect,
    // so acting on the answer needs no lookup through the origin.
    const std::vector<AskOption> options = {
        {"complete", "标记完成", {SideEffect::CompleteAssignment{"assignment_1"}}},
        {"snooze_24h", "明天再看", {SideEffect::RescheduleAssignment{"assignment_1", after(kDay)}}},
        {"dismiss", "取消嘱托", {SideEffect::DismissAssignment{"assignment_1"}}},
    };
    EXPECT_EQ(ask.options, options) << c.name;
  }
}

}  // namespace
}  // namespace tandrel

// The decision item operations over a real store: the pending list joined with mail events, the
// history's status choice, search, order and paging, and resolving or dismissing an item with
// its pending deadline wake-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/decisions/decision_service.h"
#include "app/tests/service_test_support.h"
#include "app/wakeups/wakeup_service.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

// This is 2025-06-15T15:06:40Z. The fixture's clock starts here, and the createdAt of 14:06:40
// expected in the JSON below is one hour earlier.
constexpr UtcTime kDecisionItemsNow{1'750'000'000, 0};
constexpr int64_t kDecisionItemsHour = 3600;

// Negative seconds give a time before the fixed present, which is how the tests age their items.
UtcTime decision_items_after(int64_t seconds) {
  return UtcTime{kDecisionItemsNow.seconds + seconds, 0};
}

using Ids = std::vector<std::string>;

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
Ids ids_of(const std::vector<DecisionItemDto>& dtos) {
  Ids out;
  for (const auto& d : dtos) out.push_back(d.id);
  return out;
}

class DecisionItems : public testing_support::ServiceTest {
 protected:
  void add_event(const std::string& id, const std::string& sender, const std::string& subject,
                 const std::string& body) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.sender = sender;
    m.subject = subject;
    m.received_at = kDecisionItemsNow;
    // The id is replaced before the insert so that items can refer to the event by a name the test
    // chose.
    MailEvent e = MailEvent::create(m);
    e.id = id;
    e.body_text = body;
    ASSERT_TRUE(store().insert_mail_event(e));
  }

  // An item created `created` seconds from now; resolved or dismissed `resolved` seconds from
  // now when its status says so.
  DecisionItem add_item(const std::string& id, const std::string& event_id, std::string ask,
                        DecisionStatus status, int64_t created, int64_t resolved = 0) {
    auto item = DecisionItem::create(event_id, std::move(ask), "evidence", DecisionUrgency::Normal,
                                     std::nullopt, "run_1");
    item.id = id;
    item.created_at = decision_items_after(created);
    // Status and times are set directly, not through the service, so a test can place a resolution
    // at any moment in the past. For a pending item the resolved argument is ignored and
    // resolved_at stays empty.
    item.status = status;
    if (status != DecisionStatus::Pending) item.resolved_at = decision_items_after(resolved);
    EXPECT_TRUE(store().insert_decision_item(item));
    return item;
  }

  // GoogleTest's ASSERT macros need a function returning void, so a failure is recorded with
  // EXPECT and an empty page is returned in place of dereferencing an error.
  DecisionItemHistoryPageDto history(DecisionItemHistoryQuery query) {
    auto page = service->decisions().list_decision_items_history(query);
    EXPECT_TRUE(page) << (page ? "" : page.error().to_string());
    return page ? *page : DecisionItemHistoryPageDto{};
  }

  // The clock is declared before the scope built from it. Members are initialised in declaration
  // order and destroyed in reverse, so it exists for the whole life of the scope.
  ManualClock clock{kDecisionItemsNow};
  ScopedClock scoped{clock};
};

TEST_F(DecisionItems, PendingListJoinsMailEvents) {
  add_event("event_1", "li@example.com", "报价确认", "");
  add_item("decision_done", "event_1", "旧事", DecisionStatus::Resolved, -3 * kDecisionItemsHour,
           -kDecisionItemsHour);
  add_item("decision_old", "event_1", "确认报价", DecisionStatus::Pending, -2 * kDecisionItemsHour);
  // Its mail event is gone (or never was): the item is still listed, without mail fields.
  add_item("decision_new", "event_gone", "确认会议", DecisionStatus::Pending, -kDecisionItemsHour);

  auto listed = service->decisions().list_decision_items();
  ASSERT_TRUE(listed) << listed.error().to_string();
  // The item created one hour ago comes before the one created two hours ago, and the resolved one
  // is left out. The check is fatal because the lines below index both entries.
  ASSERT_EQ(ids_of(*listed), (Ids{"decision_new", "decision_old"}));
  EXPECT_EQ((*listed)[1].subject, "报价确认");
  EXPECT_EQ((*listed)[1].from, "li@example.com");
  // No account is stored for mailbox_1, so the mailbox id stands in for the address. An item
  // without its event has null here instead, as the JSON below shows.
  EXPECT_EQ((*listed)[1].mailbox_email, "mailbox_1");
  EXPECT_EQ((*listed)[0].to_json(),
            R"({"id":"decision_new","eventId":"event_gone","askText":"确认会议","deadline":null,)"
            R"("deadlineSource":null,"urgency":"normal","evidenceExcerpt":"evidence",)"
            R"("focusHits":[],"sourceRunId":"run_1","status":"pending","resolvedAt":null,)"
            R"("createdAt":"2025-06-15T14:06:40Z","subject":null,"from":null,)"
            R"("mailboxEmail":null})");
}

TEST_F(DecisionItems, HistoryStatusesSearchAndOrder) {
  add_event("event_1", "li@example.com", "关于报价的回复", "正文里有 budget");
  add_event("event_2", "Wang@Example.com", "Invoice March", "");
  // The finished items were resolved 24, 1 and 90 hours ago. Sorted by that time the dismissed one
  // comes first, whereas appending dismissed items to resolved ones would put it last.
  add_item("resolved_yesterday", "event_1", "确认报价", DecisionStatus::Resolved,
           -72 * kDecisionItemsHour, -24 * kDecisionItemsHour);
  add_item("dismissed_today", "event_2", "Approve the INVOICE", DecisionStatus::Dismissed,
           -48 * kDecisionItemsHour, -kDecisionItemsHour);
  add_item("resolved_old", "event_gone", "选择供应商", DecisionStatus::Resolved,
           -96 * kDecisionItemsHour, -90 * kDecisionItemsHour);
  add_item("still_pending", "event_1", "确认报价", DecisionStatus::Pending, 0);

  const struct {
    std::string name;
    // The fields are, in order, statuses, search text, offset and limit. An empty status list
    // means both finished statuses, but a list holding only "pending" matches nothing and does not
    // fall back to all. An unknown word beside a valid one is ignored.
    DecisionItemHistoryQuery query;
    Ids expected;
  } cases[] = {
      // Ordered by resolution across both statuses, though resolved items are read first.
      {"all", {}, {"dismissed_today", "resolved_yesterday", "resolved_old"}},
      {"capitals", {{"RESOLVED"}, "", 0, 0}, {"resolved_yesterday", "resolved_old"}},
      {"dismissed and an unknown word", {{"Dismissed", "bogus"}, "", 0, 0}, {"dismissed_today"}},
      {"only pending", {{"pending"}, "", 0, 0}, {}},
      {"subject, trimmed", {{}, " \u3000报价 ", 0, 0}, {"resolved_yesterday"}},
      {"case folded", {{}, "invoice", 0, 0}, {"dismissed_today"}},
      {"sender", {{}, "WANG@", 0, 0}, {"dismissed_today"}},
      {"ask text without an event", {{}, "供应商", 0, 0}, {"resolved_old"}},
      {"evidence",
       {{}, "Evidence", 0, 0},
       {"dismissed_today", "resolved_yesterday", "resolved_old"}},
      {"never the body", {{}, "budget", 0, 0}, {}},
      {"blank search keeps all",
       {{}, "  ", 0, 0},
       {"dismissed_today", "resolved_yesterday", "resolved_old"}},
  };
  for (const auto& c : cases) {
    const auto page = history(c.query);
    EXPECT_EQ(ids_of(page.items), c.expected) << c.name;
    // The total counts the items that match the status and search, not all of the history.
    EXPECT_EQ(page.total, c.expected.size()) << c.name;
  }
  const auto page = history({{"dismissed"}, "", 0, 0});
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].subject, "Invoice March");
}

TEST_F(DecisionItems, HistoryPaging) {
  // Starting at 10 keeps every id at two digits. All items share one creation time, so only the
  // resolution time can put them in order.
  for (int i = 0; i < 12; ++i) {
    add_item("item_" + std::to_string(10 + i), "event_gone", "ask", DecisionStatus::Resolved,
             -100 * kDecisionItemsHour, -i * kDecisionItemsHour);
  }
  // Newest resolution first: item_10 was resolved last, item_21 first.
  const struct {
    uint64_t offset, limit;
    // What the page reports after limits are applied: a limit of 0 becomes 30, 500 is cut to 200,
    // and an offset of 1000 is pulled back to the total of 12. Offset 10 with limit 5 leaves only
    // item_20 and item_21.
    uint64_t applied_offset, applied_limit;
    size_t count;
    std::string first;  // empty: no items
  } cases[] = {
      {0, 0, 0, 30, 12, "item_10"}, {0, 500, 0, 200, 12, "item_10"}, {1000, 5, 12, 5, 0, ""},
      {12, 0, 12, 30, 0, ""},       {10, 5, 10, 5, 2, "item_20"},    {2, 3, 2, 3, 3, "item_12"},
  };
  for (const auto& c : cases) {
    const auto page = history({{}, "", c.offset, c.limit});
    const std::string name = std::to_string(c.offset) + "/" + std::to_string(c.limit);
    EXPECT_EQ(page.total, 12u) << name;
    EXPECT_EQ(page.offset, c.applied_offset) << name;
    EXPECT_EQ(page.limit, c.applied_limit) << name;
    // Fatal, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(page.items.size(), c.count) << name;
    if (c.count > 0) {
      EXPECT_EQ(page.items.front().id, c.first) << name;
    }
  }
  EXPECT_EQ(history({{}, "", 1000, 5}).to_json(),
            R"({"total":12,"items":[],"limit":5,"offset":12})");
}

TEST_F(DecisionItems, ResolvingAndDismissingCancelDeadlineWakeups) {
  auto item = DecisionItem::create("event_gone", "确认报价", "evidence", DecisionUrgency::Urgent,
                                   decision_items_after(100 * kDecisionItemsHour), "run_1");
  ASSERT_TRUE(store().insert_decision_item(item));
  // With the deadline 100 hours ahead, the wake-ups fall at hours 28, 76 and 99, so all three are
  // scheduled.
  ASSERT_EQ(service->wakeups().schedule_decision_deadline_wakeups(item).value(), 3u);
  // Queries the store again on each call, so it sees the effect of the operation just made.
  auto pending = [&] {
    return store()
        .list_agent_wakeups_for_target(WakeupTargetKind::DecisionItem, item.id,
                                       WakeupStatus::Pending)
        .value()
        .size();
  };

  // Time is moved on so that the resolution stamp differs from the creation time.
  clock.advance_seconds(60);
  auto dismissed = service->decisions().dismiss_decision_item(item.id);
  ASSERT_TRUE(dismissed) << dismissed.error().to_string();
  EXPECT_EQ(enum_name(dismissed->status), "dismissed");
  EXPECT_EQ(dismissed->resolved_at, decision_items_after(60));
  EXPECT_EQ(pending(), 0u);
  // Cancelled wake-ups stay in the store with their new status and are not deleted.
  EXPECT_EQ(store().list_agent_wakeups(WakeupStatus::Cancelled).value().size(), 3u);

  // A dismissed item can be resolved; nothing is left to cancel and the time is stamped again.
  clock.advance_seconds(60);
  auto resolved = service->decisions().resolve_decision_item(item.id);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  EXPECT_EQ(enum_name(resolved->status), "resolved");
  EXPECT_EQ(resolved->resolved_at, decision_items_after(120));
  // Reads the row back, since the returned value alone would not show that the second change was
  // saved.
  const auto stored = store().get_decision_item(item.id).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, DecisionStatus::Resolved);
  EXPECT_EQ(stored->resolved_at, decision_items_after(120));

  auto missing = service->decisions().resolve_decision_item("decision_missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: decision item decision_missing");
  // Finished items cannot be reopened this way: Pending is refused as a validation error, and the
  // stored status stays Resolved.
  auto back = service->decisions().set_decision_item_status(item.id, DecisionStatus::Pending);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind(), AppError::Kind::Validation);
  EXPECT_EQ(store().get_decision_item(item.id).value()->status, DecisionStatus::Resolved);
}

}  // namespace
}  // namespace tandrel

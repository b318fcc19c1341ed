// Memory items, memory candidates and focus projects in the store: the update errors, the two
// retrievals and their recency order, the touch, the candidate expiry and the focus listing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/rows.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::ids;
using store_test::query;

// This is 2023-11-14T22:13:20 UTC, the time that the expected column texts below spell out.
constexpr UtcTime kMemoryStoreNow{1'700'000'000, 0};
constexpr int64_t kMemoryStoreHour = 3600;
constexpr int64_t kMemoryStoreDay = 86400;

// Negative offsets lie in the past: memory_store_at(-86400) is the same time of day on 2023-11-13.
UtcTime memory_store_at(int64_t offset_seconds) {
  return UtcTime{kMemoryStoreNow.seconds + offset_seconds, 0};
}

// Each test gets its own empty in-memory database, so row counts and whole-table queries see only
// what that test stored.
class MemoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store = *s;
  }

  // Builds a candidate without storing it. Status and creation time are set directly, so
  // reviewed_at stays empty even for a reviewed status; the expiry test relies on that.
  MemoryCandidate candidate(MemoryCandidateStatus status, UtcTime created_at) {
    auto c = MemoryCandidate::create(
        "event_1", "run_1",
        ModelMemoryCandidate{MemoryKind::Todo, "Reply to Li", "Answer the offer", {}, 0.8f});
    c.status = status;
    c.created_at = created_at;
    return c;
  }

  // An item stored under `id`, last updated at `updated_at`.
  MemoryItem add_item(const std::string& id, const std::string& title,
                      std::optional<std::string> scope_value, UtcTime updated_at,
                      std::optional<UtcTime> last_used_at = std::nullopt,
                      MemoryStatus status = MemoryStatus::Active) {
    // Fills the fields that the tests don't name, among them the Private sensitivity. Title,
    // summary and scope value are then replaced, so that searches meet only the text a test chose.
    auto item = MemoryItem::from_candidate(
        candidate(MemoryCandidateStatus::Approved, kMemoryStoreNow), true);
    item.id = id;
    item.title = title;
    item.summary = "note";
    item.scope_value = std::move(scope_value);
    item.updated_at = updated_at;
    item.last_used_at = last_used_at;
    item.status = status;
    auto r = store->insert_memory_item(item);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return item;
  }

  ManualClock clock{kMemoryStoreNow};
  ScopedClock scoped{clock};
  std::shared_ptr<SqliteStore> store;
};

TEST_F(MemoryStore, UpdatesOfMissingIdsAreNotFoundWithTheirKindWords) {
  // Both records exist only in memory. Their generated ids are unknown to the store, which is what
  // each call below must report.
  auto item =
      MemoryItem::from_candidate(candidate(MemoryCandidateStatus::Approved, kMemoryStoreNow), true);
  auto cand = candidate(MemoryCandidateStatus::Pending, kMemoryStoreNow);
  const struct {
    std::function<CoreResult<void>()> call;
    std::string text;
  } cases[] = {
      {[&] { return store->update_memory_item(item); }, "not found: memory item " + item.id},
      {[&] { return store->update_memory_candidate(cand); },
       "not found: memory candidate " + cand.id},
      {[&] { return store->touch_memory_item(item.id, kMemoryStoreNow); },
       "not found: memory item " + item.id},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    // Stops before error() is read from a call that succeeded.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // An update of a missing id must not turn into an insert, so both tables are still empty.
  EXPECT_EQ(query(*store,
                  "SELECT (SELECT count(*) FROM memory_item) + "
                  "(SELECT count(*) FROM memory_candidate)"),
            "0");
}

TEST_F(MemoryStore, ItemsRoundTripAndTouchStampsColumnAndPayload) {
  auto item = add_item("memory_a", "Budget", "acme.com", memory_store_at(-kMemoryStoreDay));
  // The status column holds JSON text including its quotes: active has 6 letters, plus 2 quotes
  // makes 8. The time column is one day before kMemoryStoreNow and is written with a numeric
  // offset.
  EXPECT_EQ(
      query(*store, "SELECT status || '|' || length(status) || '|' || updated_at FROM memory_item"),
      "\"active\"|8|2023-11-13T22:13:20+00:00");
  auto got = store->get_memory_item("memory_a");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, item);

  // Half a second past the start, so the fraction has to survive both in the record and in the
  // column, where it reads .500.
  const UtcTime used{kMemoryStoreNow.seconds, 500'000'000};
  ASSERT_TRUE(store->touch_memory_item("memory_a", used));
  got = store->get_memory_item("memory_a");
  ASSERT_TRUE(got && *got);
  // A touch moves the last use and the update time together. The record is read back first, then
  // the column by itself, since the two are stored separately.
  EXPECT_EQ((*got)->last_used_at, used);
  EXPECT_EQ((*got)->updated_at, used);
  EXPECT_EQ(query(*store, "SELECT updated_at FROM memory_item"), "2023-11-14T22:13:20.500+00:00");

  ASSERT_TRUE(store->delete_memory_item("memory_a"));
  ASSERT_TRUE(store->delete_memory_item("memory_a"));  // already gone: no error
  got = store->get_memory_item("memory_a");
  // A missing row is a successful read with an empty optional, not an error.
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(MemoryStore, RetrievalKeepsActiveItemsHoldingEveryTermNewestUseFirst) {
  // Updated seven days ago but used an hour ago. The use time puts it ahead of the item updated
  // yesterday.
  add_item("used_recently", "Budget Review", std::nullopt, memory_store_at(-7 * kMemoryStoreDay),
           memory_store_at(-kMemoryStoreHour));
  add_item("updated_yesterday", "budget plan review", std::nullopt,
           memory_store_at(-kMemoryStoreDay));
  // Neither term is in the title. Both are found in the scope value, across its hyphen and in
  // another case.
  add_item("scoped", "Quarter numbers", "Budget-Review team",
           memory_store_at(-2 * kMemoryStoreDay));
  // This item and the next hold both terms and are the newest, so they would head the results if
  // the status were not checked.
  add_item("archived", "Budget Review", std::nullopt, memory_store_at(0), std::nullopt,
           MemoryStatus::Archived);
  add_item("done", "Budget Review", std::nullopt, memory_store_at(0), std::nullopt,
           MemoryStatus::Done);

  // Case, repeated blanks and the question mark don't change the terms. The word plan occurs in
  // one item only, so adding it narrows the result. A limit of 0 still returns one item, and an
  // empty query returns none instead of everything.
  const struct {
    std::string query;
    uint64_t limit;
    std::vector<std::string> want;
  } cases[] = {
      {"budget review", 10, {"used_recently", "updated_yesterday", "scoped"}},
      {"BUDGET  Review?", 10, {"used_recently", "updated_yesterday", "scoped"}},
      {"budget plan", 10, {"updated_yesterday"}},
      {"budget review", 2, {"used_recently", "updated_yesterday"}},
      {"budget review", 0, {"used_recently"}},
      {"numbers", 10, {"scoped"}},
      {"", 10, {}},
      {"最近 邮件", 10, {}},  // stop terms only: no terms, no items
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(store->retrieve_memory_items(c.query, c.limit)), c.want) << c.query;
  }
}

TEST_F(MemoryStore, FilteredListingMatchesScopeThenTextNewestUseFirst) {
  // The items are spaced by whole hours, newest first, so the expected lists can be read off the
  // order of these calls. used_late is the exception: its update is nine days old, but its use is
  // the latest.
  add_item("sender", "Lunch", "Boss@Corp.com", memory_store_at(-1 * kMemoryStoreHour));
  add_item("domain", "Contract", "CORP.com", memory_store_at(-2 * kMemoryStoreHour));
  add_item("mailbox", "Inbox habit", "mb_1", memory_store_at(-3 * kMemoryStoreHour));
  add_item("global", "Global note", std::nullopt, memory_store_at(-4 * kMemoryStoreHour));
  add_item("keyword", "Quarterly BUDGET", "elsewhere", memory_store_at(-5 * kMemoryStoreHour));
  add_item("text_domain", "Mail from corp.com people", "elsewhere",
           memory_store_at(-6 * kMemoryStoreHour));
  add_item("non_ascii", "Visit", "ÉCOLE.fr", memory_store_at(-7 * kMemoryStoreHour));
  // The newest match for the sender address, left out because of its status.
  add_item("archived", "Lunch", "boss@corp.com", memory_store_at(0), std::nullopt,
           MemoryStatus::Archived);
  add_item("used_late", "Budget", "elsewhere", memory_store_at(-9 * kMemoryStoreDay),
           memory_store_at(0));

  // The filter fields are mailbox id, sender, keywords, domain and limit, and meeting one
  // condition is enough. In the second case the sender item matches through corp.com inside its
  // scope value, and text_domain through its title. An empty mailbox id selects the item without a
  // scope value. A limit of 0 again returns one item.
  const struct {
    MemoryItemFilter filter;
    std::vector<std::string> want;
  } cases[] = {
      {{"mb_1", "boss@corp.com", {}, std::nullopt, 10}, {"sender", "mailbox"}},
      {{"mb_1", "", {}, "corp.com", 10}, {"sender", "domain", "mailbox", "text_domain"}},
      {{"mb_1", "", {"budget"}, std::nullopt, 10}, {"used_late", "mailbox", "keyword"}},
      {{"mb_1", "", {"budget"}, std::nullopt, 0}, {"used_late"}},
      {{"", "", {}, std::nullopt, 10}, {"global"}},
      {{"mb_2", "", {}, "école.fr", 10}, {}},  // É is not lower-cased
      {{"mb_2", "", {}, "École.fr", 10}, {"non_ascii"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Compares order as well as membership. In the third case used_late (now) comes before mailbox
    // (3 hours ago) and keyword (5 hours ago).
    EXPECT_EQ(ids(store->list_memory_items_filtered(cases[i].filter)), cases[i].want)
        << "case " << i;
  }
}

TEST_F(MemoryStore, BothRetrievalsLeaveOutSensitiveItemsBeforeTheLimit) {
  MemoryItem secret = add_item("secret", "Budget salary", "corp.com", memory_store_at(0));
  // add_item stores the item as Private, so it is raised to Sensitive by a separate update.
  secret.sensitivity = MemorySensitivity::Sensitive;
  ASSERT_TRUE(store->update_memory_item(secret));
  MemoryItem kept =
      add_item("private", "Budget plan", "corp.com", memory_store_at(-kMemoryStoreDay));
  // Pins the level that add_item gives, because the expectations below depend on Private items
  // still being retrieved.
  ASSERT_EQ(kept.sensitivity, MemorySensitivity::Private);
  add_item("normal", "Budget note", "corp.com", memory_store_at(-2 * kMemoryStoreDay));
  // The newest item is the sensitive one: it takes no place of the limit either.
  EXPECT_EQ(ids(store->retrieve_memory_items("budget", 1)), std::vector<std::string>{"private"});
  // With room for all three the sensitive item is still missing, so it is filtered out and not
  // just ranked lower.
  EXPECT_EQ(ids(store->retrieve_memory_items("budget", 10)),
            (std::vector<std::string>{"private", "normal"}));
  // The filtered listing follows the same rule: with a limit of 1, the next newest item fills the
  // place.
  EXPECT_EQ(ids(store->list_memory_items_filtered({"mb_1", "", {}, "corp.com", 1})),
            std::vector<std::string>{"private"});
  // The plain listing, which no model request reads, keeps every item.
  EXPECT_EQ(ids(store->list_memory_items()).size(), 3u);
}

TEST_F(MemoryStore, ExpiryTouchesOnlyPendingCandidatesCreatedBeforeTheCutoff) {
  const UtcTime cutoff = memory_store_at(-30 * kMemoryStoreDay);
  // With nothing to expire the call succeeds with a count of zero.
  auto none = store->expire_stale_memory_candidates(cutoff);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);

  // The cutoff itself is not stale: a candidate created exactly then stays Pending, and one a
  // second older expires. The last three are ten days past the cutoff but already reviewed, so age
  // alone must not change them.
  const struct {
    MemoryCandidateStatus status;
    UtcTime created_at;
    MemoryCandidateStatus after;
  } cases[] = {
      {MemoryCandidateStatus::Pending, cutoff, MemoryCandidateStatus::Pending},
      {MemoryCandidateStatus::Pending, UtcTime{cutoff.seconds - 1, 0},
       MemoryCandidateStatus::Expired},
      {MemoryCandidateStatus::Pending, memory_store_at(-40 * kMemoryStoreDay),
       MemoryCandidateStatus::Expired},
      {MemoryCandidateStatus::Approved, memory_store_at(-40 * kMemoryStoreDay),
       MemoryCandidateStatus::Approved},
      {MemoryCandidateStatus::Edited, memory_store_at(-40 * kMemoryStoreDay),
       MemoryCandidateStatus::Edited},
      {MemoryCandidateStatus::Rejected, memory_store_at(-40 * kMemoryStoreDay),
       MemoryCandidateStatus::Rejected},
  };
  // Holds the generated ids in the order of cases, so that index i finds the same candidate again
  // below.
  std::vector<std::string> inserted;
  for (const auto& c : cases) {
    auto cand = candidate(c.status, c.created_at);
    ASSERT_TRUE(store->insert_memory_candidate(cand));
    inserted.push_back(cand.id);
  }
  // Moved after the inserts, so a review time of five seconds past the start can only have been
  // set by the expiry.
  clock.advance_seconds(5);
  auto n = store->expire_stale_memory_candidates(cutoff);
  ASSERT_TRUE(n) << n.error().to_string();
  // Two of the six: the one a second before the cutoff and the pending one of 40 days.
  EXPECT_EQ(*n, 2u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto got = store->get_memory_candidate(inserted[i]);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->status, cases[i].after) << "case " << i;
    if (cases[i].after == MemoryCandidateStatus::Expired) {
      EXPECT_EQ((*got)->reviewed_at, memory_store_at(5));
    } else {
      // No review time was set when these were built, so an empty value shows that the expiry left
      // them alone.
      EXPECT_EQ((*got)->reviewed_at, std::nullopt);
    }
  }
  // The column must follow the record. The double quotes belong to the stored text, so the SQL
  // literal has to include them.
  EXPECT_EQ(query(*store, "SELECT count(*) FROM memory_candidate WHERE status = '\"expired\"'"),
            "2");
}

TEST_F(MemoryStore, FocusUpsertReplacesAndStatusFilterUsesQuotedText) {
  // Gives create's result a fixed id, status and time, so records can be upserted twice and
  // ordered by seconds.
  auto make = [&](const std::string& id, FocusStatus status, UtcTime updated_at) {
    auto f = FocusProject::create("Project " + id, WaitingOn::nothing(), std::nullopt, std::nullopt,
                                  FocusPriority::Top, {"alpha"}, std::nullopt);
    f.id = id;
    f.status = status;
    f.updated_at = updated_at;
    return f;
  };
  ASSERT_TRUE(
      store->upsert_focus_project(make("focus_a", FocusStatus::Active, memory_store_at(-3))));
  ASSERT_TRUE(
      store->upsert_focus_project(make("focus_b", FocusStatus::Paused, memory_store_at(-2))));
  ASSERT_TRUE(
      store->upsert_focus_project(make("focus_c", FocusStatus::Paused, memory_store_at(-1))));
  // Same id as the first project, with a new status, time and title. The comparison with second
  // below shows that the whole record was replaced, not only these fields.
  auto second = make("focus_a", FocusStatus::Archived, memory_store_at(0));
  second.title = "Renamed";
  ASSERT_TRUE(store->upsert_focus_project(second));

  EXPECT_EQ(
      query(*store, "SELECT status || '|' || priority FROM focus_project WHERE id = 'focus_a'"),
      "\"archived\"|\"top\"");
  auto got = store->get_focus_project("focus_a");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, second);

  // The upsert moved focus_a to offset 0, ahead of focus_c at -1 and focus_b at -2. It also took
  // away the only Active project, so that filter finds nothing.
  const struct {
    std::optional<FocusStatus> status;
    std::vector<std::string> want;
  } cases[] = {
      {std::nullopt, {"focus_a", "focus_c", "focus_b"}},
      {FocusStatus::Paused, {"focus_c", "focus_b"}},
      {FocusStatus::Active, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(store->list_focus_projects(c.status)), c.want);
}

TEST_F(MemoryStore, ABrokenPayloadFailsTheListingAndBothRetrievals) {
  add_item("memory_ok", "Budget", std::nullopt, memory_store_at(0));
  // Written with plain SQL, because the store's own insert takes a complete record. The status
  // column says active, so a status check on the column alone does not skip the row.
  exec(*store,
       R"(INSERT INTO memory_item (id, status, payload, updated_at)
          VALUES ('memory_bad', '"active"', '{"id":"memory_bad"}', 'x'))");
  // Column 19 is the closing brace of the broken payload, the point where the reader knows that
  // kind is missing.
  const std::string want =
      "storage error: Conversion error from type Text at index: 0, missing field `kind` at line "
      "1 column 19";
  // One unreadable row fails the whole call, so the intact memory_ok is not returned as a partial
  // result.
  const std::vector<CoreResult<std::vector<MemoryItem>>> results = {
      store->list_memory_items(), store->retrieve_memory_items("budget", 5),
      store->list_memory_items_filtered({"", "", {}, std::nullopt, 5})};
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), want);
  }
}

// The change handed to modify_memory_item decides what is stored; the copied columns follow the
// record.
TEST_F(MemoryStore, ModifyWritesKeepsOrDeletesAsTheChangeDecides) {
  add_item("memory_a", "Budget", std::nullopt, memory_store_at(-kMemoryStoreDay));
  // Dereferences both layers without a check, so it may be called only while memory_a exists, that
  // is, before the Delete step.
  const auto stored = [&] { return **store->get_memory_item("memory_a"); };
  const auto row = [&] {
    return query(*store, "SELECT status || '|' || updated_at FROM memory_item");
  };

  // Counts the runs of two changes: the first one, and the one given for an unknown id, which must
  // not run.
  int runs = 0;
  // The change edits the record it is handed and its return value decides what happens to it.
  // Write stores the edited record and hands it back.
  auto done = store->modify_memory_item("memory_a", [&](MemoryItem& m) -> CoreResult<ChangeAction> {
    ++runs;
    m.status = MemoryStatus::Done;
    m.updated_at = memory_store_at(0);
    return ChangeAction::Write;
  });
  ASSERT_TRUE(done && *done) << (done ? "" : done.error().to_string());
  EXPECT_EQ((*done)->status, MemoryStatus::Done);
  EXPECT_EQ(**done, stored());
  // Status and time were changed inside the record only, and the columns took them over.
  EXPECT_EQ(row(), "\"done\"|2023-11-14T22:13:20+00:00");

  // Keep, an error and a changed id store nothing, whatever the change did to its copy; Keep
  // gives the stored record back.
  const MemoryItem before = stored();
  // Each change edits its argument before it declines or fails, so an edit that leaked into the
  // store would show in the comparison with before.
  const struct {
    std::function<CoreResult<ChangeAction>(MemoryItem&)> change;
    std::string error;  // empty: success
  } refusals[] = {
      {[](MemoryItem& m) -> CoreResult<ChangeAction> {
         m.title = "scribbled";
         return ChangeAction::Keep;
       },
       ""},
      {[](MemoryItem& m) -> CoreResult<ChangeAction> {
         m.title = "scribbled";
         return unexpected(CoreError::Validation("refused by the change"));
       },
       "validation error: refused by the change"},
      {[](MemoryItem& m) -> CoreResult<ChangeAction> {
         m.id = "memory_b";
         return ChangeAction::Write;
       },
       "validation error: a change may not alter the record id"},
  };
  for (const auto& r : refusals) {
    auto got = store->modify_memory_item("memory_a", r.change);
    // An empty text marks the Keep case: a success that returns the stored record without the
    // scribbled title.
    if (r.error.empty()) {
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(**got, before);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), r.error);
    }
    EXPECT_EQ(stored(), before);
  }
  // The changed id neither renamed the row nor added a second one.
  EXPECT_EQ(query(*store, "SELECT count(*) FROM memory_item"), "1");

  // An unknown id runs no change; Delete removes the row and gives none.
  auto absent = store->modify_memory_item("memory_x", [&](MemoryItem&) -> CoreResult<ChangeAction> {
    ++runs;
    return ChangeAction::Write;
  });
  // An unknown id is a success with an empty optional.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto gone = store->modify_memory_item(
      "memory_a", [](MemoryItem&) -> CoreResult<ChangeAction> { return ChangeAction::Delete; });
  ASSERT_TRUE(gone);
  // Deletion gives the same empty success as an unknown id, so the row count below is what shows
  // that the row is gone.
  EXPECT_FALSE(*gone);
  EXPECT_EQ(query(*store, "SELECT count(*) FROM memory_item"), "0");
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tandrel

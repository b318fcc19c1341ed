// Reviewing memory candidates: approval makes an item or merges into the most recent item of the
// same subject, rejection only marks the candidate, and both leave their audit row.
#include "core/pipeline/memory_review.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::ids;

// Starting time of the manual clock. Item ages are written as offsets from its seconds, so recency
// order does not depend on when the test runs.
constexpr UtcTime kMemoryReviewNow{1'700'000'000, 0};

// Items come with event_1, run_1 and confidence 0.5, candidates with run_2 and by default event_2.
// After a merge each field of the result therefore shows which side it came from.
class MemoryReview : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store = *s;
  }

  // Returns the candidate as it was inserted. Its id is generated, so tests must take it from
  // here. The summary differs from the one in add_item, so a merge that copied the text would
  // show.
  MemoryCandidate add_candidate(std::string title, float confidence,
                                std::string event_id = "event_2") {
    auto c = MemoryCandidate::create(
        std::move(event_id), "run_2",
        ModelMemoryCandidate{
            MemoryKind::Todo, std::move(title), "proposed summary", {}, confidence});
    auto r = store->insert_memory_candidate(c);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return c;
  }

  // Leaving out scope_value gives an item that a candidate can merge into; a value sets it apart
  // as another subject. The one time given serves as both creation and update time.
  MemoryItem add_item(std::string id, std::string title, UtcTime updated_at,
                      std::optional<std::string> scope_value = std::nullopt,
                      MemoryStatus status = MemoryStatus::Active) {
    MemoryItem item;
    item.id = std::move(id);
    item.kind = MemoryKind::Todo;
    item.title = std::move(title);
    item.summary = "item summary";
    item.scope_value = std::move(scope_value);
    item.sensitivity = MemorySensitivity::Normal;
    item.source_event_id = "event_1";
    item.source_event_ids = {"event_1"};
    item.source_run_id = "run_1";
    item.confidence = 0.5f;
    item.status = status;
    item.created_at = updated_at;
    item.updated_at = updated_at;
    auto r = store->insert_memory_item(item);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return item;
  }

  MemoryItem item(const std::string& id) {
    // The result has two layers: a failed read, and a read that found no row. Either one records a
    // failure for this id and yields a default item, so the calling test goes on without
    // dereferencing nothing.
    auto r = store->get_memory_item(id);
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : MemoryItem{};
  }

  MemoryCandidate candidate(const std::string& id) {
    auto r = store->get_memory_candidate(id);
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : MemoryCandidate{};
  }

  std::vector<JsonValue> review_rows(const std::string& target) {
    std::vector<JsonValue> out;
    auto rows = store->list_audit_logs_for_target(target);
    EXPECT_TRUE(rows);
    if (!rows) return out;
    for (const auto& row : *rows) {
      // A target id may carry audit rows of other actions or target types, so both are checked
      // before a row counts as a review.
      if (row.action == AuditAction::MemoryReview && row.target_type == AuditTargetType::Memory) {
        out.push_back(row.metadata);
      }
    }
    return out;
  }

  ManualClock clock{kMemoryReviewNow};
  // Must stay below clock: members are built in declaration order and destroyed in reverse, so the
  // scope ends while the clock it refers to still exists.
  ScopedClock scoped{clock};
  std::shared_ptr<SqliteStore> store;
};

TEST_F(MemoryReview, ApprovalMergesIntoTheLatestItemOfTheSameSubjectAndKeepsItsStatus) {
  add_item("memory_old", "Reply to Li", UtcTime{kMemoryReviewNow.seconds - 200, 0});
  add_item("memory_new", "reply to li", UtcTime{kMemoryReviewNow.seconds - 100, 0}, std::nullopt,
           MemoryStatus::Done);
  // The newest of the three, with the same title. Choosing by time alone would land here; its
  // scope value makes it another subject, which leaves memory_new as the latest match.
  add_item("memory_scoped", "Reply to Li", kMemoryReviewNow, "明天下午");
  // Differs from the stored titles in case and outer blanks only, which the subject comparison
  // ignores.
  const auto c = add_candidate("  REPLY to LI ", 0.8f);

  // Moves the clock off the creation time, so the review time checked below can only come from the
  // approval.
  clock.advance_seconds(10);
  auto merged = approve_memory_candidate(*store, c.id);
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(merged->id, "memory_new");
  // Title, summary, status and sensitivity stay those of the item. The run id comes from the
  // candidate, its event is appended after event_1, and the confidence is the larger of 0.5 and
  // 0.8.
  EXPECT_EQ(merged->title, "reply to li");
  EXPECT_EQ(merged->summary, "item summary");
  EXPECT_EQ(merged->status, MemoryStatus::Done);
  EXPECT_EQ(merged->sensitivity, MemorySensitivity::Normal);
  EXPECT_EQ(merged->source_event_ids, (std::vector<std::string>{"event_1", "event_2"}));
  EXPECT_EQ(merged->source_event_id, "event_1");
  EXPECT_EQ(merged->source_run_id, "run_2");
  EXPECT_FLOAT_EQ(merged->confidence, 0.8f);
  EXPECT_TRUE(merged->approved_by_user);
  EXPECT_EQ(item("memory_new"), *merged);
  EXPECT_EQ(item("memory_old").source_event_ids, (std::vector<std::string>{"event_1"}));
  EXPECT_EQ(item("memory_scoped").source_event_ids, (std::vector<std::string>{"event_1"}));
  // Still three items: the merge updated a row and inserted none.
  EXPECT_EQ(ids(store->list_memory_items()).size(), 3u);

  const auto approved = candidate(c.id);
  EXPECT_EQ(approved.status, MemoryCandidateStatus::Approved);
  EXPECT_EQ(approved.reviewed_at, clock.now());
  // An approval is logged under the id of the item it wrote, with the candidate named in the
  // metadata.
  auto rows = review_rows("memory_new");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), R"({"candidate_id":")" + c.id + R"(","status":"approved"})");

  // A second approval finds its event listed already; only the time moves.
  clock.advance_seconds(10);
  auto again = approve_memory_candidate(*store, c.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->source_event_ids, merged->source_event_ids);
  EXPECT_EQ(again->updated_at, clock.now());
  // The repeated approval is logged again, although no event was added.
  EXPECT_EQ(review_rows("memory_new").size(), 2u);
}

TEST_F(MemoryReview, ApprovalWithoutAGlobalMatchMakesAPrivateItem) {
  // Same title, but the scope value rules it out as a merge target, and no other item exists.
  add_item("memory_scoped", "Reply to Li", kMemoryReviewNow, "sender@x.io");
  const auto c = add_candidate("Reply to Li", 0.7f, "event_9");
  auto made = approve_memory_candidate(*store, c.id);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_NE(made->id, "memory_scoped");
  EXPECT_TRUE(made->id.starts_with("memory_"));
  EXPECT_EQ(made->scope, MemoryScope::Global);
  EXPECT_EQ(made->scope_value, std::nullopt);
  // add_item stores Normal, so Private shows that the sensitivity was not borrowed from the scoped
  // item.
  EXPECT_EQ(made->sensitivity, MemorySensitivity::Private);
  EXPECT_EQ(made->source_event_ids, (std::vector<std::string>{"event_9"}));
  EXPECT_EQ(made->source_run_id, "run_2");
  EXPECT_EQ(item(made->id), *made);
}

TEST_F(MemoryReview, RejectionKeepsTheItemOfAnEarlierApproval) {
  const auto c = add_candidate("Call the bank", 0.6f);
  auto made = approve_memory_candidate(*store, c.id);
  ASSERT_TRUE(made);
  // A candidate that is already approved can still be rejected. Its status changes, while the item
  // made from it stays active.
  auto rejected = reject_memory_candidate(*store, c.id);
  ASSERT_TRUE(rejected) << rejected.error().to_string();
  EXPECT_EQ(rejected->status, MemoryCandidateStatus::Rejected);
  EXPECT_EQ(candidate(c.id), *rejected);
  EXPECT_EQ(item(made->id).status, MemoryStatus::Active);
  // A rejection is logged under the candidate id. The earlier approval sits under the item id,
  // hence one row here.
  auto rows = review_rows(c.id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), R"({"status":"rejected"})");
}

TEST_F(MemoryReview, UnknownCandidateIsNotFound) {
  EXPECT_EQ(approve_memory_candidate(*store, "candidate_x").error().to_string(),
            "not found: memory candidate candidate_x");
  EXPECT_EQ(reject_memory_candidate(*store, "candidate_x").error().to_string(),
            "not found: memory candidate candidate_x");
}

TEST(MemoryMerge, LargerConfidenceWinsAndANanLoses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so a plain maximum would depend on the order of its operands.
  // NaN is therefore tried on each side.
  const struct {
    float item, candidate, want;
  } cases[] = {{0.5f, 0.8f, 0.8f}, {0.9f, 0.2f, 0.9f}, {nan, 0.4f, 0.4f}, {0.3f, nan, 0.3f}};
  for (const auto& c : cases) {
    MemoryItem item;
    item.source_event_ids = {"e1"};
    item.confidence = c.item;
    MemoryCandidate cand;
    // The item lists this event already, so the merge must leave the list at one entry.
    cand.event_id = "e1";
    cand.confidence = c.candidate;
    merge_approved_candidate(item, cand);
    // A NaN result would fail here too, since it equals nothing.
    EXPECT_FLOAT_EQ(item.confidence, c.want) << c.item << " " << c.candidate;
    EXPECT_EQ(item.source_event_ids, (std::vector<std::string>{"e1"}));
  }
}

}  // namespace
}  // namespace tandrel

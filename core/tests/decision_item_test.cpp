// Decision items: construction, the two end transitions, the focus-hit test, the stored form,
// the value-tree form and the strict reader.
#include "core/records/decision_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

constexpr UtcTime kDecisionItemT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// Folds both outcomes into one string, so accepted and rejected texts can share a table: "ok" for
// a value, otherwise the full error text with its line and column.
std::string decision_item_read_error(std::string_view text) {
  auto v = DecisionItem::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// Leaves deadline, deadline_source, focus_hits, status and resolved_at at the struct's own
// defaults, so the stored form checked below pins those too. The fixed created_at keeps that
// expected text stable.
DecisionItem fixture() {
  DecisionItem d;
  d.id = "decision_1";
  d.event_id = "event_1";
  d.ask_text = "Approve the Q3 budget?";
  d.urgency = DecisionUrgency::Urgent;
  d.evidence_excerpt = "Please approve by Friday.";
  d.source_run_id = "run_1";
  d.created_at = kDecisionItemT0;
  return d;
}

TEST(DecisionItem, CreateSetsDefaults) {
  // The clock stands 5 nanoseconds after the deadline passed to create, so a mix-up of created_at
  // and deadline would show. It must be installed before create, which stamps created_at from the
  // current clock.
  ManualClock clock(UtcTime{kDecisionItemT0.seconds, 5});
  ScopedClock scoped(clock);
  const auto d = DecisionItem::create("event_1", "Sign?", "sign by Monday", DecisionUrgency::Low,
                                      kDecisionItemT0, "run_1");
  EXPECT_EQ(d.id.rfind("decision_", 0), 0u);
  // The prefix "decision_" has 9 characters and 32 more follow it, 41 in all.
  EXPECT_EQ(d.id.size(), 9u + 32u);
  EXPECT_EQ(d.event_id, "event_1");
  EXPECT_EQ(d.ask_text, "Sign?");
  EXPECT_EQ(d.evidence_excerpt, "sign by Monday");
  EXPECT_EQ(d.urgency, DecisionUrgency::Low);
  EXPECT_EQ(d.deadline, kDecisionItemT0);
  EXPECT_EQ(d.source_run_id, "run_1");
  EXPECT_EQ(d.status, DecisionStatus::Pending);
  // create takes a deadline but no origin for it, so a deadline may stand without a
  // deadline_source.
  EXPECT_FALSE(d.deadline_source);
  EXPECT_TRUE(d.focus_hits.empty());
  EXPECT_FALSE(d.resolved_at);
  EXPECT_EQ(d.created_at, clock.now());
  // The manual clock has not moved since the first call, so two items made at the same instant
  // must still get different ids.
  EXPECT_NE(DecisionItem::create("e", "a", "x", DecisionUrgency::Low, std::nullopt, "r").id, d.id);
}

TEST(DecisionItem, ResolveAndDismissAlwaysStamp) {
  ManualClock clock(kDecisionItemT0);
  ScopedClock scoped(clock);
  auto d = fixture();
  clock.advance_seconds(10);
  // The item is dismissed at T0+10 and then resolved at T0+20. Neither call refuses an item that
  // is already closed: the later one replaces both the status and the stamp.
  d.dismiss();
  EXPECT_EQ(d.status, DecisionStatus::Dismissed);
  EXPECT_EQ(d.resolved_at, clock.now());
  clock.advance_seconds(10);
  d.resolve();
  EXPECT_EQ(d.status, DecisionStatus::Resolved);
  EXPECT_EQ(d.resolved_at, clock.now());
  clock.advance_seconds(10);
  // Repeating resolve is not a no-op. The status stays the same, but resolved_at moves from T0+20
  // to T0+30.
  d.resolve();
  EXPECT_EQ(d.resolved_at, clock.now());
}

TEST(DecisionItem, HasFocusHit) {
  const std::vector<FocusHit> hits = {
      {"focus_a", FocusPriority::Top, HitKind::Keyword, "q3"},
      {"focus_b", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt},
  };
  EXPECT_FALSE(has_focus_hit({}, "focus_a"));
  EXPECT_TRUE(has_focus_hit(hits, "focus_b"));
  // Ids match exactly: a different case fails here, and a mere prefix of "focus_a" fails on the
  // next line.
  EXPECT_FALSE(has_focus_hit(hits, "Focus_A"));
  EXPECT_FALSE(has_focus_hit(hits, "focus"));
}

TEST(DecisionItem, StoredAndValueForms) {
  auto d = fixture();
  // The stored text keeps a fixed field order that is not alphabetical, and writes absent values
  // as null instead of leaving the key out. A whole second is written without a fraction.
  EXPECT_EQ(d.to_json(),
            R"({"id":"decision_1","event_id":"event_1","ask_text":"Approve the Q3 budget?",)"
            R"("deadline":null,"deadline_source":null,"urgency":"urgent",)"
            R"("evidence_excerpt":"Please approve by Friday.","focus_hits":[],)"
            R"("source_run_id":"run_1","status":"pending","resolved_at":null,)"
            R"("created_at":"2024-03-01T08:00:00Z"})");
  // Half a second in nanoseconds, which comes out as ".500Z" in the text.
  d.deadline = UtcTime{kDecisionItemT0.seconds, 500'000'000};
  d.deadline_source = DeadlineSource::FocusProject;
  d.focus_hits = {{"focus_a", FocusPriority::Top, HitKind::Keyword, "q3"}};
  // The value tree dumps its keys in sorted order, inside the nested hit as well, so its text
  // differs from to_json for the same item. Compare the two forms by reading them back, not as
  // strings.
  EXPECT_EQ(d.to_json_value().dump(),
            R"({"ask_text":"Approve the Q3 budget?","created_at":"2024-03-01T08:00:00Z",)"
            R"("deadline":"2024-03-01T08:00:00.500Z","deadline_source":"focus_project",)"
            R"("event_id":"event_1","evidence_excerpt":"Please approve by Friday.",)"
            R"("focus_hits":[{"focus_id":"focus_a","hit_kind":"keyword","matched_term":"q3",)"
            R"("priority":"top"}],"id":"decision_1","resolved_at":null,"source_run_id":"run_1",)"
            R"("status":"pending","urgency":"urgent"})");

  JsonValue view = JsonValue::object();
  to_json_value_field(view, "status", DecisionStatus::Dismissed);
  // An empty optional still adds its key, with null as the value.
  to_json_value_field(view, "source", std::optional<DeadlineSource>());
  to_json_value_field(view, "urgency", DecisionUrgency::Low);
  FocusHit::to_json_value_list_field(view, "hits", d.focus_hits);
  EXPECT_EQ(view.dump(),
            R"({"hits":[{"focus_id":"focus_a","hit_kind":"keyword","matched_term":"q3",)"
            R"("priority":"top"}],"source":null,"status":"dismissed","urgency":"low"})");
  EXPECT_EQ(to_json_value(DecisionStatus::Resolved).dump(), "\"resolved\"");
}

TEST(DecisionItem, RoundTrips) {
  auto bare = fixture();
  auto full = fixture();
  full.deadline = UtcTime{kDecisionItemT0.seconds + 86400, 1};
  full.deadline_source = DeadlineSource::UserProvided;
  full.focus_hits = {{"f1", FocusPriority::Top, HitKind::Keyword, "预算"},
                     {"f2", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt}};
  full.status = DecisionStatus::Resolved;
  full.resolved_at = UtcTime{kDecisionItemT0.seconds + 60, 120'000};
  auto odd = fixture();  // read back as written, without checks across fields
  // This item is dismissed without a resolved_at, and has a deadline_source without a deadline and
  // an empty ask_text. All of it must survive the trip unchanged.
  odd.status = DecisionStatus::Dismissed;
  odd.deadline_source = DeadlineSource::MailText;
  odd.ask_text = "";
  for (const auto& d : {bare, full, odd}) {
    auto text = d.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(DecisionItem::from_json(*text), d) << *text;
    EXPECT_EQ(from_json_value<DecisionItem>(d.to_json_value()), d) << *text;
  }
}

TEST(DecisionItem, ReaderDefaults) {
  // Holds the fields the reader insists on. The four left out are deadline, deadline_source,
  // focus_hits and resolved_at.
  const std::string required =
      R"("id":"d","event_id":"e","ask_text":"a","urgency":"low","evidence_excerpt":"x",)"
      R"("source_run_id":"r","status":"pending","created_at":"2024-03-01T08:00:00Z")";
  auto minimal = DecisionItem::from_json("{" + required + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_FALSE(minimal->deadline || minimal->deadline_source || minimal->resolved_at);
  EXPECT_TRUE(minimal->focus_hits.empty());
  // Spelling out a default gives the same item as omitting it, and an unknown key such as "zz" is
  // skipped with everything nested in it.
  const std::string same[] = {
      "{" + required + R"(,"focus_hits":[],"deadline_source":null,"deadline":null})",
      "{" + required + R"(,"resolved_at":null,"zz":{"a":[1,2,{"b":null}]}})",
  };
  for (const auto& text : same) EXPECT_EQ(DecisionItem::from_json(text), *minimal) << text;

  auto with_source =
      DecisionItem::from_json("{" + required + R"(,"deadline_source":"user_provided"})");
  ASSERT_TRUE(with_source);
  EXPECT_EQ(with_source->deadline_source, DeadlineSource::UserProvided);
}

TEST(DecisionItem, ReaderErrors) {
  const std::string required =
      R"("id":"d","event_id":"e","ask_text":"a","urgency":"low","evidence_excerpt":"x",)"
      R"("source_run_id":"r","status":"pending","created_at":"2024-03-01T08:00:00Z")";
  // The reader also takes an array with the fields in stored order. The closing bracket is left
  // off so that cases can end it or add a thirteenth element.
  const std::string twelve =
      R"(["d","e","a",null,null,"low","x",[],"r","pending",null,"2024-03-01T08:00:00Z")";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns count from 1. The required fields take 152 characters, so after the brace and
  // `,"focus_hits":null` the error falls on column 171, the last letter of null. A short array
  // fills optional positions with defaults and fails at the first required one, reporting its
  // zero-based index: three elements skip deadline (3) and deadline_source (4) and stop at
  // urgency, hence length 5. With several required fields missing from an object, the first in
  // stored order is named.
  const Case cases[] = {
      {twelve + "]", "ok"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"d","event_id":"e","ask_text":"a","evidence_excerpt":"x"})",
       "missing field `urgency` at line 1 column 63"},
      {"{" + required + R"(,"focus_hits":null})",
       "invalid type: null, expected a sequence at line 1 column 171"},
      {"{" + required + R"(,"deadline_source":"mail"})",
       "unknown variant `mail`, expected one of `mail_text`, `focus_project`, `user_provided` at "
       "line 1 column 178"},
      {"{" + required + R"(,"resolved_at":null,"resolved_at":null})",
       "duplicate field `resolved_at` at line 1 column 186"},
      {"{" + required + R"(,"focus_hits":[{"priority":"top","hit_kind":"keyword"}]})",
       "missing field `focus_id` at line 1 column 207"},
      {R"({"id":"d","event_id":"e","ask_text":"a","urgency":null})",
       "expected value at line 1 column 51"},
      {R"({"id":"d","event_id":"e","ask_text":"a","source_run_id":null})",
       "invalid type: null, expected a string at line 1 column 60"},
      {R"(["d","e","a",null,null,"low","x"])",
       "invalid length 8, expected struct DecisionItem with 12 elements at line 1 column 33"},
      {R"(["d","e","a"])",
       "invalid length 5, expected struct DecisionItem with 12 elements at line 1 column 13"},
      {R"(["d","e","a",null,null,"low","x",[],"r","pending"])",
       "invalid length 11, expected struct DecisionItem with 12 elements at line 1 column 50"},
      {twelve + ",null]", "trailing characters at line 1 column 79"},
      {"42", "invalid type: integer `42`, expected struct DecisionItem at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decision_item_read_error(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel

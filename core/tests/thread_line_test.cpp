// Thread lines: the constructor and the two placeholders, archiving, the stored form, the strict
// reader, and the cluster description of the synthesis task.
#include "core/records/thread_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

constexpr UtcTime kThreadLineT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// A text that parses yields "ok", so a case that should have failed shows up as a plain mismatch
// instead of reading an error that is not there.
std::string thread_line_read_error(std::string_view text) {
  auto v = ThreadLine::from_json(text);
  return v ? "ok" : v.error().to_string();
}

TEST(ThreadLine, ConstructorsAndPlaceholders) {
  // The constructors take their time from the current clock, so holding it still lets created_at
  // be compared exactly. The nanoseconds check that no precision is lost on the way to the stored
  // text.
  ManualClock clock(UtcTime{kThreadLineT0.seconds, 123'456'789});
  ScopedClock scoped(clock);
  const auto line = ThreadLine::create("Q3 budget", "waiting for approval", ThreadUrgency::Watch,
                                       {"event_1", "event_2"}, "run_1");
  EXPECT_EQ(line.id.rfind("thread_", 0), 0u);
  // The id is the seven-character prefix followed by 32 more characters.
  EXPECT_EQ(line.id.size(), 7u + 32u);
  EXPECT_EQ(line.title, "Q3 budget");
  EXPECT_EQ(line.status_summary, "waiting for approval");
  EXPECT_EQ(line.urgency, ThreadUrgency::Watch);
  EXPECT_EQ(line.member_event_ids, (std::vector<std::string>{"event_1", "event_2"}));
  EXPECT_EQ(line.source_run_id, "run_1");
  EXPECT_EQ(line.state, ThreadLineState::Active);
  EXPECT_FALSE(line.waiting_on || line.last_progress || line.next_step);
  EXPECT_TRUE(line.focus_hits.empty());
  EXPECT_EQ(line.created_at, clock.now());
  EXPECT_EQ(line.updated_at, line.created_at);

  struct Case {
    ThreadLine line;
    ThreadLineState state;
  };
  // Both placeholders share empty texts and calm urgency, so only the state tells them apart. The
  // second one has no member events, which is accepted.
  const Case placeholders[] = {
      {ThreadLine::no_thread_line({"event_1"}, "run_2"), ThreadLineState::NoThreadLine},
      {ThreadLine::extraction_failed({}, "run_3"), ThreadLineState::ExtractionFailed},
  };
  for (const auto& [p, state] : placeholders) {
    EXPECT_EQ(p.state, state);
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(p.status_summary, "");
    EXPECT_EQ(p.urgency, ThreadUrgency::Calm);
    EXPECT_EQ(p.created_at, clock.now());
    EXPECT_EQ(p.updated_at, p.created_at);
    EXPECT_NE(p.id, line.id);
  }
  // Equal arguments still give a new id, so ids cannot be used to detect repeated placeholders.
  EXPECT_NE(ThreadLine::no_thread_line({"event_1"}, "run_2").id, placeholders[0].line.id);

  auto written = placeholders[1].line;
  // The generated id differs on each run and is replaced by a fixed one to make the text
  // comparable.
  written.id = "thread_1";
  // The stored form keeps a fixed field order and writes unset optionals as null and empty lists
  // as [], so no key is left out here. Times end in Z and carry nine fractional digits.
  EXPECT_EQ(written.to_json(),
            R"({"id":"thread_1","title":"","status_summary":"","waiting_on":null,)"
            R"("last_progress":null,"next_step":null,"urgency":"calm","member_event_ids":[],)"
            R"("focus_hits":[],"source_run_id":"run_3","state":"extraction_failed",)"
            R"("created_at":"2024-03-01T08:00:00.123456789Z",)"
            R"("updated_at":"2024-03-01T08:00:00.123456789Z"})");
  EXPECT_EQ(to_json_value(ThreadLineState::NoThreadLine).dump(), "\"no_thread_line\"");
}

TEST(ThreadLine, ArchiveMovesOnlyUpdatedAt) {
  ManualClock clock(kThreadLineT0);
  ScopedClock scoped(clock);
  // The loop copies each line because the elements of an initializer list are const and archive
  // changes its object.
  for (auto line : {ThreadLine::create("t", "s", ThreadUrgency::Urgent, {"e"}, "r"),
                    ThreadLine::no_thread_line({"e"}, "r")}) {
    // Without this step updated_at would equal the creation time, and the check could not show
    // that archive moved it.
    clock.advance_seconds(5);
    line.archive();
    EXPECT_EQ(line.state, ThreadLineState::Archived);
    EXPECT_EQ(line.updated_at, clock.now());
    auto before = line;
    clock.advance_seconds(5);
    line.archive();
    // Archiving an archived line still moves updated_at. Setting that one field in the earlier
    // copy lets a whole-object comparison prove that nothing else changed.
    before.updated_at = clock.now();
    EXPECT_EQ(line, before);
  }
}

TEST(ThreadLine, RoundTrips) {
  ThreadLine bare{"thread_1",
                  "",
                  "",
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  ThreadUrgency::Calm,
                  {},
                  {},
                  "run_1",
                  ThreadLineState::NoThreadLine,
                  kThreadLineT0,
                  kThreadLineT0};
  // next_step is present but empty here and absent in the line above, and the round trip must keep
  // that difference. The tab needs escaping, and the single nanosecond tests the smallest
  // fraction.
  ThreadLine full{"thread_2",
                  "季度预算",
                  "tab\there",
                  "finance",
                  "draft sent",
                  "",
                  ThreadUrgency::Urgent,
                  {"event_1", "event_2"},
                  {{"focus_1", FocusPriority::Top, HitKind::Keyword, "budget"},
                   {"focus_2", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt}},
                  "run_2",
                  ThreadLineState::Archived,
                  UtcTime{kThreadLineT0.seconds, 1},
                  UtcTime{kThreadLineT0.seconds + 60, 0}};
  for (const auto& line : {bare, full}) {
    auto text = line.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(ThreadLine::from_json(*text), line) << *text;
  }
}

TEST(ThreadLine, Reader) {
  // Left out are the three optional texts and focus_hits, the fields a stored line may lack. The
  // member list has no such default.
  const std::string required =
      R"("id":"t","title":"x","status_summary":"s","urgency":"calm","member_event_ids":[],)"
      R"("source_run_id":"r","state":"active","created_at":"2024-03-01T08:00:00Z",)"
      R"("updated_at":"2024-03-01T08:00:00Z")";
  auto minimal = ThreadLine::from_json("{" + required + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_TRUE(minimal->focus_hits.empty());
  EXPECT_TRUE(minimal->member_event_ids.empty());
  // An explicit null or an empty list reads the same as a missing key.
  EXPECT_EQ(ThreadLine::from_json("{" + required + R"(,"waiting_on":null,"focus_hits":[]})"),
            *minimal);

  auto edited = [&](std::string_view from, std::string_view to) {
    std::string s = "{" + required + "}";
    // The searched text must occur in the line: if find returned npos, replace would throw
    // std::out_of_range.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The reader also takes an enum value written as an object with the variant as its key and null
  // as its value.
  auto urgent = ThreadLine::from_json(edited(R"("calm")", R"({"urgent":null})"));
  ASSERT_TRUE(urgent);
  EXPECT_EQ(urgent->urgency, ThreadUrgency::Urgent);
  auto failed = ThreadLine::from_json(edited(R"("active")", R"("extraction_failed")"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, ThreadLineState::ExtractionFailed);

  struct Case {
    std::string text;
    std::string expected;
  };
  // A missing field is reported at the closing brace: the second text is 43 characters long. The
  // first missing required field in declaration order is named, so urgency is reported and
  // waiting_on is passed over. A line may also be an array of 13 values by position. After three
  // values the next three are optional, so the error gives length 6, the index of urgency. With
  // eight values focus_hits is passed over and the error gives 9. A fourteenth value counts as
  // trailing characters.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"t","title":"x","status_summary":"s"})",
       "missing field `urgency` at line 1 column 43"},
      {edited(R"("member_event_ids":[],)", ""),
       "missing field `member_event_ids` at line 1 column 169"},
      {edited(R"("member_event_ids":[])", R"("member_event_ids":null)"),
       "invalid type: null, expected a sequence at line 1 column 83"},
      {edited(R"("source_run_id":"r")", R"("source_run_id":null)"),
       "invalid type: null, expected a string at line 1 column 102"},
      {edited(R"("active")", R"("Active")"),
       "unknown variant `Active`, expected one of `active`, `archived`, `no_thread_line`, "
       "`extraction_failed` at line 1 column 118"},
      {"{" + required + R"(,"next_step":null,"next_step":null})",
       "duplicate field `next_step` at line 1 column 219"},
      {R"(["t","x","s"])",
       "invalid length 6, expected struct ThreadLine with 13 elements at line 1 column 13"},
      {R"(["t","x","s",null,null,null,"calm",[]])",
       "invalid length 9, expected struct ThreadLine with 13 elements at line 1 column 38"},
      {R"(["t","x","s",null,null,null,"calm",[],[],"r","active","2024-03-01T08:00:00Z",)"
       R"("2024-03-01T08:00:00Z",1])",
       "trailing characters at line 1 column 101"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_line_read_error(c.text), c.expected) << c.text;
  }
}

TEST(ThreadCluster, ValueForm) {
  const ThreadCluster cluster{"example.com", "q3 budget", {"event_2", "event_1"}};
  // This form writes the member ids in the order it holds them. Sorting them is the work of
  // from_event_cluster, so a cluster built by hand keeps its own order.
  EXPECT_EQ(cluster.to_json_value().dump(),
            R"({"member_ids":["event_2","event_1"],"sender_domain":"example.com",)"
            R"("subject_signature":"q3 budget"})");
  // The parentheses keep the commas of the braced list together, as the macro would otherwise
  // split its arguments there.
  EXPECT_EQ(ThreadCluster({"d", "s", {}}).to_json_value().dump(),
            R"({"member_ids":[],"sender_domain":"d","subject_signature":"s"})");
}

}  // namespace
}  // namespace tandrel

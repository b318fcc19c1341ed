// Memory items and candidates: constructors, transitions, filters, cleaners, JSON form and
// the strict readers; the lenient reader of the model's memory proposal.
#include "core/records/memory.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// 2023-11-14T22:13:20Z, the time that the expected JSON contains.
const UtcTime kMemoryT0{1700000000, 0};

// Builds under its own clock, which stands still, so created_at is the same on every call. The
// scope ends on return, and a clock that the calling test installed is in force again.
MemoryCandidate candidate() {
  static ManualClock clock(kMemoryT0);
  ScopedClock scope(clock);
  return MemoryCandidate::create(
      "event_E", "run_R",
      ModelMemoryCandidate{MemoryKind::Commitment, "Send report", "Weekly report to Li",
                           MemoryProposedAction::CreateTask, 0.8f});
}

// The item is built after candidate() has returned, so its times come from the calling test's
// clock, or the real one if none is set. Kind Commitment, confidence 0.8 and Private sensitivity
// carry over to the tests below.
MemoryItem item(std::string title, std::string summary,
                std::optional<std::string> scope_value = std::nullopt) {
  MemoryItem m = MemoryItem::from_candidate(candidate(), true);
  m.title = std::move(title);
  m.summary = std::move(summary);
  m.scope_value = std::move(scope_value);
  return m;
}

TEST(Memory, CandidateAndItemFromIt) {
  ManualClock clock(kMemoryT0);
  ScopedClock scope(clock);
  // Outer blanks in the title and a confidence above 1 are deliberate: create stores them
  // unchanged, and cleaning is a separate step tested further down.
  auto c = MemoryCandidate::create(
      "event_E", "run_R",
      ModelMemoryCandidate{MemoryKind::Commitment, " t ", "s", MemoryProposedAction::Ignore, 1.5f});
  // The prefix has 10 characters. The rest of the id is generated, so it is not compared.
  EXPECT_EQ(c.id.substr(0, 10), "candidate_");
  EXPECT_EQ(c.title, " t ");  // taken as it is
  EXPECT_EQ(c.confidence, 1.5f);
  EXPECT_EQ(c.status, MemoryCandidateStatus::Pending);
  EXPECT_EQ(c.created_at, kMemoryT0);
  EXPECT_FALSE(c.reviewed_at);

  // Separates the two creation times: the item must be stamped with its own, 10 seconds after the
  // candidate.
  clock.advance_seconds(10);
  auto m = MemoryItem::from_candidate(c, true);
  EXPECT_EQ(m.id.substr(0, 7), "memory_");
  EXPECT_EQ(m.source_event_id, "event_E");
  // The single source event also starts the list, which later merges extend.
  EXPECT_EQ(m.source_event_ids, std::vector<std::string>{"event_E"});
  EXPECT_EQ(m.source_run_id, "run_R");
  EXPECT_EQ(m.sensitivity, MemorySensitivity::Private);
  EXPECT_EQ(m.scope, MemoryScope::Global);
  EXPECT_FALSE(m.scope_value);
  EXPECT_EQ(m.status, MemoryStatus::Active);
  EXPECT_EQ(m.created_at, (UtcTime{kMemoryT0.seconds + 10, 0}));
  EXPECT_EQ(m.updated_at, m.created_at);

  // 10 and 5 seconds add up to the 15 expected as review time.
  clock.advance_seconds(5);
  c.set_review_status(MemoryCandidateStatus::Edited);
  EXPECT_EQ(c.status, MemoryCandidateStatus::Edited);
  EXPECT_EQ(c.reviewed_at, (UtcTime{kMemoryT0.seconds + 15, 0}));
}

TEST(Memory, ArchiveChangesOnlyStatusAndUpdatedAt) {
  ManualClock clock(kMemoryT0);
  ScopedClock scope(clock);
  auto m = item("Todo", "x");
  // Starts from Done with both optional times filled in, so an archive that cleared a field or
  // accepted only active items would be noticed.
  m.status = MemoryStatus::Done;
  m.due_at = UtcTime{1800000000, 0};
  m.last_used_at = UtcTime{1750000000, 0};
  auto before = m;
  clock.advance_seconds(60);
  m.archive();
  EXPECT_EQ(m.status, MemoryStatus::Archived);
  EXPECT_EQ(m.updated_at, (UtcTime{kMemoryT0.seconds + 60, 0}));
  // Puts back the two fields that may change. The comparison of whole records then covers the
  // remaining ones without listing them.
  m.status = before.status;
  m.updated_at = before.updated_at;
  EXPECT_EQ(m, before);
}

TEST(Memory, ItemJsonFormAndRoundTrip) {
  ManualClock clock(kMemoryT0);
  ScopedClock scope(clock);
  auto m = MemoryItem::from_candidate(candidate(), true);
  // The exact text fixes the key order, writes empty optionals as null instead of dropping them,
  // and prints the float as 0.8 without extra digits. Only the generated id is spliced in.
  EXPECT_EQ(*m.to_json(),
            "{\"id\":\"" + m.id +
                "\",\"kind\":\"commitment\",\"title\":\"Send report\",\"summary\":\"Weekly report "
                "to Li\",\"scope\":\"global\",\"scope_value\":null,\"sensitivity\":\"private\","
                "\"source_event_id\":\"event_E\",\"source_event_ids\":[\"event_E\"],"
                "\"source_run_id\":\"run_R\",\"confidence\":0.8,\"approved_by_user\":true,"
                "\"last_used_at\":null,\"status\":\"active\",\"due_at\":null,"
                "\"created_at\":\"2023-11-14T22:13:20Z\",\"updated_at\":\"2023-11-14T22:13:20Z\"}");
  // Fills the optionals that were null above, with a time of 500 nanoseconds past the second, so
  // that the round trip would reveal lost precision.
  m.scope = MemoryScope::Sender;
  m.scope_value = "li@example.com";
  m.last_used_at = UtcTime{1, 500};
  m.due_at = UtcTime{2, 0};
  auto back = MemoryItem::from_json(*m.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, m);

  auto c = candidate();
  // Also sets reviewed_at, so the round trip covers a reviewed candidate and not only a pending
  // one.
  c.set_review_status(MemoryCandidateStatus::Approved);
  auto cback = MemoryCandidate::from_json(*c.to_json());
  ASSERT_TRUE(cback) << cback.error().to_string();
  EXPECT_EQ(*cback, c);
  EXPECT_EQ(to_json_value(MemoryCandidateStatus::Expired).dump(), "\"expired\"");

  // A non-finite confidence has no stored form that reads back: the write fails instead.
  m.confidence = std::numeric_limits<float>::infinity();
  auto failed = m.to_json();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "validation error: field `confidence` holds a non-finite number, which cannot be "
            "stored");
}

TEST(Memory, StrictReaderErrors) {
  // The reader also takes a record as an array, with the values in field order. There are 17, and
  // the optional ones are written as null.
  const std::string item_array =
      "[\"m\",\"todo\",\"t\",\"s\",\"global\",null,\"normal\",\"e\",[],\"r\",0.5,false,null,"
      "\"active\",null,\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"]";
  auto from_array = MemoryItem::from_json(item_array);
  ASSERT_TRUE(from_array) << from_array.error().to_string();
  // An empty list is a valid value here, unlike the missing or null list in the cases below.
  EXPECT_TRUE(from_array->source_event_ids.empty());

  struct Case {
    std::string text;
    std::string expected;
  };
  // A missing field is reported at the closing brace, for example at column 38 of the 38
  // characters in the first case. A wrong type or variant is reported at the end of its value,
  // before missing fields are considered. The second text also lacks scope_value, last_used_at and
  // due_at, but only the list is reported, as the others are optional. Cutting the array at its
  // last comma leaves 16 values.
  const Case item_cases[] = {
      {"{\"id\":\"m\",\"kind\":\"todo\",\"summary\":\"s\"}",
       "missing field `title` at line 1 column 38"},
      {"{\"id\":\"m\",\"kind\":\"todo\",\"title\":\"t\",\"summary\":\"s\",\"scope\":\"global\","
       "\"sensitivity\":\"normal\",\"source_event_id\":\"e\",\"source_run_id\":\"r\","
       "\"confidence\":1,\"approved_by_user\":true,\"status\":\"active\","
       "\"created_at\":\"2024-01-01T00:00:00Z\",\"updated_at\":\"2024-01-01T00:00:00Z\"}",
       "missing field `source_event_ids` at line 1 column 261"},
      {"{\"source_event_ids\":null}",
       "invalid type: null, expected a sequence at line 1 column 24"},
      {"{\"source_event_id\":null}", "invalid type: null, expected a string at line 1 column 23"},
      {"{\"kind\":\"Todo\"}",
       "unknown variant `Todo`, expected one of `contact`, `project`, `commitment`, `todo`, "
       "`risk`, `preference`, `rule_hint`, `focus_link_correction` at line 1 column 14"},
      {item_array.substr(0, item_array.rfind(',')) + "]",
       "invalid length 16, expected struct MemoryItem with 17 elements at line 1 column 106"},
      {"7", "invalid type: integer `7`, expected struct MemoryItem at line 1 column 1"},
  };
  for (const auto& c : item_cases) {
    auto r = MemoryItem::from_json(c.text);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.text;
  }

  // The same array form for a candidate: 11 values, the last being the review time, which may be
  // null.
  const std::string cand_array =
      "[\"c\",\"e\",\"risk\",\"t\",\"s\",\"ignore\",0.25,\"rejected\",\"r\","
      "\"2024-01-01T00:00:00Z\",null]";
  auto cand = MemoryCandidate::from_json(cand_array);
  ASSERT_TRUE(cand) << cand.error().to_string();
  EXPECT_EQ(cand->proposed_action, MemoryProposedAction::Ignore);
  EXPECT_FALSE(cand->reviewed_at);
  // Unlike the review time, the run id must be a string, so null is an error there.
  const Case cand_cases[] = {
      {"{\"id\":\"c\"}", "missing field `event_id` at line 1 column 10"},
      {"{\"created_by_run_id\":null}", "invalid type: null, expected a string at line 1 column 25"},
      {"{\"proposed_action\":\"keep\"}",
       "unknown variant `keep`, expected one of `remember`, `create_task`, `create_rule_hint`, "
       "`ignore` at line 1 column 25"},
      {cand_array.substr(0, cand_array.rfind(',')) + "]",
       "invalid length 10, expected struct MemoryCandidate with 11 elements at line 1 column 76"},
  };
  for (const auto& c : cand_cases) {
    auto r = MemoryCandidate::from_json(c.text);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.text;
  }
}

TEST(Memory, ModelProposalIsLenient) {
  struct Case {
    std::string text;
    std::string expected;  // "kind|title|summary|action|confidence" or the error
  };
  const Case cases[] = {
      {"{}", "todo|||remember|0.5"},
      {"[]", "todo|||remember|0.5"},
      {"{\"title\":\"Only title\"}", "todo|Only title||remember|0.5"},
      {"[\"risk\",\"t\",\"s\",\"ignore\",1.5]", "risk|t|s|ignore|1.5"},
      {"{\"confidence\":0,\"extra\":{\"a\":[1]}}", "todo|||remember|0"},
      {"{\"kind\":\"person\"}",
       "unknown variant `person`, expected one of `contact`, `project`, `commitment`, `todo`, "
       "`risk`, `preference`, `rule_hint`, `focus_link_correction` at line 1 column 16"},
      {"{\"kind\":null}", "expected value at line 1 column 9"},
      {"{\"confidence\":\"0.9\"}",
       "invalid type: string \"0.9\", expected f32 at line 1 column 19"},
      {"{\"title\":null}", "invalid type: null, expected a string at line 1 column 13"},
      {"[\"todo\",\"t\",\"s\",\"remember\",0.5,1]", "trailing characters at line 1 column 32"},
  };
  for (const auto& c : cases) {
    auto r = ModelMemoryCandidate::from_json(c.text);
    std::string got;
    if (!r) {
      got = r.error().to_string();
    } else {
      // A stream prints 0.5 and 0 in short form, as the expected texts have them; std::to_string
      // would give 0.500000.
      std::ostringstream conf;
      conf << r->confidence;
      got = std::string(enum_name(r->kind)) + "|" + r->title + "|" + r->summary + "|" +
            std::string(enum_name(r->proposed_action)) + "|" + conf.str();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(Memory, CleanModelMemoryCandidates) {
  auto p = [](std::string title, std::string summary, float confidence) {
    return ModelMemoryCandidate{MemoryKind::Risk, std::move(title), std::move(summary),
                                MemoryProposedAction::CreateRuleHint, confidence};
  };
  // The first proposal has a blank title and the last an empty summary, so both are dropped. The
  // other two are trimmed and their confidence is clamped to the range 0 to 1: 1.5 becomes 1 and
  // -0.2 becomes 0. The literal is split before the b because that letter is a hex digit and would
  // otherwise be read as part of the escape.
  auto out = clean_model_memory_candidates({p("   ", "s", 0.5f),
                                            p("  a\t",
                                              "\xE3\x80\x80"
                                              "b ",
                                              1.5f),
                                            p("c", "d", -0.2f), p("e", "", 0.3f)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], p("a", "b", 1.0f));
  EXPECT_EQ(out[1], p("c", "d", 0.0f));
}

TEST(Memory, TrimNonemptyStrings) {
  // Strings are trimmed first and then tested for emptiness, so the one made of tabs goes too. The
  // order of the rest is kept.
  EXPECT_EQ(trim_nonempty_strings({"memory_1\xE3\x80\x80", "", "\t\t", " memory_2"}),
            (std::vector<std::string>{"memory_1", "memory_2"}));
}

TEST(Memory, MatchesAllTerms) {
  auto m = item("Project ÅLPHA", "Budget review", "Team@Example.com");
  struct Case {
    std::vector<std::string> terms;
    bool expected;
  };
  // Every term must occur in the text, but an empty list matches nothing. Only the item text is
  // lower-cased, so callers have to pass lower-case terms: ÅLPHA fails although the title contains
  // it.
  const Case cases[] = {
      {{}, false},
      {{"ålpha", "budget"}, true},   // full Unicode lower-casing of the item text
      {{"team@example.com"}, true},  // the scope value is part of the text
      {{"ÅLPHA"}, false},            // terms are compared unchanged
      {{"alpha"}, false},
      {{"budget", "missing"}, false},
      {{"alpha budget"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.matches_all_terms(c.terms), c.expected) << ::testing::PrintToString(c.terms);
  }
  // The text still contains budget, so the status alone causes the mismatch.
  auto archived = m;
  archived.status = MemoryStatus::Archived;
  EXPECT_FALSE(archived.matches_all_terms({"budget"}));

  auto kept = filter_memory_items_by_terms({m, archived, item("Other", "x")}, {"budget"});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].title, m.title);
  // The empty term list keeps its meaning in the list filter: no items, not all of them.
  EXPECT_TRUE(filter_memory_items_by_terms({m}, {}).empty());
}

TEST(Memory, MatchesFilter) {
  struct Case {
    const char* what;
    std::optional<std::string> scope_value;
    MemoryFilter filter;
    bool expected;
  };
  // Meeting one condition is enough, and each case isolates one. An item without a scope value
  // counts as having an empty one, which equals an empty mailbox id. An empty sender or domain is
  // skipped instead, since it would otherwise match such items, or any text.
  const Case cases[] = {
      {"mailbox scope", "MBX_1", {"mbx_1", "a@b.c", {}, std::nullopt, 8}, true},
      {"both empty", std::nullopt, {"", "a@b.c", {}, std::nullopt, 8}, true},
      {"sender scope", "A@B.C", {"mbx", "a@b.c", {}, std::nullopt, 8}, true},
      {"empty sender never matches by scope",
       std::nullopt,
       {"mbx", "", {}, std::nullopt, 8},
       false},
      {"domain scope", "b.c", {"mbx", "x@y", {}, "B.C", 8}, true},
      {"domain in the text", std::nullopt, {"mbx", "x@y", {}, "LI.EXAMPLE", 8}, true},
      {"empty domain is ignored", std::nullopt, {"mbx", "x@y", {}, "", 8}, false},
      {"any keyword", std::nullopt, {"mbx", "x@y", {"nothing", "WEEKLY"}, std::nullopt, 8}, true},
      {"no match", "other", {"mbx", "x@y", {"nothing"}, "z.org", 8}, false},
  };
  for (const auto& c : cases) {
    // The summary holds the domain that one case finds, and the title the word that the keyword
    // case finds in another case.
    auto m = item("Weekly sync", "with li.example team", c.scope_value);
    EXPECT_EQ(m.matches_filter(c.filter), c.expected) << c.what;
  }
  // The scope value matches the mailbox, so only the status can make the filter refuse it.
  auto done = item("Weekly sync", "x", "mbx");
  done.status = MemoryStatus::Done;
  EXPECT_FALSE(done.matches_filter({"mbx", "", {}, std::nullopt, 8}));
  auto kept = filter_memory_items({done, item("a", "b", "mbx"), item("c", "d", "other")},
                                  {"mbx", "", {}, std::nullopt, 8});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].title, "a");
}

TEST(Memory, SameSubject) {
  // The titles differ in case and outer blanks and the summaries differ completely, yet the
  // subject is the same: the summary plays no part.
  auto a = item("  Weekly Report ", "x");
  auto b = item("weekly report\xE3\x80\x80", "y");
  EXPECT_TRUE(MemoryItem::same_subject(a, b));
  // A scope value on one side only separates the two; the same value on both joins them again.
  // After that a different kind alone is enough to separate them.
  b.scope_value = "mbx";
  EXPECT_FALSE(MemoryItem::same_subject(a, b));
  a.scope_value = "mbx";
  EXPECT_TRUE(MemoryItem::same_subject(a, b));
  b.kind = MemoryKind::Todo;
  EXPECT_FALSE(MemoryItem::same_subject(a, b));
  auto c = item("Ärger", "x");
  auto d = item("ärger", "x");
  EXPECT_FALSE(MemoryItem::same_subject(c, d));  // only ASCII letters fold
}

TEST(Memory, ContextItemAndAggregatorDefaults) {
  auto m = item("t", "s");
  // Set so that the copied time is seen to come from the item; the kind and confidence are those
  // of candidate().
  m.last_used_at = UtcTime{5, 0};
  EXPECT_EQ(MemoryContextItem::from_item(m),
            (MemoryContextItem{m.id, "t", "s", MemoryKind::Commitment, 0.8f, UtcTime{5, 0}}));
  AggregatorConfig config;
  EXPECT_EQ(config.source, "aggregator:notify_response_v1");
  // The window is 30 days: 30 times 86400 is 2592000 seconds.
  EXPECT_EQ(config.window_days * 86400, 2592000);
  EXPECT_EQ(config.min_events_per_sender, 5u);
  EXPECT_EQ(config.confidence_cap, 0.7f);
}

}  // namespace
}  // namespace tandrel

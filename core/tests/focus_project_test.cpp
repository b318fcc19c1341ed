// Focus projects, focus hits and what a project waits on: construction, validation before
// saving, archiving, keyword clean-up, the focus-hit matcher and importance adjustment, the
// stored form and its strict readers.
#include "core/records/focus_project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/mail_event.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Whole seconds with zero nanoseconds, so the written stamp has no fraction and tests can add
// plain second offsets to it.
constexpr UtcTime kFocusProjectT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// Folds a read into one string: "ok" when T::from_json succeeds, the full error text otherwise.
// Comparing that text pins the column as well as the wording. The parsed value is dropped, so
// tests that need its content call from_json themselves.
template <class T>
std::string focus_project_read_error(std::string_view text) {
  auto v = T::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// Counts n in units, not bytes, so a multi-byte character can be repeated to an exact character
// count. With n = 0 the result is empty.
std::string focus_project_repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Fills the fields directly instead of going through FocusProject::create, so ids are chosen by
// the test, both stamps are fixed at T0 and keywords stay uncleaned. ComputeFocusHits depends on
// that last point to hand the matcher a blank keyword. The remaining optional fields stay unset.
FocusProject focus_project_project(std::string id, FocusPriority priority, FocusStatus status,
                                   std::vector<std::string> keywords = {}) {
  FocusProject p;
  p.id = std::move(id);
  p.title = "Q3 budget";
  p.waiting_on = WaitingOn::nothing();
  p.priority = priority;
  p.status = status;
  p.keywords = std::move(keywords);
  p.created_at = kFocusProjectT0;
  p.updated_at = kFocusProjectT0;
  return p;
}

TEST(FocusProject, CreateCleansKeywordsAndStampsOnce) {
  // The nonzero nanoseconds make the stamp comparison below exact: a creation time cut to whole
  // seconds would not equal clock.now().
  ManualClock clock(UtcTime{kFocusProjectT0.seconds, 123456789});
  ScopedClock scoped(clock);
  // The keyword list exercises three clean-up steps at once: " alpha " is trimmed, the empty entry
  // is dropped, and the last "alpha" is a duplicate once the first has been trimmed. What remains
  // keeps its input order.
  const auto p =
      FocusProject::create("  Launch  ", WaitingOn::person("Li Wei"), "ship it",
                           UtcTime{kFocusProjectT0.seconds + 86400, 0}, FocusPriority::Top,
                           {" alpha ", "", "beta", "alpha"}, "mailbox_1");
  // rfind with start position 0 can match only at the very beginning, which makes it a prefix
  // test. The id is that 6-character prefix followed by 32 more characters.
  EXPECT_EQ(p.id.rfind("focus_", 0), 0u);
  EXPECT_EQ(p.id.size(), 6u + 32u);
  // create keeps the blanks around the title as given, unlike those around keywords.
  // validate_focus_project trims for measuring instead.
  EXPECT_EQ(p.title, "  Launch  ");
  EXPECT_EQ(p.waiting_on, WaitingOn::person("Li Wei"));
  EXPECT_EQ(p.status, FocusStatus::Active);
  EXPECT_EQ(p.keywords, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(p.mailbox_scope, "mailbox_1");
  EXPECT_EQ(p.created_at, clock.now());
  EXPECT_EQ(p.updated_at, p.created_at);
  EXPECT_FALSE(p.archived_at);
}

// Archiving is not a no-op on a project that is already archived: each call overwrites archived_at
// and updated_at with the current time. Here they read T0 + 60 s after the first call and T0 + 120
// s after the second, while created_at stays at T0. Code that wants the first archive time must
// therefore not call archive() again.
TEST(FocusProject, ArchiveStampsEveryTime) {
  ManualClock clock(kFocusProjectT0);
  ScopedClock scoped(clock);
  auto p = focus_project_project("focus_1", FocusPriority::Normal, FocusStatus::Paused);
  clock.advance_seconds(60);
  p.archive();
  EXPECT_EQ(p.status, FocusStatus::Archived);
  EXPECT_EQ(p.archived_at, clock.now());
  EXPECT_EQ(p.updated_at, clock.now());
  clock.advance_seconds(60);
  p.archive();
  EXPECT_EQ(p.archived_at, clock.now());
  EXPECT_EQ(p.updated_at, clock.now());
  EXPECT_EQ(p.created_at, kFocusProjectT0);
}

TEST(FocusProject, ValidateTitleAndOutcome) {
  constexpr std::string_view kTitle = "focus project title must be 1..=60 chars";
  constexpr std::string_view kOutcome = "focus project desired_outcome must be <= 200 chars";
  // One title and outcome pair with the message it must produce. A fresh project is built per
  // case, so no value carries over to the next.
  struct Case {
    std::string title;
    std::optional<std::string> outcome;
    std::string_view error;  // empty: passes
  };
  // The two limits are measured differently. Two blanks, 60 letters and two blanks make 64
  // characters, yet pass as a title because 60 remain after trimming. One blank, 199 letters and
  // one blank make 201 characters and fail as an outcome, since the blanks count there. An empty
  // outcome is accepted, while a title that trims to nothing is refused.
  const Case cases[] = {
      {"x", std::nullopt, ""},
      {"", std::nullopt, kTitle},
      {" \t\n", std::nullopt, kTitle},
      {"\u3000\u00a0", std::nullopt, kTitle},  // ideographic and no-break spaces are blanks
      {focus_project_repeat("a", 60), std::nullopt, ""},
      {focus_project_repeat("a", 61), std::nullopt, kTitle},
      {"  " + focus_project_repeat("a", 60) + "  ", std::nullopt,
       ""},                                                // the title is measured trimmed
      {focus_project_repeat("项", 60), std::nullopt, ""},  // 180 bytes, 60 characters
      {focus_project_repeat("项", 61), std::nullopt, kTitle},
      {"ok", focus_project_repeat("目", 200), ""},
      {"ok", focus_project_repeat("a", 201), kOutcome},
      {"ok", " " + focus_project_repeat("a", 199) + " ",
       kOutcome},  // the outcome is measured untrimmed
      {"ok", "", ""},
      {"", focus_project_repeat("a", 201), kTitle},  // the title is tested first
  };
  for (const auto& c : cases) {
    auto p = focus_project_project("focus_1", FocusPriority::Normal, FocusStatus::Active);
    p.title = c.title;
    p.desired_outcome = c.outcome;
    // The empty list of stored projects, together with Normal priority, keeps the limit on active
    // top projects out of these cases.
    auto r = validate_focus_project(p, {});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.title << ": " << r.error().to_string();
    } else {
      // ASSERT rather than EXPECT, because the next line reads r.error(), which exists only on a
      // failed result.
      ASSERT_FALSE(r) << c.title;
      EXPECT_EQ(r.error(), CoreError::Validation(std::string(c.error))) << c.title;
    }
  }
}

TEST(FocusProject, ValidateLimitsActiveTopProjectsToTwo) {
  // Just focus_a and focus_b count towards the limit, since a project must be both Top and Active.
  // focus_c is paused, focus_d has normal priority and focus_e is archived. The list therefore
  // starts exactly at the limit of two.
  const std::vector<FocusProject> stored = {
      focus_project_project("focus_a", FocusPriority::Top, FocusStatus::Active),
      focus_project_project("focus_b", FocusPriority::Top, FocusStatus::Active),
      focus_project_project("focus_c", FocusPriority::Top, FocusStatus::Paused),
      focus_project_project("focus_d", FocusPriority::Normal, FocusStatus::Active),
      focus_project_project("focus_e", FocusPriority::Top, FocusStatus::Archived),
  };
  struct Case {
    std::string id;
    FocusPriority priority;
    FocusStatus status;
    bool passes;
  };
  // The project being saved is judged by its new priority and status, and a stored entry with the
  // same id is left out of the count. Saving focus_a again leaves one other, focus_b, and passes.
  // Saving focus_c as active finds both focus_a and focus_b and is refused, although its stored
  // form was harmlessly paused.
  const Case cases[] = {
      {"focus_new", FocusPriority::Top, FocusStatus::Active, false},
      {"focus_new", FocusPriority::Top, FocusStatus::Paused, true},
      {"focus_new", FocusPriority::Normal, FocusStatus::Active, true},
      {"focus_a", FocusPriority::Top, FocusStatus::Active, true},   // re-saving one of the two
      {"FOCUS_A", FocusPriority::Top, FocusStatus::Active, false},  // ids compare exactly
      {"focus_c", FocusPriority::Top, FocusStatus::Active, false},  // resuming a paused third
  };
  for (const auto& c : cases) {
    auto r = validate_focus_project(focus_project_project(c.id, c.priority, c.status), stored);
    EXPECT_EQ(r.has_value(), c.passes) << c.id;
    if (!r) {
      EXPECT_EQ(r.error().to_string(),
                "validation error: active top focus projects are limited to 2");
    }
  }
  // With focus_a active and focus_c paused, one stored project counts, so a new active top project
  // becomes the second and is allowed.
  const std::vector<FocusProject> one_top = {stored[0], stored[2]};
  EXPECT_TRUE(validate_focus_project(
      focus_project_project("focus_new", FocusPriority::Top, FocusStatus::Active), one_top));
}

TEST(FocusProject, CleanKeywordList) {
  // Trimming comes before the duplicate test, so " b\t" is recognised as a repeat of "b". The
  // ideographic space trims to nothing and is dropped. Comparison is case-sensitive, which keeps
  // "A" beside "a", and the first occurrence decides the position.
  EXPECT_EQ(clean_keyword_list({"  a  ", "b", "a", "", "A", "\u3000", " b\t"}),
            (std::vector<std::string>{"a", "b", "A"}));
  EXPECT_EQ(clean_keyword_list({}), std::vector<std::string>{});
}

// Hits can raise importance but do not lower it in these cases. A top hit lifts the mail to
// Important wherever it stands in the list; a normal hit lifts Unknown to Normal and leaves Normal
// and Important as they are. Without hits the given value is returned, so Unknown stays Unknown.
TEST(FocusProject, AdjustImportanceForFocusHits) {
  const FocusHit top{"focus_a", FocusPriority::Top, HitKind::Keyword, "q3"};
  const FocusHit normal{"focus_b", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt};
  struct Case {
    Importance given;
    std::vector<FocusHit> hits;
    Importance expected;
  };
  const Case cases[] = {
      {Importance::Normal, {top}, Importance::Important},
      {Importance::Unknown, {normal, top}, Importance::Important},
      {Importance::Unknown, {normal}, Importance::Normal},
      {Importance::Unknown, {}, Importance::Unknown},
      {Importance::Important, {normal}, Importance::Important},
      {Importance::Normal, {normal}, Importance::Normal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adjust_importance_for_focus_hits(c.given, c.hits), c.expected)
        << enum_name(c.given) << " with " << c.hits.size() << " hits";
  }
}

TEST(FocusProject, ComputeFocusHits) {
  // Keywords are looked up in three texts here: subject, sender and AI summary. Their mixed case
  // shows that matching ignores case.
  MailEvent mail;
  mail.mailbox_id = "mailbox_1";
  mail.subject = "Re: Q3 REPORT draft";
  mail.sender = "Zhang@Example.com";
  mail.ai_summary = "Asks for the Budget sign-off";

  // The blank keyword stands first on purpose in this order: trimmed to an empty term it would be
  // found in any text, so it has to be skipped. "Q3 Report" then matches "Q3 REPORT" in the
  // subject, and the hit reports the term in lower case.
  auto keyword = focus_project_project("focus_kw", FocusPriority::Top, FocusStatus::Active,
                                       {"  ", "Q3 Report"});
  // Its keyword does occur in the subject; the paused status alone keeps it out of the result.
  auto paused =
      focus_project_project("focus_paused", FocusPriority::Normal, FocusStatus::Paused, {"q3"});
  // Also has a keyword that occurs in the subject, but its scope is mailbox_2 while the mail
  // belongs to mailbox_1.
  auto other_box =
      focus_project_project("focus_box", FocusPriority::Normal, FocusStatus::Active, {"q3"});
  other_box.mailbox_scope = "mailbox_2";
  // Two of these keywords match, "example.com" in the sender and "budget" in the summary. A
  // project yields a single hit, and the first matching keyword in list order supplies its term.
  auto same_box = focus_project_project("focus_same", FocusPriority::Normal, FocusStatus::Active,
                                        {"nothing here", "example.com", "budget"});
  same_box.mailbox_scope = "mailbox_1";
  // No keyword matches, so its hit can come only from the list of ids passed to the matcher. Such
  // a hit is AiSemantic and carries no matched term.
  auto named =
      focus_project_project("focus_named", FocusPriority::Normal, FocusStatus::Active, {"absent"});
  // Being named in the id list does not help a paused project: the status test applies to semantic
  // hits too.
  auto named_paused = focus_project_project("focus_np", FocusPriority::Top, FocusStatus::Paused);
  auto silent =
      focus_project_project("focus_silent", FocusPriority::Normal, FocusStatus::Active, {"absent"});

  // The last argument names projects by id, compared exactly, so "FOCUS_SILENT" does not select
  // focus_silent. focus_kw is named and also matches by keyword; it gives one hit, and the keyword
  // kind wins. Hits follow the order of the projects, not of the ids: focus_named is first among
  // the ids but last in the result.
  const auto hits =
      compute_focus_hits({keyword, paused, other_box, same_box, named, named_paused, silent}, mail,
                         {"focus_named", "focus_kw", "focus_np", "FOCUS_SILENT"});
  const std::vector<FocusHit> expected = {
      {"focus_kw", FocusPriority::Top, HitKind::Keyword, "q3 report"},
      {"focus_same", FocusPriority::Normal, HitKind::Keyword, "example.com"},
      {"focus_named", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt},
  };
  EXPECT_EQ(hits, expected);

  // "sign-off" occurred in the summary alone. With the summary unset, that text is passed over and
  // the project gives no hit.
  mail.ai_summary.reset();
  EXPECT_EQ(compute_focus_hits({focus_project_project("f", FocusPriority::Normal,
                                                      FocusStatus::Active, {"sign-off"})},
                               mail, {}),
            std::vector<FocusHit>{});
}

TEST(WaitingOn, WrittenFormsAndPromptTexts) {
  struct Case {
    WaitingOn value;
    std::string json;
    std::string prompt;
  };
  // The value key is written for person and external, the two kinds that carry text; the other two
  // consist of the kind alone. The prompt texts are Chinese and use a full-width colon before the
  // value, so they must match character for character.
  const Case cases[] = {
      {WaitingOn::self(), R"({"kind":"self_"})", "自己"},
      {WaitingOn::person("王芳"), R"({"kind":"person","value":"王芳"})", "人：王芳"},
      {WaitingOn::external("customs"), R"({"kind":"external","value":"customs"})", "外部：customs"},
      {WaitingOn::nothing(), R"({"kind":"nothing"})", "无明确卡点"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.to_json(), c.json);
    EXPECT_EQ(c.value.prompt_text(), c.prompt);
    EXPECT_EQ(WaitingOn::from_json(c.json), c.value) << c.json;
  }
  // The stored name is "self_" with the underscore, and the plain word is refused. Column 14 is
  // the closing quote of the rejected string. In the next case the absent value is noticed at the
  // closing brace, column 17.
  EXPECT_EQ(focus_project_read_error<WaitingOn>(R"({"kind":"self"})"),
            "unknown variant `self`, expected one of `self_`, `person`, `external`, `nothing` at "
            "line 1 column 14");
  EXPECT_EQ(focus_project_read_error<WaitingOn>(R"({"kind":"person"})"),
            "missing field `value` at line 1 column 17");
  EXPECT_EQ(focus_project_read_error<WaitingOn>(R"("self_")"),
            "invalid type: string \"self_\", expected adjacently tagged enum WaitingOn at line 1 "
            "column 7");
}

TEST(FocusProject, WritesKeysInDeclarationOrder) {
  auto p =
      focus_project_project("focus_1", FocusPriority::Top, FocusStatus::Active, {"q3", "预算"});
  // Unset optionals are written as null rather than left out, so all twelve keys appear. Non-ASCII
  // keywords are written as they are, without escapes. The adjacent raw strings join into one line
  // of JSON.
  EXPECT_EQ(p.to_json(),
            R"({"id":"focus_1","title":"Q3 budget","waiting_on":{"kind":"nothing"},)"
            R"("desired_outcome":null,"due_at":null,"priority":"top","status":"active",)"
            R"("keywords":["q3","预算"],"mailbox_scope":null,"created_at":"2024-03-01T08:00:00Z",)"
            R"("updated_at":"2024-03-01T08:00:00Z","archived_at":null})");
  const FocusHit hit{"focus_1", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt};
  EXPECT_EQ(
      hit.to_json(),
      R"({"focus_id":"focus_1","priority":"normal","hit_kind":"ai_semantic","matched_term":null})");
}

TEST(FocusProject, RoundTrips) {
  // Each field here carries a value that is easy to lose: a title with leading blanks, quotes and
  // a newline, an outcome that is empty but set and must not come back as unset, and stamps with
  // fractions, one down to a single nanosecond.
  auto full =
      focus_project_project("focus_full", FocusPriority::Top, FocusStatus::Archived, {"a", "b"});
  full.title = "  带空格 \"quoted\"\n";
  full.waiting_on = WaitingOn::external("visa office");
  full.desired_outcome = "";
  full.due_at = UtcTime{kFocusProjectT0.seconds + 3600, 500'000'001};
  full.mailbox_scope = "mailbox_1";
  full.archived_at = UtcTime{kFocusProjectT0.seconds + 7200, 120'000'000};
  auto bare = focus_project_project("focus_bare", FocusPriority::Normal, FocusStatus::Paused);
  bare.waiting_on = WaitingOn::self();
  auto person = focus_project_project("focus_p", FocusPriority::Normal, FocusStatus::Active, {"x"});
  // An empty name still has to be written as a value key, because the reader refuses a person
  // without one.
  person.waiting_on = WaitingOn::person("");

  for (const auto& p : {full, bare, person}) {
    auto text = p.to_json();
    ASSERT_TRUE(text);
    // The text reader and the value reader are checked separately, and both must rebuild an equal
    // project.
    EXPECT_EQ(FocusProject::from_json(*text), p) << *text;
    EXPECT_EQ(from_json_value<FocusProject>(p.to_json_value()), p) << *text;
  }
  const FocusHit hits[] = {{"f1", FocusPriority::Top, HitKind::Keyword, "q3 report"},
                           {"f2", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt}};
  for (const auto& h : hits) {
    EXPECT_EQ(FocusHit::from_json(*h.to_json()), h);
  }
}

TEST(FocusProject, ReaderDefaultsAndErrors) {
  // The seven required fields without enclosing braces, so a case can append further keys before
  // closing the object. Any appended text has to start with a comma.
  const std::string head =
      R"("id":"f","title":"t","waiting_on":{"kind":"self_"},"priority":"top","status":"active",)"
      R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z")";
  auto minimal = FocusProject::from_json("{" + head + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_TRUE(minimal->keywords.empty());
  EXPECT_FALSE(minimal->desired_outcome || minimal->due_at || minimal->mailbox_scope ||
               minimal->archived_at);
  // A null optional reads the same as an absent one. keywords behaves differently: absent gives an
  // empty list, but null is an error in the table below.
  EXPECT_EQ(FocusProject::from_json("{" + head + R"(,"desired_outcome":null,"due_at":null})"),
            *minimal);

  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns follow from the text. The opening brace and the 157 characters of head end at column
  // 158, so a repeated "status" key ends at 167: the duplicate is refused at the key, before its
  // value is read. In array form the reported length is the index of the first required element
  // not found, not the number given. Three elements yield "invalid length 5", because
  // desired_outcome and due_at at 3 and 4 may be absent and priority at 5 may not.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"f","title":"t"})", "missing field `waiting_on` at line 1 column 22"},
      {"{" + head + R"(,"keywords":null})",
       "invalid type: null, expected a sequence at line 1 column 174"},
      {"{" + head + R"(,"status":"active"})", "duplicate field `status` at line 1 column 167"},
      {"{" + head + R"(,"archived_at":"yesterday"})",
       "input contains invalid characters at line 1 column 184"},
      {R"(["f","t",{"kind":"nothing"}])",
       "invalid length 5, expected struct FocusProject with 12 elements at line 1 column 28"},
      {R"(["f","t",{"kind":"nothing"},null,null,"top","active",[],null,"2024-03-01T08:00:00Z"])",
       "invalid length 10, expected struct FocusProject with 12 elements at line 1 column 84"},
      {R"(["f","t",{"kind":"nothing"},null,null,"top","Active"])",
       "unknown variant `Active`, expected one of `active`, `paused`, `archived` at line 1 column "
       "52"},
      {"[]", "invalid length 0, expected struct FocusProject with 12 elements at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct FocusProject at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(focus_project_read_error<FocusProject>(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(focus_project_read_error<FocusProject>(
                R"(["f","t",{"kind":"nothing"},null,null,"top","active",[],null,)"
                R"("2024-03-01T08:00:00Z","2024-03-01T08:00:00Z"])"),
            "ok");  // the trailing archived_at may be left off
}

TEST(FocusHit, ReaderDefaultsAndErrors) {
  const FocusHit bare{"f1", FocusPriority::Top, HitKind::Keyword, std::nullopt};
  // Four spellings of one hit. Keys may come in any order, an enum may be an object with one key
  // holding null, and an unknown key is skipped together with its nested value. In array form the
  // last element, matched_term, may be left off or null.
  for (const std::string text : {R"({"focus_id":"f1","priority":"top","hit_kind":"keyword"})",
                                 R"({"priority":{"top":null},"hit_kind":"keyword","focus_id":"f1",)"
                                 R"("zz":[{"a":[]}]})",
                                 R"(["f1","top","keyword"])", R"(["f1","top","keyword",null])"}) {
    EXPECT_EQ(FocusHit::from_json(text), bare) << text;
  }
  struct Case {
    std::string text;
    std::string expected;
  };
  // A key counts as seen even when its value was null, so the second matched_term is a duplicate
  // at column 35. After four elements the array must close: a fifth value and a bare comma give
  // different messages, both at column 28. A wrong variant is reported at the end of its string,
  // null in place of an enum at its first character.
  const Case cases[] = {
      {"{}", "missing field `focus_id` at line 1 column 2"},
      {R"({"focus_id":"f1"})", "missing field `priority` at line 1 column 17"},
      {R"({"focus_id":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"matched_term":null,"matched_term":"x"})",
       "duplicate field `matched_term` at line 1 column 35"},
      {R"(["f1","top"])",
       "invalid length 2, expected struct FocusHit with 4 elements at line 1 column 12"},
      {R"(["f1","top","keyword",null,1])", "trailing characters at line 1 column 28"},
      {R"(["f1","top","keyword",null,])", "trailing comma at line 1 column 28"},
      {R"(["f1","high","keyword"])",
       "unknown variant `high`, expected `top` or `normal` at line 1 column 12"},
      {R"(["f1",null,"keyword"])", "expected value at line 1 column 7"},
      {R"("f1")", "invalid type: string \"f1\", expected struct FocusHit at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(focus_project_read_error<FocusHit>(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel

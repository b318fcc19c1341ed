// Agent asks: creation with its validation and first channel plan, answering and expiry, the
// written form, and the strict readers of the ask and its nested records.
#include "core/records/agent_ask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"

namespace tandrel {
namespace {

// The parse result is dereferenced without a check, so pass only literals known to be well-formed
// RFC 3339.
UtcTime at(std::string_view text) { return *parse_rfc3339(text); }

// Folds a read into one string so that a table row can hold either outcome. The value itself is
// dropped on success, so an "ok" row proves only that the text was accepted, not what was read
// from it.
template <class T>
std::string read_error(std::string_view text) {
  // This goes through the direct text reader, so the line and column numbers in the expected
  // errors are those of the raw text passed in.
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

// Takes the second reading path: the text is first held as a BufferedValue and the record is then
// built from that held content. The round-trip tests run it beside from_json because both paths
// must give the same record.
template <class T>
JsonResult<T> read_buffered(std::string_view text) {
  TextReader r(text);
  auto held = BufferedValue::read(r);
  // The error is moved out and wrapped again because the held value and T are different result
  // types. Without this return the next line would dereference a failed result.
  if (!held) return unexpected(std::move(held).error());
  return Codec<T>::from_content(*held);
}

struct Case {
  std::string text;
  std::string expected;  // "ok" or the exact error text
};

// Initialised at run time through at(), which is defined above it. Some tests freeze the clock at
// this instant, others use it only as a plain timestamp.
const UtcTime kNow = at("2024-05-01T08:00:00Z");

// Makes an ask with a fixed valid question, no references and no options, so that a test varies
// only kind, urgency and expiry. Do not combine Approval with an expiry here, since creation
// refuses that pair.
AgentAsk create(AskKind kind, AskUrgency urgency, std::optional<UtcTime> expires = std::nullopt) {
  auto a = create_agent_ask(kind, urgency, "要处理吗？", {}, {}, {AskOrigin::Manual{}}, expires);
  // A non-fatal check is needed because the ASSERT macros return void and cannot be used in a
  // function with a result. The streamed a.error() is evaluated only when the check fails, so a
  // successful result is never asked for its error.
  EXPECT_TRUE(a) << a.error().to_string();
  // After a failed creation the caller gets a default ask and runs on, but the test is already
  // marked as failed.
  return a ? *a : AgentAsk{};
}

// Pins the whole table of five kinds by three urgencies. Changing one plan in the creation code
// should break exactly one cell here.
TEST(AgentAsk, CreatePicksChannelPlanByKindAndUrgency) {
  const ChannelPlan sentinel{ChannelPlan::SentinelOnly{}};
  const ChannelPlan inline_only{ChannelPlan::InlineOnly{}};
  // The argument is the bubble's time to live in seconds, the number written as bubble_ttl_seconds
  // in the JSON form.
  auto bubble = [](uint32_t ttl) { return ChannelPlan{ChannelPlan::BubbleThenSentinel{ttl}}; };
  struct Row {
    AskKind kind;
    ChannelPlan now, today, whenever;
  };
  // Urgency matters only for Clarification and Nudge. A nudge gets a 120 second bubble for Now, a
  // 600 second one for Today and the sentinel alone for Whenever, while a clarification gets a
  // bubble only for Now. Approval stays on the sentinel, and the other two kinds stay inline, in
  // all three columns.
  const Row rows[] = {
      {AskKind::Clarification, bubble(300), sentinel, sentinel},
      {AskKind::Approval, sentinel, sentinel, sentinel},
      {AskKind::Confirmation, inline_only, inline_only, inline_only},
      {AskKind::Nudge, bubble(120), bubble(600), sentinel},
      {AskKind::BlockingClarification, inline_only, inline_only, inline_only},
  };
  for (const auto& r : rows) {
    // Three expectations share this loop body, so the trace adds the kind to a failure message
    // that would otherwise show only two differing plans.
    SCOPED_TRACE(std::string(enum_name(r.kind)));
    EXPECT_EQ(create(r.kind, AskUrgency::Now).channel_plan, r.now);
    EXPECT_EQ(create(r.kind, AskUrgency::Today).channel_plan, r.today);
    EXPECT_EQ(create(r.kind, AskUrgency::Whenever).channel_plan, r.whenever);
  }
}

TEST(AgentAsk, CreateFillsANewPendingAsk) {
  ManualClock clock(kNow);
  // created_at is compared with kNow exactly, so the time must be fixed before the ask is created.
  // The clock is declared first because locals are destroyed in reverse order, and the scope
  // refers to it.
  ScopedClock scoped(clock);
  const std::vector<ContextRef> refs = {{ContextKind::Wakeup, "wakeup_1", std::nullopt}};
  const std::vector<AskOption> options = {
      {"snooze", "稍后", {SideEffect::SnoozeWakeup{"wakeup_1", kNow}}}};
  const UtcTime expiry = at("2024-05-02T08:00:00Z");
  // Unicode white space (an ideographic space, a no-break space) is trimmed too.
  auto a = create_agent_ask(AskKind::Nudge, AskUrgency::Today, "\u3000 \t继续等待吗？\u00a0\n",
                            refs, options, {AskOrigin::Wakeup{"wakeup_1"}}, expiry);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->id.substr(0, 4), "ask_");
  EXPECT_EQ(a->id.size(), 4u + 32u);
  // The search starts at index 4 to skip the prefix, whose letters "s" and "k" are not
  // hexadecimal. Together with the two checks above it fixes the form as "ask_" plus 32 lower-case
  // hex digits, 36 characters in all.
  EXPECT_EQ(a->id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(a->question, "继续等待吗？");
  EXPECT_EQ(a->kind, AskKind::Nudge);
  EXPECT_EQ(a->urgency, AskUrgency::Today);
  EXPECT_EQ(a->context_refs, refs);
  EXPECT_EQ(a->options, options);
  EXPECT_EQ(a->origin, AskOrigin{AskOrigin::Wakeup{"wakeup_1"}});
  EXPECT_EQ(a->status, AskStatus::Pending);
  EXPECT_EQ(a->created_at, kNow);
  EXPECT_EQ(a->expires_at, expiry);
  // These three fields belong to later steps in the life of an ask, so a new one must leave them
  // empty.
  EXPECT_EQ(a->bubble_shown_at, std::nullopt);
  EXPECT_EQ(a->answered_at, std::nullopt);
  EXPECT_EQ(a->answered_with, std::nullopt);

  // The generated id differs on each run, so it is replaced by a fixed one before the exact text
  // comparison.
  a->id = "ask_1";
  // Comparing the whole string pins the key order and the rule that empty optionals are written as
  // null and not left out. The 600 in the plan follows from the Nudge and Today inputs, and the
  // label null from the nullopt in the reference.
  EXPECT_EQ(*a->to_json(),
            R"({"id":"ask_1","kind":"nudge","urgency":"today","question":"继续等待吗？",)"
            R"("context_refs":[{"kind":"wakeup","id":"wakeup_1","label":null}],)"
            R"("options":[{"key":"snooze","label":"稍后","side_effect":{"kind":"snooze_wakeup",)"
            R"("value":{"wakeup_id":"wakeup_1","until":"2024-05-01T08:00:00Z"}}}],)"
            R"("origin":{"kind":"wakeup","value":"wakeup_1"},)"
            R"("channel_plan":{"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":600}},)"
            R"("status":"pending","created_at":"2024-05-01T08:00:00Z",)"
            R"("expires_at":"2024-05-02T08:00:00Z","bubble_shown_at":null,"answered_at":null,)"
            R"("answered_with":null})");
  // The clock is still frozen and the inputs are equal, so the ids must differ by something other
  // than time or content.
  EXPECT_NE(create(AskKind::Nudge, AskUrgency::Now).id, create(AskKind::Nudge, AskUrgency::Now).id);
}

TEST(AgentAsk, CreateValidatesQuestionThenExpiry) {
  // Builds a question exactly at the upper limit. The limit counts characters, so a check on bytes
  // would wrongly refuse this string, which is three times as long in UTF-8.
  const std::string cjk200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "问";
    return s;
  }();
  const std::string question_error = "agent ask question must be 1..=200 chars";
  const std::string expiry_error = "approval asks must not expire automatically";
  struct Row {
    AskKind kind;
    std::string question;
    bool expires;
    std::string expected;  // "" for success
  };
  // The length is measured after trimming: two spaces on each side of 200 characters make 204, and
  // that still passes, while 201 real characters fail. White space alone trims to nothing and gets
  // the same error as an empty question. The last row breaks both rules at once and expects the
  // question error, which fixes the order of the checks.
  const Row rows[] = {
      {AskKind::Nudge, "", false, question_error},
      {AskKind::Nudge, " \t\u3000\u2028 ", false, question_error},
      {AskKind::Nudge, "x", false, ""},
      {AskKind::Nudge, "  " + cjk200 + "  ", false, ""},  // 600 bytes, 200 characters
      {AskKind::Nudge, cjk200 + "问", false, question_error},
      {AskKind::Nudge, "x", true, ""},
      {AskKind::Approval, "x", false, ""},
      {AskKind::Approval, "x", true, expiry_error},
      {AskKind::Approval, "", true, question_error},
  };
  for (const auto& r : rows) {
    std::optional<UtcTime> expiry;
    // No manual clock is installed in this test and the date is a fixed one in 2024. The nudge row
    // with an expiry still expects success, so creation must not refuse an expiry for lying in the
    // past.
    if (r.expires) expiry = kNow;
    auto a = create_agent_ask(r.kind, AskUrgency::Whenever, r.question, {}, {},
                              {AskOrigin::Manual{}}, expiry);
    if (r.expected.empty()) {
      EXPECT_TRUE(a) << r.question << ": " << a.error().to_string();
    } else {
      ASSERT_FALSE(a) << r.question;
      // Compares the whole CoreError, so a right message under another error category would fail
      // too.
      EXPECT_EQ(a.error(), CoreError::Validation(r.expected)) << r.question;
    }
  }
}

TEST(AgentAsk, AnswerRecordsUnlessTerminal) {
  ManualClock clock(kNow);
  ScopedClock scoped(clock);
  struct Row {
    AskStatus status;
    bool accepted;
  };
  // Dismissed is not terminal: an ask the user waved away can still be answered. Only Answered,
  // Expired and Superseded refuse.
  const Row rows[] = {
      {AskStatus::Pending, true},   {AskStatus::BubbleShown, true}, {AskStatus::Dismissed, true},
      {AskStatus::Answered, false}, {AskStatus::Expired, false},    {AskStatus::Superseded, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(enum_name(r.status)));
    // The expiry lies a month after the answering time, so it cannot affect the outcome. From the
    // second row on, the clock still stands at 09:15 when the ask is created, which does no harm
    // because the expected record is copied from the ask itself.
    AgentAsk ask = create(AskKind::Clarification, AskUrgency::Now, at("2024-06-01T00:00:00Z"));
    ask.status = r.status;
    ask.bubble_shown_at = at("2024-05-01T08:00:05Z");
    const AskAnswer earlier{"first", std::nullopt, AnsweredVia::Bubble};
    // An answered ask gets a complete first answer, so the comparison after the refusal proves
    // that a second answer does not overwrite the first.
    if (r.status == AskStatus::Answered) {
      ask.answered_at = at("2024-05-01T08:00:10Z");
      ask.answered_with = earlier;
    }
    const AgentAsk before = ask;
    // The clock must move before the call, because answered_at is taken from it. The half second
    // shows that the fraction is kept and not cut to whole seconds.
    clock.set(at("2024-05-01T09:15:00.5Z"));
    const AskAnswer answer{"ack", "好的", AnsweredVia::SentinelList};
    auto done = answer_agent_ask_record(ask, answer);
    if (r.accepted) {
      ASSERT_TRUE(done) << done.error().to_string();
      // The expected record starts as a copy and changes three fields only. If answering also
      // cleared bubble_shown_at or the expiry, the comparison would fail.
      AgentAsk expected = before;
      expected.status = AskStatus::Answered;
      expected.answered_at = at("2024-05-01T09:15:00.5Z");
      expected.answered_with = answer;
      EXPECT_EQ(ask, expected);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), CoreError::Validation("agent ask is already terminal"));
      // A refusal must leave the record exactly as it was, with no partly written status or time.
      EXPECT_EQ(ask, before);
    }
  }
}

TEST(AgentAsk, ExpireIfDue) {
  const UtcTime expiry = at("2024-05-01T12:00:00Z");
  // One nanosecond before the expiry, the closest instant at which the ask must still be pending.
  const UtcTime just_before{expiry.seconds - 1, 999999999};
  struct Row {
    AskKind kind;
    AskStatus status;
    std::optional<UtcTime> expires_at;
    UtcTime now;
    AskStatus expected;
  };
  // The limit is inclusive: at exactly 12:00:00 a pending nudge expires, one nanosecond earlier it
  // does not. Pending and BubbleShown can expire. Approval never does, even if the record holds an
  // expiry long past, and a dismissed or answered ask keeps its status.
  const Row rows[] = {
      {AskKind::Nudge, AskStatus::Pending, expiry, expiry, AskStatus::Expired},
      {AskKind::Nudge, AskStatus::Pending, expiry, just_before, AskStatus::Pending},
      {AskKind::Nudge, AskStatus::BubbleShown, expiry, at("2025-01-01T00:00:00Z"),
       AskStatus::Expired},
      {AskKind::Approval, AskStatus::Pending, expiry, at("2025-01-01T00:00:00Z"),
       AskStatus::Pending},
      {AskKind::Nudge, AskStatus::Dismissed, expiry, at("2025-01-01T00:00:00Z"),
       AskStatus::Dismissed},
      {AskKind::Nudge, AskStatus::Answered, expiry, at("2025-01-01T00:00:00Z"),
       AskStatus::Answered},
      {AskKind::Nudge, AskStatus::Pending, std::nullopt, at("2025-01-01T00:00:00Z"),
       AskStatus::Pending},
  };
  for (const auto& r : rows) {
    // Starts from a valid ask and then sets the fields directly, because creation would refuse the
    // approval row that carries an expiry.
    AgentAsk ask = create(AskKind::Nudge, AskUrgency::Now);
    ask.kind = r.kind;
    ask.status = r.status;
    ask.expires_at = r.expires_at;
    AgentAsk expected = ask;
    expected.status = r.expected;
    // The current time is passed in as an argument, so this test needs no manual clock.
    ask.expire_if_due(r.now);
    EXPECT_EQ(ask, expected) << enum_name(r.kind) << " " << enum_name(r.status);
  }
}

// A hand-built record with a fixed id and fixed times, so its text is the same on each run. It
// covers a reference with and without a label and options with side effects. expires_at stays
// empty, in keeping with the rule that approvals do not expire.
AgentAsk full_ask() {
  AgentAsk a;
  a.id = "ask_1";
  a.kind = AskKind::Approval;
  a.urgency = AskUrgency::Today;
  a.question = "批准这条规则？";
  a.context_refs = {{ContextKind::Candidate, "rule_candidate_1", "规则"},
                    {ContextKind::OutgoingMessage, "out_1", std::nullopt}};
  a.options = {{"approve", "批准", {SideEffect::ApproveCandidate{"rule_candidate_1"}}},
               {"dismiss", "忽略", {SideEffect::DismissCandidate{"rule_candidate_1"}}}};
  a.origin = {AskOrigin::Candidate{"rule_candidate_1"}};
  a.channel_plan = {ChannelPlan::SentinelOnly{}};
  a.status = AskStatus::Answered;
  a.created_at = kNow;
  // The six-digit fraction has to survive writing and reading, or the round trip below fails.
  a.bubble_shown_at = at("2024-05-01T08:01:00.123456Z");
  a.answered_at = at("2024-05-01T08:02:00Z");
  a.answered_with = AskAnswer{"approve", std::nullopt, AnsweredVia::InlineDrawer};
  return a;
}

// The keys of the ask in declaration order, for building its array form from its object form.
const char* const kAskKeys[] = {"id",           "kind",         "urgency",    "question",
                                "context_refs", "options",      "origin",     "channel_plan",
                                "status",       "created_at",   "expires_at", "bubble_shown_at",
                                "answered_at",  "answered_with"};

// Checks that one record comes back equal from four spellings, each read directly and through the
// buffer, and finally from a JSON tree.
TEST(AgentAsk, RoundTripsOnEveryPath) {
  const AgentAsk ask = full_ask();
  auto text = ask.to_json();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("answered_with":{"option_key":"approve","note":null,)"
                       R"("answered_via":"inline_drawer"})"),
            std::string::npos);
  auto tree = parse_json_value(*text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(ask.to_json_value(), *tree);
  // Builds the positional form by listing the values in kAskKeys order. That list must match the
  // declaration order of the record, so a new field has to be added there at the same place.
  std::string array = "[";
  for (const char* key : kAskKeys) {
    // Length 1 means that only the opening bracket is present, so the first value gets no comma
    // before it.
    if (array.size() > 1) array += ',';
    array += tree->find(key)->dump();
  }
  array += "]";
  // An origin written with "value" before "kind" takes the buffered path inside a whole record.
  std::string reversed = *text;
  // This literal must match the written text byte for byte. The assertion below stops the test if
  // it does not, since replace() would otherwise be given npos.
  const std::string origin = R"("origin":{"kind":"candidate","value":"rule_candidate_1"})";
  ASSERT_NE(reversed.find(origin), std::string::npos);
  reversed.replace(reversed.find(origin), origin.size(),
                   R"("origin":{"value":"rule_candidate_1","kind":"candidate"})");
  // The tree's own dump sorts its keys, so the fourth form also shows that reading does not depend
  // on the order of the fields.
  for (const std::string& form : {*text, array, reversed, tree->dump()}) {
    auto back = AgentAsk::from_json(form);
    ASSERT_TRUE(back) << form << ": " << back.error().to_string();
    EXPECT_EQ(*back, ask) << form;
    auto buffered = read_buffered<AgentAsk>(form);
    ASSERT_TRUE(buffered) << form << ": " << buffered.error().to_string();
    EXPECT_EQ(*buffered, ask) << form;
  }
  auto from_tree = from_json_value<AgentAsk>(*tree);
  ASSERT_TRUE(from_tree) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, ask);
}

TEST(AgentAsk, OriginEveryVariant) {
  // Manual is the variant without a payload, so its written form has no "value" key at all, not
  // even a null one.
  const std::pair<AskOrigin, std::string> cases[] = {
      {{AskOrigin::HarnessRun{"run_1"}}, R"({"kind":"harness_run","value":"run_1"})"},
      {{AskOrigin::Candidate{"cand_1"}}, R"({"kind":"candidate","value":"cand_1"})"},
      {{AskOrigin::Wakeup{"wakeup_1"}}, R"({"kind":"wakeup","value":"wakeup_1"})"},
      {{AskOrigin::Assignment{"assign_1"}}, R"({"kind":"assignment","value":"assign_1"})"},
      {{AskOrigin::Manual{}}, R"({"kind":"manual"})"},
  };
  for (const auto& [origin, written] : cases) {
    EXPECT_EQ(*origin.to_json(), written);
    const JsonValue tree = origin.to_json_value();
    EXPECT_EQ(tree.dump(), written);  // "kind" sorts before "value" as well
    const JsonValue* v = tree.find("value");
    const std::string kind = *tree.find("kind")->as_string();
    // Manual has no "value" to copy, so null fills its place in the two forms built below, which
    // must accept it.
    const std::string p = v ? v->dump() : "null";
    // Reads three spellings of the same origin. For the candidate these are the written form,
    // {"value":"cand_1","kind":"candidate"} and ["candidate","cand_1"].
    for (const std::string& form : {written, R"({"value":)" + p + R"(,"kind":")" + kind + "\"}",
                                    R"([")" + kind + "\"," + p + "]"}) {
      auto back = AskOrigin::from_json(form);
      ASSERT_TRUE(back) << form << ": " << back.error().to_string();
      EXPECT_EQ(*back, origin) << form;
      auto buffered = read_buffered<AskOrigin>(form);
      ASSERT_TRUE(buffered) << form << ": " << buffered.error().to_string();
      EXPECT_EQ(*buffered, origin) << form;
    }
    EXPECT_EQ(*from_json_value<AskOrigin>(tree), origin);
  }
}

TEST(AgentAsk, OriginReadingErrors) {
  // A payload that comes before its kind has to be held until the kind is known. In
  // {"value":5,"kind":"wakeup"} the type error is therefore reported at column 26, the end of
  // "wakeup", and not at the 5 in column 10. Unknown keys are skipped with all their nested
  // content, and variant names are case-sensitive. Manual accepts a missing or null value in
  // object form, but its array form needs both elements.
  const Case cases[] = {
      {R"({"kind":"manual","extra":{"a":[1,2]}})", "ok"},
      {R"(["manual",null])", "ok"},
      {R"({"value":null,"kind":"manual"})", "ok"},
      {R"(["manual"])",
       "invalid length 1, expected adjacently tagged enum AskOrigin at line 1 column 10"},
      {R"("manual")",
       "invalid type: string \"manual\", expected adjacently tagged enum AskOrigin at line 1 "
       "column 8"},
      {R"(["candidate","c1",1])", "trailing characters at line 1 column 19"},
      {R"(["candidate","c1",])", "trailing comma at line 1 column 19"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"wakeup"})", "missing field `value` at line 1 column 17"},
      {R"({"kind":"wakeup","value":{"id":"w1"}})",
       "invalid type: map, expected a string at line 1 column 25"},
      {R"({"value":5,"kind":"wakeup"})",
       "invalid type: integer `5`, expected a string at line 1 column 26"},
      {R"({"kind":"manual","value":"x"})",
       "invalid type: string \"x\", expected unit variant AskOrigin::Manual at line 1 column 28"},
      {R"({"kind":"Manual"})",
       "unknown variant `Manual`, expected one of `harness_run`, `candidate`, `wakeup`, "
       "`assignment`, `manual` at line 1 column 16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<AskOrigin>(c.text), c.expected) << c.text;
  }
}

TEST(AgentAsk, NestedRecordReaders) {
  // The trailing label may be left out of the array form or given as null, with the same result.
  EXPECT_EQ(*ContextRef::from_json(R"(["thread","t1"])"),
            (ContextRef{ContextKind::Thread, "t1", std::nullopt}));
  EXPECT_EQ(*ContextRef::from_json(R"(["thread","t1",null])"),
            (ContextRef{ContextKind::Thread, "t1", std::nullopt}));
  // A plain enum value may also be written as an object with one key and a null value.
  EXPECT_EQ(*ContextRef::from_json(R"({"kind":{"focus":null},"id":"f1","label":"项目"})"),
            (ContextRef{ContextKind::Focus, "f1", "项目"}));
  EXPECT_EQ(*AskAnswer::from_json(R"({"option_key":"ack","answered_via":"chat"})"),
            (AskAnswer{"ack", std::nullopt, AnsweredVia::Chat}));
  EXPECT_EQ(*ContextRef::from_json(R"({"kind":"event","id":"e1","label":null})")->to_json(),
            R"({"kind":"event","id":"e1","label":null})");

  // Only the label may be null. A null id is a type error reported at the end of the null, column
  // 25, while a null kind fails at its first character, column 9, because the enum reader expects
  // a string or an object there.
  const std::pair<std::string, std::string> refs[] = {
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"inbox","id":"x"})",
       "unknown variant `inbox`, expected one of `event`, `sender`, `thread`, `decision`, "
       "`focus`, `candidate`, `wakeup`, `assignment`, `outgoing_message` at line 1 column 15"},
      {R"(["thread"])",
       "invalid length 1, expected struct ContextRef with 3 elements at line 1 column 10"},
      {R"({"kind":"event","id":null})",
       "invalid type: null, expected a string at line 1 column 25"},
      {R"({"kind":null,"id":"e"})", "expected value at line 1 column 9"},
      {R"(5)", "invalid type: integer `5`, expected struct ContextRef at line 1 column 1"},
  };
  for (const auto& [text, expected] : refs) {
    EXPECT_EQ(read_error<ContextRef>(text), expected) << text;
  }
  // The optional note sits in the middle, so a missing second element counts as empty and reading
  // goes on to answered_via. That is why ["ack"] reports length 2 although it holds one element,
  // the same as ["ack","note"]. A repeated key is refused even if its first value was null, at the
  // end of the second key.
  const std::pair<std::string, std::string> answers[] = {
      {R"({})", "missing field `option_key` at line 1 column 2"},
      {R"(["ack"])",
       "invalid length 2, expected struct AskAnswer with 3 elements at line 1 column 7"},
      {R"(["ack","note"])",
       "invalid length 2, expected struct AskAnswer with 3 elements at line 1 column 14"},
      {R"({"option_key":"ack","note":null,"note":"n","answered_via":"chat"})",
       "duplicate field `note` at line 1 column 38"},
      {R"({"option_key":"ack","answered_via":"email"})",
       "unknown variant `email`, expected one of `bubble`, `sentinel_list`, `inline_drawer`, "
       "`chat` at line 1 column 42"},
  };
  for (const auto& [text, expected] : answers) {
    EXPECT_EQ(read_error<AskAnswer>(text), expected) << text;
  }
}

// Holds the eight required fields without the outer braces, so that tests can append more fields.
// It is 180 characters long and the expected columns below depend on that: a repeated
// "channel_plan" ends at 1 + 180 + 15 = 196. Changing this text shifts them.
const std::string kRequired =
    R"("id":"ask_1","kind":"nudge","urgency":"now","question":"q","origin":{"kind":"manual"},)"
    R"("channel_plan":{"kind":"sentinel_only"},"status":"pending","created_at":"2024-05-01T08:00:00Z")";

TEST(AgentAsk, ReaderDefaultsAndErrors) {
  auto minimal = AgentAsk::from_json("{" + kRequired + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_TRUE(minimal->context_refs.empty());
  EXPECT_TRUE(minimal->options.empty());
  EXPECT_EQ(minimal->expires_at, std::nullopt);
  EXPECT_EQ(minimal->answered_with, std::nullopt);
  // The array form may stop after created_at, leaving out the four trailing optional fields. The
  // channel plan is given as an array too, so the nested tagged form is covered inside a whole
  // record.
  auto ten = AgentAsk::from_json(
      R"(["ask_1","nudge","now","q",[],[],{"kind":"manual"},["sentinel_only",null],"pending",)"
      R"("2024-05-01T08:00:00Z"])");
  ASSERT_TRUE(ten) << ten.error().to_string();
  EXPECT_EQ(*ten, *minimal);

  // The two lists may be missing but not null. The four-element array reports length 6 because
  // context_refs and options, at indexes 4 and 5, fall back to empty and origin at index 6 is the
  // first required one missing. When both status and created_at are absent, status is reported,
  // being declared first. "Kind" is just an unknown key and does not satisfy "kind".
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","kind":"nudge","urgency":"now","question":"q","context_refs":[],"options":[],)"
       R"("origin":{"kind":"manual"},"channel_plan":{"kind":"inline_only"},"expires_at":null,)"
       R"("bubble_shown_at":null,"answered_at":null,"answered_with":null})",
       "missing field `status` at line 1 column 233"},
      {"{" + kRequired + R"(,"answered_with":null})", "ok"},
      {"{" + kRequired + R"(,"answered_with":{"option_key":"ack"}})",
       "missing field `answered_via` at line 1 column 218"},
      {"{" + kRequired + R"(,"context_refs":null})",
       "invalid type: null, expected a sequence at line 1 column 201"},
      {"{" + kRequired + R"(,"options":{}})",
       "invalid type: map, expected a sequence at line 1 column 192"},
      {"{" + kRequired + R"(,"expires_at":null,"expires_at":null})",
       "duplicate field `expires_at` at line 1 column 212"},
      {"{" + kRequired + R"(,"Kind":"nudge"})", "ok"},
      {R"({"Kind":"nudge","id":"a"})", "missing field `kind` at line 1 column 25"},
      {R"({"id":"a","kind":null})", "expected value at line 1 column 18"},
      {R"(["ask_1","nudge","now","q"])",
       "invalid length 6, expected struct AgentAsk with 14 elements at line 1 column 27"},
      {R"(["ask_1","nudge","now","q",[],[],{"kind":"manual"},{"kind":"inline_only"},"pending",)"
       R"("2024-05-01T08:00:00Z",null,null,null,null,1])",
       "trailing characters at line 1 column 128"},
      {"{" + kRequired + R"(,"channel_plan":{"kind":"inline_only"}})",
       "duplicate field `channel_plan` at line 1 column 196"},
      {R"("ask_1")", "invalid type: string \"ask_1\", expected struct AgentAsk at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<AgentAsk>(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel

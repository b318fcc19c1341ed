// Mail rules, rule hits and rule candidates: constructors, the predicate's normal form and the
// rule's effective predicate, the stored JSON form, and the strict and lenient readers.
#include "core/records/mail_rule.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// Unchecked like its counterpart for mail events: pass only a full date and time with an offset.
UtcTime mail_rule_at(std::string_view text) { return *parse_rfc3339(text); }

// Works for each record type tested here, as they share a static from_json whose result holds
// either the value or an error with to_string().
template <class T>
std::string mail_rule_read_error(std::string_view text) {
  auto v = T::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// For errors that are noticed only at the closing bracket or brace, where the column equals the
// byte length of a one-line text: ["r","allow","p"] has 17 bytes and so fails at column 17.
std::string mail_rule_at_end(std::string message, std::string_view text) {
  return message + " at line 1 column " + std::to_string(text.size());
}

// The expected string is "ok" for a text that reads, or the whole error message with its position.
struct MailRuleCase {
  std::string text;
  std::string expected;
};

// The arguments follow the member order, which is also the order of the array form in JSON.
// std::nullopt and "" are different values here: the first is an absent condition, the second one
// that is present but empty.
RulePredicate pred(std::optional<std::string> sender, std::optional<std::string> domain,
                   std::vector<std::string> keywords, std::optional<std::string> mailbox) {
  return RulePredicate{std::move(sender), std::move(domain), std::move(keywords),
                       std::move(mailbox)};
}

// The predicate and both source members keep their defaults, so the written form shows how empty
// ones look. The two times differ by 250 ms, so a writer that swapped them would be caught.
MailRule sample_rule() {
  MailRule r;
  r.id = "rule_1";
  r.rule_type = RuleType::SenderDomain;
  r.pattern = "x.org";
  r.action = RuleAction::NotifyOnly;
  r.priority = -5;
  r.enabled = false;
  r.created_at = mail_rule_at("2024-03-01T08:00:00Z");
  r.updated_at = mail_rule_at("2024-03-01T08:00:00.250Z");
  return r;
}

// The priority is the largest int32_t, and 0.85 has no exact float, which makes the written
// confidence a test of how floats are printed. reviewed_at stays unset, as the candidate is still
// pending.
RuleCandidate sample_candidate() {
  RuleCandidate c;
  c.id = "rule_candidate_1";
  c.draft = RuleCandidateDraft{pred("boss@x.org", std::nullopt, {"预算", "Q3"}, "mb1"),
                               RuleResult::Protect,
                               RuleAction::CreateTask,
                               2147483647,
                               "the user asked",
                               "老板的邮件要提醒我",
                               0.85f};
  c.status = RuleCandidateStatus::Pending;
  c.created_by_run_id = "run_1";
  c.created_at = mail_rule_at("2024-03-01T08:00:00Z");
  return c;
}

TEST(MailRuleRecord, Constructors) {
  // Installed for this test only. The clock has to be declared before the scope, so that it is
  // destroyed after it.
  ManualClock clock(mail_rule_at("2024-03-01T08:00:00Z"));
  ScopedClock scope(clock);
  // Only the predicate is normalised on the way in: " @X.Org " becomes "x.org", the blank sender
  // becomes absent and the blank keyword is dropped. The pattern stays " invoice " with its spaces
  // and is cleaned later, when effective_predicate() has to use it.
  MailRule rule =
      MailRule::create(RuleType::Keyword, " invoice ",
                       pred("  ", " @X.Org ", {" a ", "  "}, std::nullopt), RuleAction::AiJudge, 7);
  EXPECT_TRUE(rule.id.starts_with("rule_")) << rule.id;
  EXPECT_EQ(rule.id.size(), 5u + 32u);
  EXPECT_EQ(rule.pattern, " invoice ");
  EXPECT_EQ(rule.predicate, pred(std::nullopt, "x.org", {"a"}, std::nullopt));
  EXPECT_TRUE(rule.enabled);
  EXPECT_EQ(rule.priority, 7);
  EXPECT_EQ(rule.source_utterance, std::nullopt);
  EXPECT_EQ(rule.source_candidate_id, std::nullopt);
  EXPECT_EQ(rule.created_at, clock.now());
  EXPECT_EQ(rule.updated_at, clock.now());

  RuleHitEvent hit = RuleHitEvent::create("rule_1", "event_1");
  EXPECT_TRUE(hit.id.starts_with("rule_hit_")) << hit.id;
  EXPECT_EQ(hit.rule_id, "rule_1");
  EXPECT_EQ(hit.event_id, "event_1");
  EXPECT_EQ(hit.hit_at, clock.now());

  // The run id passed in differs from the sample's "run_1", so the check below shows that it comes
  // from the argument. The status starts as Pending without the caller giving one, and reviewed_at
  // stays absent.
  RuleCandidate candidate = RuleCandidate::create(sample_candidate().draft, "run_9");
  EXPECT_TRUE(candidate.id.starts_with("rule_candidate_")) << candidate.id;
  EXPECT_EQ(candidate.draft, sample_candidate().draft);
  EXPECT_EQ(candidate.status, RuleCandidateStatus::Pending);
  EXPECT_EQ(candidate.created_by_run_id, "run_9");
  EXPECT_EQ(candidate.created_at, clock.now());
  EXPECT_EQ(candidate.reviewed_at, std::nullopt);
}

TEST(MailRulePredicate, Normalize) {
  struct NormCase {
    RulePredicate in;
    RulePredicate out;
  };
  // The sender and the mailbox are trimmed but keep their case, while a domain is lowered as well:
  // "@@*.*.Mail.例子.ORG" loses both "@", then both "*.", and ends as "mail.例子.org". Whether a
  // domain is blank is judged before its prefixes come off, so "  " becomes absent but " @ "
  // becomes a present, empty string. Keywords keep their case and order.
  const NormCase cases[] = {
      {pred(" Ann@X.org\u3000", std::nullopt, {}, " MB1 "),
       pred("Ann@X.org", std::nullopt, {}, "MB1")},
      {pred(" \t", "  ", {" ", "\u00a0"}, ""), pred(std::nullopt, std::nullopt, {}, std::nullopt)},
      {pred(std::nullopt, "@@*.*.Mail.例子.ORG", {}, std::nullopt),
       pred(std::nullopt, "mail.例子.org", {}, std::nullopt)},
      // Only leading "@" come off before "*.", and a domain left empty stays present.
      {pred(std::nullopt, "*.@x.org", {}, std::nullopt),
       pred(std::nullopt, "@x.org", {}, std::nullopt)},
      {pred(std::nullopt, " @ ", {}, std::nullopt), pred(std::nullopt, "", {}, std::nullopt)},
      {pred(std::nullopt, std::nullopt, {" Q3 ", "", "预算"}, std::nullopt),
       pred(std::nullopt, std::nullopt, {"Q3", "预算"}, std::nullopt)},
  };
  for (const auto& c : cases) {
    // normalize() returns a new predicate and can be called on a const one, so a caller that
    // ignores the result has changed nothing.
    EXPECT_EQ(c.in.normalize(), c.out) << c.in.to_json().value();
  }
}

// The rule type matters only while the stored predicate is empty: it then decides which condition
// the pattern fills. Keyword goes to the subject, SenderDomain to the domain, Mailbox to the
// mailbox, and Allow, Block and Protect to the sender.
TEST(MailRulePredicate, EffectivePredicate) {
  struct EffCase {
    RuleType type;
    std::string pattern;
    RulePredicate stored;
    RulePredicate expected;
  };
  const RulePredicate none;
  // The pattern goes through the same normal form as a stored predicate, so "@Example.COM" gives
  // "example.com" and " Invoice " keeps its capital. In the last row the keyword "ignored" is not
  // added to the stored domain: the two sources are never merged.
  const EffCase cases[] = {
      {RuleType::Keyword, " Invoice ", none,
       pred(std::nullopt, std::nullopt, {"Invoice"}, std::nullopt)},
      {RuleType::SenderDomain, "@Example.COM", none,
       pred(std::nullopt, "example.com", {}, std::nullopt)},
      {RuleType::Mailbox, " mb1 ", none, pred(std::nullopt, std::nullopt, {}, "mb1")},
      {RuleType::Allow, "a@x.org", none, pred("a@x.org", std::nullopt, {}, std::nullopt)},
      {RuleType::Block, "a@x.org", none, pred("a@x.org", std::nullopt, {}, std::nullopt)},
      {RuleType::Protect, "a@x.org", none, pred("a@x.org", std::nullopt, {}, std::nullopt)},
      // A blank pattern with an empty predicate gives an empty effective predicate.
      {RuleType::Keyword, "   ", pred(" ", std::nullopt, {"  "}, std::nullopt), none},
      // A stored predicate that sets a condition wins over the pattern, normalised.
      {RuleType::Keyword, "ignored", pred(std::nullopt, "*.X.org", {}, std::nullopt),
       pred(std::nullopt, "x.org", {}, std::nullopt)},
  };
  for (const auto& c : cases) {
    // The sample rule is disabled, and its effective predicate is worked out all the same.
    MailRule rule = sample_rule();
    rule.rule_type = c.type;
    rule.pattern = c.pattern;
    rule.predicate = c.stored;
    EXPECT_EQ(rule.effective_predicate(), c.expected) << c.pattern;
  }
  // Emptiness is judged on trimmed values, so blanks, U+3000 among them, set no condition. One
  // keyword with content is enough to make the predicate count, and so is a mailbox alone.
  EXPECT_TRUE(pred(" ", "\u3000", {" ", ""}, std::nullopt).is_empty());
  EXPECT_FALSE(pred(std::nullopt, std::nullopt, {" ", "x"}, std::nullopt).is_empty());
  EXPECT_FALSE(pred(std::nullopt, std::nullopt, {}, "m").is_empty());
}

TEST(MailRuleJson, WrittenForms) {
  auto rule = sample_rule().to_json();
  ASSERT_TRUE(rule);
  // The nested predicate is written out in full even when it has no condition, with nulls and an
  // empty list.
  EXPECT_EQ(*rule,
            R"({"id":"rule_1","rule_type":"sender_domain","pattern":"x.org",)"
            R"("predicate":{"sender":null,"sender_domain":null,"subject_contains":[],)"
            R"("mailbox_id":null},"action":"notify_only","priority":-5,"enabled":false,)"
            R"("source_utterance":null,"source_candidate_id":null,)"
            R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00.250Z"})");
  auto candidate = sample_candidate().to_json();
  ASSERT_TRUE(candidate);
  // The confidence is printed as the shortest text for a float. Widened to double first, 0.85f
  // would come out as 0.8500000238418579.
  EXPECT_EQ(*candidate,
            R"({"id":"rule_candidate_1","draft":{"predicate":{"sender":"boss@x.org",)"
            R"("sender_domain":null,"subject_contains":["预算","Q3"],"mailbox_id":"mb1"},)"
            R"("result":"protect","action":"create_task","priority":2147483647,)"
            R"("rationale":"the user asked","source_utterance":"老板的邮件要提醒我",)"
            R"("parser_confidence":0.85},"status":"pending","created_by_run_id":"run_1",)"
            R"("created_at":"2024-03-01T08:00:00Z","reviewed_at":null})");
  auto hit = RuleHitEvent{"rule_hit_1", "rule_1", "event_1", mail_rule_at("2024-03-01T08:00:00Z")}
                 .to_json();
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, R"({"id":"rule_hit_1","rule_id":"rule_1","event_id":"event_1",)"
                  R"("hit_at":"2024-03-01T08:00:00Z"})");
  EXPECT_EQ(to_json_value(RuleType::SenderDomain).dump(), R"("sender_domain")");
  EXPECT_EQ(to_json_value(RuleCandidateStatus::Expired).dump(), R"("expired")");
}

TEST(MailRuleJson, RoundTrips) {
  MailRule full = sample_rule();
  full.predicate = pred("a@x.org", "x.org", {"k1", "k2"}, "mb1");
  // The smallest int32_t, whose magnitude is one more than the largest: a reader that parsed the
  // digits as a positive int32_t before negating them would fail on it.
  full.priority = std::numeric_limits<int32_t>::min();
  full.source_utterance = "别打扰我";
  full.source_candidate_id = "rule_candidate_1";
  for (const MailRule& r : {sample_rule(), full}) {
    auto back = MailRule::from_json(*r.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, r);
  }
  RuleCandidate reviewed = sample_candidate();
  reviewed.status = RuleCandidateStatus::Edited;
  // A single nanosecond, so a stamp cut to micro- or milliseconds would come back different.
  reviewed.reviewed_at = mail_rule_at("2024-03-02T08:00:00.000000001Z");
  // Above 1 on purpose: neither the writer nor the reader limits the confidence, so code that
  // needs a value between 0 and 1 has to check for itself.
  reviewed.draft.parser_confidence = 1.7f;
  reviewed.draft.predicate = {};
  for (const RuleCandidate& c : {sample_candidate(), reviewed}) {
    auto back = RuleCandidate::from_json(*c.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c);
  }
  const RuleHitEvent hit{"rule_hit_1", "rule_1", "event_1",
                         mail_rule_at("2024-03-01T08:00:00.123Z")};
  auto back = RuleHitEvent::from_json(*hit.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, hit);
}

// Eleven values in member order, without brackets so that cases can append to them. The text is 99
// bytes long; with "[" and a comma that makes 101, so both the stray "]" and a twelfth element are
// reported at column 102.
const std::string kRuleArray =
    R"("rule_1","block","a@x.org",{},"skip",0,true,null,null,"2024-03-01T08:00:00Z",)"
    R"("2024-03-01T08:00:00Z")";

TEST(MailRuleJson, ReaderCases) {
  // Leaves out predicate as well as enabled and both times. The error names enabled, the first
  // member missing that has no default; a rule stored without a predicate is accepted.
  const std::string all_but_enabled_and_times =
      R"({"id":"r","rule_type":"allow","pattern":"p","action":"skip","priority":1})";
  const std::string eleven_trailing_comma = "[" + kRuleArray + ",]";
  const std::string twelve = "[" + kRuleArray + ",1]";
  // Elements with a default are counted even when the array has ended. After three values the
  // predicate defaults as the fourth, then action has none, so the message says length 4. With
  // seven values the two source members default as eighth and ninth, and created_at fails at
  // length 9.
  const std::string three = R"(["r","allow","p"])";
  const std::string seven = R"(["r","allow","p",{},"skip",1,true])";
  // Closes the object and already holds priority, so a case that also sets it in front makes a
  // duplicate. The error is placed after the repeated name, at column 84, before its value is
  // read.
  const std::string tail =
      R"("action":"skip","priority":1,"enabled":true,"created_at":"2024-03-01T08:00:00Z",)"
      R"("updated_at":"2024-03-01T08:00:00Z"})";
  // The two large priorities lie one step outside int32_t on either side and are refused, not
  // clamped or wrapped. 1.0 is refused too, though it is a whole number, because its written form
  // is a floating point one. A null predicate is an error although an absent one is not, and a
  // repeated member is an error even when both values are null.
  const MailRuleCase cases[] = {
      {"[" + kRuleArray + "]", "ok"},
      {R"({"id":"r","rule_type":{"block":null},"pattern":"p",)" + tail, "ok"},
      {R"({"id":"r","rule_type":"allow","pattern":"p","priority":-5,)" + tail,
       "duplicate field `priority` at line 1 column 84"},
      {"{}", "missing field `id` at line 1 column 2"},
      {all_but_enabled_and_times,
       mail_rule_at_end("missing field `enabled`", all_but_enabled_and_times)},
      {three,
       mail_rule_at_end("invalid length 4, expected struct MailRule with 11 elements", three)},
      {seven,
       mail_rule_at_end("invalid length 9, expected struct MailRule with 11 elements", seven)},
      {eleven_trailing_comma, "trailing comma at line 1 column 102"},
      {twelve, "trailing characters at line 1 column 102"},
      {R"({"rule_type":"Block"})",
       "unknown variant `Block`, expected one of `allow`, `block`, `protect`, `keyword`, "
       "`sender_domain`, `mailbox` at line 1 column 20"},
      {R"({"predicate":null})",
       "invalid type: null, expected struct RulePredicate at line 1 column 17"},
      {R"({"predicate":"x"})",
       "invalid type: string \"x\", expected struct RulePredicate at line 1 column 16"},
      {R"({"priority":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
      {R"({"priority":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 23"},
      {R"({"priority":1.0})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 15"},
      {R"({"enabled":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"source_candidate_id":null,"source_candidate_id":null})",
       "duplicate field `source_candidate_id` at line 1 column 49"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_rule_read_error<MailRule>(c.text), c.expected) << c.text;
  }

  auto lean = MailRule::from_json(R"({"id":"r","rule_type":"allow","pattern":"p",)" + tail);
  ASSERT_TRUE(lean) << lean.error().to_string();
  EXPECT_EQ(lean->predicate, RulePredicate{});
  EXPECT_EQ(lean->source_utterance, std::nullopt);
  // Written out without the shared tail, since that one brings its own priority. It shows that a
  // negative priority as such is fine and that the earlier row failed for the duplicate alone.
  auto negative = MailRule::from_json(
      R"({"id":"r","rule_type":"allow","pattern":"p","priority":-5,"action":"skip",)"
      R"("enabled":true,"created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"})");
  ASSERT_TRUE(negative) << negative.error().to_string();
  EXPECT_EQ(negative->priority, -5);
}

// Both predicate types must read the same texts to the same values and refuse them with the same
// errors, so each row runs through both readers. The wording differs only where the error names
// the type, which is why the text "5" is checked apart.
TEST(MailRuleJson, PredicateReadersAreLenient) {
  struct PredCase {
    std::string text;
    std::optional<RulePredicate> expected;  // none: the error below
    std::string error;
  };
  // All four members have defaults, so even "[]" reads, and an unknown member is passed over
  // whatever it holds. The leniency ends there: null for the keyword list, a repeated name and a
  // fifth array element are errors.
  const PredCase cases[] = {
      {"{}", RulePredicate{}, ""},
      {"[]", RulePredicate{}, ""},
      {R"(["s1"])", pred("s1", std::nullopt, {}, std::nullopt), ""},
      {R"([null,"d1",["invoice"],null])", pred(std::nullopt, "d1", {"invoice"}, std::nullopt), ""},
      {R"({"sender":null,"when":{"a":1}})", RulePredicate{}, ""},
      {R"({"subject_contains":null})", std::nullopt,
       "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"sender":"a","sender":"b"})", std::nullopt,
       "duplicate field `sender` at line 1 column 22"},
      {R"({"mailbox_id":null,"mailbox_id":null})", std::nullopt,
       "duplicate field `mailbox_id` at line 1 column 31"},
      {R"([null,null,[],null,null])", std::nullopt, "trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto p = RulePredicate::from_json(c.text);
    auto m = ModelRulePredicate::from_json(c.text);
    if (c.expected) {
      ASSERT_TRUE(p) << c.text << ": " << p.error().to_string();
      ASSERT_TRUE(m) << c.text << ": " << m.error().to_string();
      EXPECT_EQ(*p, *c.expected) << c.text;
      // The two types are distinct, so the model's predicate is compared member by member with the
      // expected RulePredicate.
      EXPECT_EQ(m->sender, c.expected->sender);
      EXPECT_EQ(m->sender_domain, c.expected->sender_domain);
      EXPECT_EQ(m->subject_contains, c.expected->subject_contains);
      EXPECT_EQ(m->mailbox_id, c.expected->mailbox_id);
    } else {
      EXPECT_EQ(mail_rule_read_error<RulePredicate>(c.text), c.error) << c.text;
      EXPECT_EQ(mail_rule_read_error<ModelRulePredicate>(c.text), c.error) << c.text;
    }
  }
  EXPECT_EQ(mail_rule_read_error<RulePredicate>("5"),
            "invalid type: integer `5`, expected struct RulePredicate at line 1 column 1");
  EXPECT_EQ(mail_rule_read_error<ModelRulePredicate>("5"),
            "invalid type: integer `5`, expected struct ModelRulePredicate at line 1 column 1");
}

const std::string kDraft =
    R"({"predicate":{},"result":"allow","action":"ai_judge","priority":1,"rationale":"r",)"
    R"("source_utterance":"u","parser_confidence":1.7})";

TEST(MailRuleJson, CandidateReaderCases) {
  // Ends in a comma and lacks status and created_at, which the cases add. It is 174 bytes long,
  // and "status": takes it to 183; "Pending" is refused after its closing quote at 192, but null
  // on its first letter at 184. Changing the lead or kDraft moves both columns.
  const std::string lead = R"({"id":"c","draft":)" + kDraft + R"(,"created_by_run_id":"run",)";
  const std::string stamp = R"("created_at":"2024-03-01T08:00:00Z")";
  // Only reviewed_at is missing. The object form accepts that, as the first case shows, but the
  // array form wants all six elements, unlike a MailRule, whose absent middle elements take their
  // defaults.
  const std::string five = R"(["c",)" + kDraft + R"(,"pending","run","2024-03-01T08:00:00Z"])";
  const std::string no_draft_no_created =
      R"({"id":"c","status":"pending","created_by_run_id":"r"})";
  // The predicate is required inside a draft, and "when" is no other name for it. The error is
  // placed where the draft ends, not the candidate: {"draft": takes nine bytes, and the length of
  // the draft is added to that.
  const std::string when_draft =
      R"({"when":{},"result":"allow","action":"ai_judge","priority":1,"rationale":"r",)"
      R"("source_utterance":"u","parser_confidence":0.5})";
  const MailRuleCase cases[] = {
      {lead + R"("status":"pending",)" + stamp + "}", "ok"},
      {lead + R"("status":{"approved":null},"reviewed_at":null,)" + stamp + "}", "ok"},
      {lead + R"("status":"Pending",)" + stamp + "}",
       "unknown variant `Pending`, expected one of `pending`, `approved`, `edited`, `rejected`, "
       "`expired` at line 1 column 192"},
      {lead + R"("status":null,)" + stamp + "}", "expected value at line 1 column 184"},
      {R"({"created_by_run_id":null})",
       "invalid type: null, expected a string at line 1 column 25"},
      {R"({"draft":null})",
       "invalid type: null, expected struct RuleCandidateDraft at line 1 column 13"},
      {five,
       mail_rule_at_end("invalid length 5, expected struct RuleCandidate with 6 elements", five)},
      {no_draft_no_created, mail_rule_at_end("missing field `draft`", no_draft_no_created)},
      {R"({"draft":)" + when_draft + "}",
       "missing field `predicate` at line 1 column " + std::to_string(9 + when_draft.size())},
      {R"({"draft":{"predicate":{},"result":"allow","action":"ai_judge","priority":2.5}})",
       "invalid type: floating point `2.5`, expected i32 at line 1 column 76"},
      {R"({"draft":["predicate"]})",
       "invalid type: string \"predicate\", expected struct RulePredicate at line 1 column 21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_rule_read_error<RuleCandidate>(c.text), c.expected) << c.text;
  }
  // The case table only compares messages, so the accepted text is read once more to look at its
  // values. A confidence of 1.7 arrives unchanged apart from float rounding, and the missing
  // reviewed_at reads as none.
  auto read = RuleCandidate::from_json(lead + R"("status":"pending",)" + stamp + "}");
  ASSERT_TRUE(read);
  EXPECT_FLOAT_EQ(read->draft.parser_confidence, 1.7f);
  EXPECT_EQ(read->reviewed_at, std::nullopt);
}

TEST(MailRuleJson, RuleHitReader) {
  const std::string three = R"(["h","r","e"])";
  // The unknown member comes first and holds a nested list, so it must be passed over whole before
  // id is found. A time with the offset +08:00 is accepted as well as one ending in Z. The missing
  // hit_at is reported at the closing brace, byte 39.
  const MailRuleCase cases[] = {
      {R"({"x":[{}],"id":"h","rule_id":"r","event_id":"e","hit_at":"2024-03-01T08:00:00Z"})", "ok"},
      {R"(["h","r","e","2024-03-01T08:00:00+08:00"])", "ok"},
      {three,
       mail_rule_at_end("invalid length 3, expected struct RuleHitEvent with 4 elements", three)},
      {R"({"id":"h","rule_id":"r","event_id":"e"})", "missing field `hit_at` at line 1 column 39"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_rule_read_error<RuleHitEvent>(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel

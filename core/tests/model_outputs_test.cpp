// The lenient readers of model outputs: defaults for absent keys and short arrays, strict types
// for present keys, repeated keys and surplus elements refused.
#include "core/records/model_outputs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tandrel {
namespace {

// One string field serves both outcomes, so a case does not say whether the read should succeed. A
// reader that starts accepting a bad text shows up as a rendering where an error text was
// expected, and the reverse.
struct ModelOutputsCase {
  std::string text;
  std::string expected;  // a rendering of the record, or the exact error text
};

// The quotes keep three cases apart: an absent value prints -, an empty string prints '' and a
// present dash prints '-'. Without them a test could not tell an absent key from an empty one.
std::string opt(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

// Elements are not quoted, so the one-element list "a,b" and the two-element list "a","b" both
// print [a,b]. Keep commas out of the list elements used in cases.
std::string join(const std::vector<std::string>& v) {
  std::string out = "[";
  // The comma goes in front of the elements after the first, which leaves an empty list as [].
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out + "]";
}

// A stream prints six significant digits by default, so 0.9f comes out as 0.9 and 1.0f as 1.
// std::to_string would give 0.900000. Differences beyond the sixth digit do not show in a
// rendering.
std::string num(float f) {
  std::ostringstream o;
  o << f;
  return o.str();
}

// T cannot be deduced and is named by the caller. N comes from the array reference, so a case can
// be added without updating a count.
template <class T, size_t N, class Render>
void check_cases(const ModelOutputsCase (&cases)[N], Render render) {
  for (const auto& c : cases) {
    auto r = from_json_text<T>(c.text);
    // The conditional evaluates one side only: the record is dereferenced after a successful read,
    // and the error is asked for after a failed one. EXPECT rather than ASSERT lets the remaining
    // cases run, with the input text printed to identify the failing one.
    EXPECT_EQ(r ? render(*r) : r.error().to_string(), c.expected) << c.text;
  }
}

// Memory candidates are reduced to their count, so a change in how their members are read would
// pass unnoticed here. The other members are printed in full.
std::string render_classification(const ModelClassificationResponse& r) {
  std::string out =
      std::string(enum_name(r.importance)) + "|" + num(r.score) + "|" + r.reason + "|items:";
  for (const auto& a : r.action_items) out += "(" + a.title + "," + opt(a.due_at) + ")";
  out += "|mem:" + std::to_string(r.memory_candidates.size()) + "|reminder:";
  // An absent reminder prints - while a present but empty one prints (,,-). The cases rely on this
  // to show that null means no reminder, but {} and [] each create one with default members.
  out += r.reminder ? "(" + r.reminder->title + "," + r.reminder->body + "," +
                          opt(r.reminder->scheduled_at) + ")"
                    : "-";
  return out + "|" + join(r.used_memory_ids) + "|" + join(r.focus_project_ids);
}

TEST(ModelOutputs, Classification) {
  // Read from the left: importance unknown, score 0.5, empty reason, no action items, no memory
  // candidates, no reminder and two empty id lists. The empty object and the empty array must both
  // give exactly this.
  const std::string defaults = "unknown|0.5||items:|mem:0|reminder:-|[]|[]";
  // Keys are matched by exact case, so "Score" is skipped as an unknown key and does not count as
  // a repeat of "score"; the score 7 is kept without clamping. Columns count from 1. A refused
  // scalar is usually reported at its last character: in {"score":null} the null fills columns 10
  // to 13, hence 13. A repeated key is reported at its closing quote, before its value is read. A
  // surplus array element is reported where it starts: eight members are filled from the
  // nine-element array, and the ninth element begins at column 36.
  const ModelOutputsCase cases[] = {
      {"{}", defaults},
      {"[]", defaults},
      {"[\"important\",0.9]", "important|0.9||items:|mem:0|reminder:-|[]|[]"},
      {"{\"score\":1}", "unknown|1||items:|mem:0|reminder:-|[]|[]"},
      {"{\"score\":7,\"Score\":0.1,\"x\":{\"y\":[1,{}]}}",
       "unknown|7||items:|mem:0|reminder:-|[]|[]"},
      {"{\"action_items\":[{},{\"title\":\"Pay\",\"due_at\":\"next Friday\"},[\"Call\",null]]}",
       "unknown|0.5||items:(,-)(Pay,'next Friday')(Call,-)|mem:0|reminder:-|[]|[]"},
      {"{\"memory_candidates\":[{},[]],\"used_memory_ids\":[\"m1\"],\"focus_project_ids\":[]}",
       "unknown|0.5||items:|mem:2|reminder:-|[m1]|[]"},
      {"{\"reminder\":null}", defaults},
      {"{\"reminder\":{}}", "unknown|0.5||items:|mem:0|reminder:(,,-)|[]|[]"},
      {"{\"reminder\":[]}", "unknown|0.5||items:|mem:0|reminder:(,,-)|[]|[]"},
      {"{\"reminder\":{\"title\":\"Pay invoice\",\"scheduled_at\":\"tomorrow 9:00\"}}",
       "unknown|0.5||items:|mem:0|reminder:(Pay invoice,,'tomorrow 9:00')|[]|[]"},
      {"{\"reminder\":[\"Call back\"]}", "unknown|0.5||items:|mem:0|reminder:(Call back,,-)|[]|[]"},
      {"{\"reminder\":{\"scheduled_at\":null}}", "unknown|0.5||items:|mem:0|reminder:(,,-)|[]|[]"},
      // Present keys must hold their kind.
      {"{\"importance\":\"Important\"}",
       "unknown variant `Important`, expected one of `important`, `normal`, `unknown` at line 1 "
       "column 25"},
      {"{\"importance\":null}", "expected value at line 1 column 15"},
      {"{\"score\":\"0.9\"}", "invalid type: string \"0.9\", expected f32 at line 1 column 14"},
      {"{\"score\":null}", "invalid type: null, expected f32 at line 1 column 13"},
      {"{\"reason\":null}", "invalid type: null, expected a string at line 1 column 14"},
      {"{\"reason\":{}}", "invalid type: map, expected a string at line 1 column 10"},
      {"{\"used_memory_ids\":null}", "invalid type: null, expected a sequence at line 1 column 23"},
      {"{\"used_memory_ids\":[1]}",
       "invalid type: integer `1`, expected a string at line 1 column 21"},
      {"{\"action_items\":[{\"title\":null}]}",
       "invalid type: null, expected a string at line 1 column 30"},
      {"{\"reminder\":null,\"reminder\":null}", "duplicate field `reminder` at line 1 column 27"},
      {"{\"reminder\":5}",
       "invalid type: integer `5`, expected struct ModelReminder at line 1 column 13"},
      {"{\"reminder\":{\"title\":null}}",
       "invalid type: null, expected a string at line 1 column 25"},
      {"{\"reminder\":{\"scheduled_at\":900}}",
       "invalid type: integer `900`, expected a string at line 1 column 31"},
      {"{\"reminder\":{\"body\":\"x\",\"body\":\"y\"}}",
       "duplicate field `body` at line 1 column 30"},
      {"{\"reminder\":[\"a\",\"b\",null,\"c\"]}", "trailing characters at line 1 column 27"},
      {"[\"normal\",0.5,\"r\",[],[],null,[],[],1]", "trailing characters at line 1 column 36"},
      {"\"important\"",
       "invalid type: string \"important\", expected struct ModelClassificationResponse at line 1 "
       "column 11"},
  };
  // The record type is spelled out because nothing in the arguments names it; the renderer must
  // take that same type.
  check_cases<ModelClassificationResponse>(cases, render_classification);
}

// Everything but the yes/no flag is an optional string, so the rendering shows text as it was
// read. That is how the cases prove that an urgency of "asap" and a source of "guess" are passed
// through and not checked against a list.
std::string render_decision(const ModelDecisionOutput& r) {
  return std::string(r.is_decision_request ? "yes" : "no") + "|" + opt(r.ask_text) + "|" +
         opt(r.urgency) + "|" + opt(r.deadline) + "|" + opt(r.deadline_source) + "|" +
         opt(r.deadline_focus_id) + "|" + opt(r.evidence_excerpt);
}

TEST(ModelOutputs, Decision) {
  // Null is accepted for the optional strings but refused for the flag, although leaving the flag
  // out gives false. A broken literal is reported where it goes wrong: in {"ask_text":nul} the
  // closing brace stands at column 16, where the second l was due. The record has seven members,
  // so the eighth array element, starting at column 38, is the surplus one.
  const ModelOutputsCase cases[] = {
      {"{}", "no|-|-|-|-|-|-"},
      {"{\"is_decision_request\":false}", "no|-|-|-|-|-|-"},
      {"[]", "no|-|-|-|-|-|-"},
      {"[true]", "yes|-|-|-|-|-|-"},
      {"{\"is_decision_request\":true,\"ask_text\":\"\",\"urgency\":\"asap\",\"deadline\":null,"
       "\"deadline_source\":\"guess\",\"deadline_focus_id\":\"focus_1\",\"evidence_excerpt\":"
       "\"e\"}",
       "yes|''|'asap'|-|'guess'|'focus_1'|'e'"},
      {"{\"deadline\":5}", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"{\"is_decision_request\":\"true\"}",
       "invalid type: string \"true\", expected a boolean at line 1 column 29"},
      {"{\"is_decision_request\":null}",
       "invalid type: null, expected a boolean at line 1 column 27"},
      {"{\"ask_text\":nul}", "expected ident at line 1 column 16"},
      {"{\"ask_text\":null,\"ask_text\":\"x\"}", "duplicate field `ask_text` at line 1 column 27"},
      {"[false,null,null,null,null,null,null,null]", "trailing characters at line 1 column 38"},
  };
  check_cases<ModelDecisionOutput>(cases, render_decision);
}

// The order follows the positional form of the record, with error first. That is why ["e","t"]
// fills the first two slots of the rendering.
std::string render_thread(const ModelThreadOutput& r) {
  return opt(r.error) + "|" + opt(r.title) + "|" + opt(r.status_summary) + "|" + opt(r.waiting_on) +
         "|" + opt(r.last_progress) + "|" + opt(r.next_step) + "|" + opt(r.urgency);
}

TEST(ModelOutputs, Thread) {
  // An error and a title may be present together; the reader does not treat them as exclusive, so
  // callers must decide which one counts. Null for waiting_on gives the same result as leaving it
  // out, while an empty string survives as ''.
  const ModelOutputsCase cases[] = {
      {"{}", "-|-|-|-|-|-|-"},
      {"{\"error\":\"insufficient_signal\"}", "'insufficient_signal'|-|-|-|-|-|-"},
      {"{\"error\":\"e\",\"title\":\"t\",\"waiting_on\":\"\",\"urgency\":\"panic\",\"Title\":"
       "\"x\"}",
       "'e'|'t'|-|''|-|-|'panic'"},
      {"{\"waiting_on\":null}", "-|-|-|-|-|-|-"},
      {"[\"e\",\"t\"]", "'e'|'t'|-|-|-|-|-"},
      {"{\"title\":1}", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"[null,null,null,null,null,null,null,null]", "trailing characters at line 1 column 37"},
      {"{\"title\":\"a\",\"title\":\"b\"}", "duplicate field `title` at line 1 column 20"},
  };
  check_cases<ModelThreadOutput>(cases, render_thread);
}

// The flag becomes a word, optional strings keep their quotes and the two recipient lists go
// through join, so a missing list and an empty one look alike.
std::string render_compose(const ModelComposeOutput& r) {
  return std::string(r.refused ? "refused" : "draft") + "|" + opt(r.reason) + "|" + opt(r.subject) +
         "|" + opt(r.body) + "|" + join(r.recipients_to) + "|" + join(r.recipients_cc) + "|" +
         opt(r.language);
}

TEST(ModelOutputs, Compose) {
  // Null is fine for reason, subject, body and language but not for the recipient lists or the
  // flag: those have a default for an absent key, not an empty state. In [true,"r"] the second
  // position is the reason.
  const ModelOutputsCase cases[] = {
      {"{}", "draft|-|-|-|[]|[]|-"},
      {"[]", "draft|-|-|-|[]|[]|-"},
      {"{\"refused\":true,\"reason\":\"no context\"}", "refused|'no context'|-|-|[]|[]|-"},
      {"{\"reason\":null,\"subject\":\"\",\"body\":null,\"language\":\"zh-CN\","
       "\"recipients_to\":[\"a@b.c\"],\"recipients_cc\":[]}",
       "draft|-|''|-|[a@b.c]|[]|'zh-CN'"},
      {"[true,\"r\"]", "refused|'r'|-|-|[]|[]|-"},
      {"{\"refused\":null}", "invalid type: null, expected a boolean at line 1 column 15"},
      {"{\"recipients_cc\":null}", "invalid type: null, expected a sequence at line 1 column 21"},
      {"{\"recipients_to\":[null]}", "invalid type: null, expected a string at line 1 column 22"},
      {"[false,null,null,null,[],[],null,1]", "trailing characters at line 1 column 34"},
      {"{\"body\":\"a\",\"body\":\"b\"}", "duplicate field `body` at line 1 column 18"},
      {"true",
       "invalid type: boolean `true`, expected struct ModelComposeOutput at line 1 column 4"},
  };
  check_cases<ModelComposeOutput>(cases, render_compose);
}

// Also used by render_rule, so a change to this format alters the expected texts of both tests.
std::string render_then(const ModelRuleThen& r) { return opt(r.result) + "|" + opt(r.action); }

TEST(ModelOutputs, RuleThen) {
  // The strings are neither checked nor folded to one case: "BLOCK" is kept as written. An unknown
  // key is skipped whole, whatever is nested in it.
  const ModelOutputsCase cases[] = {
      {"{}", "-|-"},
      {"[]", "-|-"},
      {"{\"result\":\"block\"}", "'block'|-"},
      {"[\"block\",\"skip\"]", "'block'|'skip'"},
      {"{\"result\":\"BLOCK\",\"action\":null,\"priority\":{\"a\":[1,2]}}", "'BLOCK'|-"},
      {"[\"block\",\"skip\",\"x\"]", "trailing characters at line 1 column 17"},
      {"{\"result\":\"a\",\"result\":\"b\"}", "duplicate field `result` at line 1 column 22"},
      {"{\"action\":3}", "invalid type: integer `3`, expected a string at line 1 column 11"},
      {"\"block\"",
       "invalid type: string \"block\", expected struct ModelRuleThen at line 1 column 7"},
  };
  check_cases<ModelRuleThen>(cases, render_then);
  // The optional reader in front of it: null is no "then" at all.
  auto none = from_json_text<std::optional<ModelRuleThen>>("null");
  // Two layers are checked in turn: first that the read succeeded, then that the optional it
  // produced is empty. Testing only the outer one would also pass for a "then" with empty members.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A missing "then" prints none, and a present one without members prints -|-. With "then" present
// the line therefore has one more bar: in then:'Block'|-|-|-|7 the first dash is its action, and
// the next two are the rule's own result and action.
std::string render_rule(const ModelRuleCandidate& r) {
  const auto& p = r.predicate;
  return opt(p.sender) + "," + opt(p.sender_domain) + "," + join(p.subject_contains) + "," +
         opt(p.mailbox_id) + "|then:" + (r.then ? render_then(*r.then) : "none") + "|" +
         opt(r.result) + "|" + opt(r.action) + "|" + std::to_string(r.priority) + "|" +
         r.rationale + "|" + opt(r.source_utterance) + "|" + num(r.parser_confidence);
}

TEST(ModelOutputs, RuleCandidate) {
  // The two bars after 100 enclose the empty rationale. 100 is the default priority and 0.5 the
  // default parser confidence.
  const std::string defaults = "-,-,[],-|then:none|-|-|100||-|0.5";
  const ModelOutputsCase cases[] = {
      {"{}", defaults},
      {"[]", defaults},
      {R"({"when":{"sender_domain":"x.org"},"then":{"result":"Block"},"priority":7})",
       "-,'x.org',[],-|then:'Block'|-|-|-|7||-|0.5"},
      {R"({"predicate":{"subject_contains":["invoice"]},"result":"allow","action":"AI_JUDGE",)"
       R"("rationale":"r","source_utterance":"u","parser_confidence":1.5,"extra":[{}]})",
       "-,-,[invoice],-|then:none|'allow'|'AI_JUDGE'|100|r|'u'|1.5"},
      {R"([["a@x.org"],null,"block"])", "'a@x.org',-,[],-|then:none|'block'|-|100||-|0.5"},
      // "when" and "predicate" fill one member: the second of them is a repeat of it.
      {R"({"predicate":{},"when":{}})", "duplicate field `predicate` at line 1 column 22"},
      {R"({"when":{},"when":{}})", "duplicate field `predicate` at line 1 column 17"},
      {R"({"when":null})",
       "invalid type: null, expected struct ModelRulePredicate at line 1 column 12"},
      {R"({"then":"block"})",
       "invalid type: string \"block\", expected struct ModelRuleThen at line 1 column 15"},
      {R"({"priority":null})", "invalid type: null, expected i32 at line 1 column 16"},
      {R"({"priority":2.5})",
       "invalid type: floating point `2.5`, expected i32 at line 1 column 15"},
      {"[{},null,null,null,1,\"\",null,0.5,9]", "trailing characters at line 1 column 34"},
  };
  check_cases<ModelRuleCandidate>(cases, render_rule);
  // The blank after the closing brace is deliberate input: trailing whitespace must not count as
  // trailing characters.
  auto r = ModelRuleCandidate::from_json(R"({"when":{"sender":"a@x.org"}} )");
  ASSERT_TRUE(r) << r.error().to_string();
  // Comparing the optional directly with the text fails cleanly if the sender is absent, with no
  // dereference.
  EXPECT_EQ(r->predicate.sender, "a@x.org");
  // The tree path reads the alias too.
  auto tree = from_json_value<ModelRuleCandidate>(*parse_json_value(R"({"when":{"sender":"b"}})"));
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(tree->predicate.sender, "b");
}

}  // namespace
}  // namespace tandrel

// Records and enums as the application layer passes them through parsed JSON values: rules and
// their predicate read back from a value, focus hits, thread lines and decision enums written as
// values, the unit-enum rule on every enum it serves, the constructors of rules, focus projects
// and memory candidates, the agent ask forms and the chat tool names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/agent_ask.h"
#include "core/records/chat.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/mail_rule.h"
#include "core/records/memory.h"
#include "core/records/model_tier.h"
#include "core/records/reminder_task.h"
#include "core/records/thread_line.h"

namespace tandrel {
namespace {

// The parse result is dereferenced unchecked, so pass only literals known to be valid RFC 3339.
UtcTime record_value_forms_t(std::string_view text) { return *parse_rfc3339(text); }

// Text that fails to parse is reported as a test failure and replaced by a null value, so the
// remaining rows of a table still run.
JsonValue record_value_forms_value_of(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// One table row: the JSON text to read and the outcome it must give.
struct RecordValueFormsCase {
  std::string json;
  std::string expected;  // "ok" or the exact error
};

// Success and failure both become one string, so a table can list accepted and refused input side
// by side. The error text is compared in full, which makes its wording part of what these tests
// fix.
template <class T>
std::string record_value_forms_value_result(const JsonValue& v) {
  auto r = from_json_value<T>(v);
  return r ? "ok" : r.error().to_string();
}

// `T` cannot be deduced from the arguments, so the caller names it. The JSON text is streamed on
// failure to show which row broke.
template <class T>
void record_value_forms_expect_cases(const std::vector<RecordValueFormsCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(record_value_forms_value_result<T>(record_value_forms_value_of(c.json)), c.expected)
        << c.json;
}

// The values are chosen to show what creation changes: the pattern has outer spaces, which stay,
// while the predicate's domain has an "@" and capitals, which go.
MailRule record_value_forms_sample_rule() {
  MailRule rule = MailRule::create(RuleType::SenderDomain, " example.com ",
                                   RulePredicate{std::nullopt, "@Example.COM", {}, std::nullopt},
                                   RuleAction::NotifyOnly, 20);
  rule.source_utterance = "来自 example.com 的邮件只提醒";
  return rule;
}

// The rule's value with one member replaced (or removed when `value` is absent).
JsonValue rule_with(std::string key, std::optional<JsonValue> value) {
  // Each call builds a new rule, so rows cannot affect one another.
  JsonValue v = record_value_forms_sample_rule().to_json_value();
  if (value) {
    // `set` also adds a key the rule does not have, which is how the rows with unknown members are
    // made.
    v.set(key, *value);
  } else {
    v.as_object()->erase(key);
  }
  return v;
}

TEST(RuleValueForms, ConstructorAndValueRoundTrip) {
  // The quarter second shows how fractions are written: .25 goes in and `.250Z` comes out, with
  // three digits.
  ManualClock clock(record_value_forms_t("2025-02-20T08:30:00.25Z"));
  // The clock is in force until this object leaves scope, so it has to be set up before the rule
  // is created.
  ScopedClock scoped(clock);
  const MailRule rule = record_value_forms_sample_rule();
  EXPECT_TRUE(rule.id.starts_with("rule_"));
  EXPECT_TRUE(rule.enabled);
  EXPECT_EQ(rule.pattern, " example.com ");                // not trimmed
  EXPECT_EQ(rule.predicate.sender_domain, "example.com");  // normalised
  // Both stamps show the same time on a new rule.
  EXPECT_EQ(rule.created_at, rule.updated_at);
  // Equal arguments still give different ids, so an id cannot be derived from the rule's content
  // alone.
  EXPECT_NE(MailRule::create(RuleType::Block, "x", {}, RuleAction::Skip, 0).id,
            MailRule::create(RuleType::Block, "x", {}, RuleAction::Skip, 0).id);

  const JsonValue v = rule.to_json_value();
  // The whole rule is compared, so a member lost in writing or reading would show up here.
  EXPECT_EQ(*MailRule::from_value(v), rule);
  EXPECT_EQ(
      v.dump(),
      R"({"action":"notify_only","created_at":"2025-02-20T08:30:00.250Z","enabled":true,"id":")" +
          rule.id +
          R"(","pattern":" example.com ","predicate":{"mailbox_id":null,"sender":null,"sender_domain":"example.com","subject_contains":[]},"priority":20,"rule_type":"sender_domain","source_candidate_id":null,"source_utterance":"来自 example.com 的邮件只提醒","updated_at":"2025-02-20T08:30:00.250Z"})");

  // Without the members that have a value for absence: the empty predicate, no sources.
  JsonValue bare = v;
  // These three members may be missing altogether. The other members are not dropped here; a
  // missing `id` or `updated_at`, for instance, is an error, as the next test shows.
  for (const char* key : {"predicate", "source_utterance", "source_candidate_id"}) {
    bare.as_object()->erase(key);
  }
  auto read = MailRule::from_value(bare);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->predicate, RulePredicate{});
  EXPECT_FALSE(read->source_utterance);

  // The array form of 11 elements in declaration order reads the same rule.
  JsonValue array = JsonValue::array();
  // This is the declaration order, not the alphabetical order of the written object. The array
  // form has no keys, so position alone decides which member a value belongs to.
  const std::vector<std::string> order = {"id",         "rule_type",        "pattern",
                                          "predicate",  "action",           "priority",
                                          "enabled",    "source_utterance", "source_candidate_id",
                                          "created_at", "updated_at"};
  for (const auto& key : order) array.push(*v.find(key));
  EXPECT_EQ(*MailRule::from_value(array), rule);
  // Dropping the last element removes `updated_at`. In an array the error gives the length,
  // whereas the object form names the missing field.
  JsonValue ten = array;
  ten.as_array()->pop_back();
  EXPECT_EQ(record_value_forms_value_result<MailRule>(ten),
            "invalid length 10, expected struct MailRule with 11 elements");
  // All 11 members read well here, so the surplus element is the only problem, and it is refused,
  // not ignored. An unknown key in an object, by contrast, is skipped.
  JsonValue twelve = array;
  twelve.push(1);
  EXPECT_EQ(record_value_forms_value_result<MailRule>(twelve),
            "invalid length 12, expected fewer elements in array");

  EXPECT_EQ(to_json_value(RuleDisposition::MetadataOnly).dump(), R"("metadata_only")");
  EXPECT_EQ(to_json_value(RuleCandidateStatus::Rejected).dump(), R"("rejected")");
}

TEST(RuleValueForms, MemberErrors) {
  struct Row {
    std::string key;
    std::optional<JsonValue> value;  // absent: member removed
    std::string expected;
  };
  // Each row changes one member of a valid rule. The priority rows sit on both sides of the 32-bit
  // limits: 2147483647 is accepted and 2147483648 is refused. A float is refused even when it is
  // whole, as 3.0 is. An empty object and an empty array both pass as a predicate because each of
  // its members may be absent, but null does not.
  const std::vector<Row> rows = {
      {"priority", JsonValue(-5), "ok"},
      {"priority", JsonValue(2147483647), "ok"},
      {"priority", JsonValue(2147483648LL), "invalid value: integer `2147483648`, expected i32"},
      {"priority", JsonValue(-2147483649LL), "invalid value: integer `-2147483649`, expected i32"},
      {"priority", JsonValue(3.0), "invalid type: floating point `3.0`, expected i32"},
      {"enabled", JsonValue("true"), "invalid type: string \"true\", expected a boolean"},
      {"predicate", JsonValue(), "invalid type: null, expected struct RulePredicate"},
      {"predicate", JsonValue::object(), "ok"},
      {"predicate", JsonValue::array(), "ok"},
      {"predicate", record_value_forms_value_of(R"({"subject_contains":null})"),
       "invalid type: null, expected a sequence"},
      {"predicate", record_value_forms_value_of(R"({"subject_contains":["报价",1]})"),
       "invalid type: integer `1`, expected a string"},
      {"predicate", record_value_forms_value_of(R"([null,null,[],null,1])"),
       "invalid length 5, expected fewer elements in array"},
      {"rule_type", JsonValue("senderDomain"),
       "unknown variant `senderDomain`, expected one of `allow`, `block`, `protect`, `keyword`, "
       "`sender_domain`, `mailbox`"},
      {"rule_type", record_value_forms_value_of(R"({"sender_domain":null})"), "ok"},
      {"rule_type", record_value_forms_value_of(R"({"block":true})"),
       "invalid type: boolean `true`, expected unit"},
      {"rule_type", record_value_forms_value_of(R"({"block":null,"allow":null})"),
       "invalid value: map, expected map with a single key"},
      {"rule_type", JsonValue(1), "invalid type: integer `1`, expected string or map"},
      {"action", JsonValue("Skip"),
       "unknown variant `Skip`, expected one of `skip`, `notify_only`, `ai_judge`, `create_task`"},
      {"source_utterance", JsonValue(), "ok"},
      {"source_utterance", JsonValue(1), "invalid type: integer `1`, expected a string"},
      {"created_at", JsonValue("2025-02-20 08:30:00"),
       std::string(parse_rfc3339("2025-02-20 08:30:00").error())},
      {"created_at", JsonValue(0),
       "invalid type: integer `0`, expected " + std::string(kExpectDatetime)},
      {"notes", record_value_forms_value_of(R"({"any":[1]})"),
       "ok"},  // unknown members are skipped unread
      {"id", std::nullopt, "missing field `id`"},
      {"updated_at", std::nullopt, "missing field `updated_at`"},
  };
  // The key is streamed on failure because several rows expect the same "ok".
  for (const auto& row : rows) {
    EXPECT_EQ(record_value_forms_value_result<MailRule>(rule_with(row.key, row.value)),
              row.expected)
        << row.key;
  }

  // Of two problems, the present bad member (visited in key order) wins over the missing one,
  // and of two missing members the first in declaration order is named.
  JsonValue v = rule_with("action", JsonValue(1));
  // The rule now has a bad `action` and no `id`. The reader meets `action` while going through the
  // members, before it looks for missing ones, so the type error is returned.
  v.as_object()->erase("id");
  EXPECT_EQ(record_value_forms_value_result<MailRule>(v),
            "invalid type: integer `1`, expected string or map");
  // With both `id` and `updated_at` gone, `id` is named because it is declared first.
  JsonValue no_id = rule_with("id", std::nullopt);
  no_id.as_object()->erase("updated_at");
  EXPECT_EQ(record_value_forms_value_result<MailRule>(no_id), "missing field `id`");
  // Keys are matched with their case: "ID" counts as an unknown member and is skipped, which
  // leaves `id` missing.
  JsonValue capital = rule_with("id", std::nullopt);
  capital.set("ID", "rule_1");
  EXPECT_EQ(record_value_forms_value_result<MailRule>(capital), "missing field `id`");

  // A value that is neither an object nor an array is refused as a whole, and the error names the
  // struct instead of a member.
  EXPECT_EQ(record_value_forms_value_result<MailRule>(JsonValue("rule")),
            "invalid type: string \"rule\", expected struct MailRule");
}

// The array form may leave out its last element, the optional `matched_term`, so three elements
// pass. Two do not, and the error still speaks of the full four. Object and array forms are mixed
// here because the reader takes either.
TEST(FocusHitValueForms, ListReader) {
  record_value_forms_expect_cases<FocusHit>({
      {R"(["focus_1","top","keyword"])", "ok"},
      {R"(["focus_1","top"])", "invalid length 2, expected struct FocusHit with 4 elements"},
      {R"(["focus_1","top","keyword",null,1])",
       "invalid length 5, expected fewer elements in array"},
      {R"({"focus_id":"f","priority":{"top":null},"hit_kind":"ai_semantic"})", "ok"},
      {R"({"focus_id":"f","priority":"low","hit_kind":"keyword"})",
       "unknown variant `low`, expected `top` or `normal`"},
      {R"({"focus_id":"f","priority":"Top","hit_kind":"keyword"})",
       "unknown variant `Top`, expected `top` or `normal`"},
      {R"({"focus_id":"f","priority":"top","hit_kind":"semantic"})",
       "unknown variant `semantic`, expected `keyword` or `ai_semantic`"},
      {R"({"focus_id":"f","priority":"top"})", "missing field `hit_kind`"},
      {R"(null)", "invalid type: null, expected struct FocusHit"},
  });
  // The priority is given as a one-key object, which shows that list elements accept the same enum
  // forms as a hit read on its own.
  auto hits = focus_hit_list_from_value(record_value_forms_value_of(
      R"([{"focus_id":"f","priority":{"top":null},"hit_kind":"keyword","matched_term":"报价"}])"));
  ASSERT_TRUE(hits);
  EXPECT_EQ(*hits, (std::vector<FocusHit>{{"f", FocusPriority::Top, HitKind::Keyword, "报价"}}));
  // An empty array is a valid list with no hits, not an error.
  EXPECT_TRUE(focus_hit_list_from_value(JsonValue::array())->empty());
  // A list has to be an array; even an empty object is refused.
  EXPECT_EQ(focus_hit_list_from_value(JsonValue::object()).error().to_string(),
            "invalid type: map, expected a sequence");
  // One bad element fails the whole read: the first hit is valid in array form, yet the caller
  // gets the second one's error and no partial list.
  EXPECT_EQ(focus_hit_list_from_value(
                record_value_forms_value_of(
                    R"([["f","top","keyword"],{"focus_id":"g","priority":"normal"}])"))
                .error()
                .to_string(),
            "missing field `hit_kind`");

  // The absent term is written as null, not left out, and the keys come out in alphabetical order,
  // not in the order of the members here.
  const FocusHit hit{"focus_1", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt};
  EXPECT_EQ(
      hit.to_json_value().dump(),
      R"({"focus_id":"focus_1","hit_kind":"ai_semantic","matched_term":null,"priority":"normal"})");
}

TEST(ThreadLineValueForms, WrittenInKeyOrder) {
  // With a fixed clock both timestamps are known, so the complete text can be compared; only the
  // id has to be taken from the line itself.
  ManualClock clock(record_value_forms_t("2025-02-20T08:30:00Z"));
  ScopedClock scoped(clock);
  // What `create` is not given still appears in the output: the state starts as active, the focus
  // hits are an empty array, and the other unset members are null.
  const ThreadLine line =
      ThreadLine::create("报价跟进", "等待对方回复", ThreadUrgency::Watch, {"event_1"}, "run_1");
  const std::string text = line.to_json_value().dump();
  EXPECT_EQ(text, R"({"created_at":"2025-02-20T08:30:00Z","focus_hits":[],"id":")" + line.id +
                      R"(","last_progress":null,"member_event_ids":["event_1"],"next_step":null,)"
                      R"("source_run_id":"run_1","state":"active","status_summary":"等待对方回复",)"
                      R"("title":"报价跟进","updated_at":"2025-02-20T08:30:00Z","urgency":"watch",)"
                      R"("waiting_on":null})");
  EXPECT_EQ(to_json_value(ThreadLineState::ExtractionFailed).dump(), R"("extraction_failed")");
  EXPECT_EQ(to_json_value(ThreadUrgency::Urgent).dump(), R"("urgent")");
  EXPECT_EQ(to_json_value(DecisionUrgency::Low).dump(), R"("low")");
  // An empty optional enum is written as null, and a filled one as its plain name with no wrapper
  // around it.
  EXPECT_EQ(to_json_value(std::optional<DeadlineSource>()).dump(), "null");
  EXPECT_EQ(to_json_value(std::optional<DeadlineSource>(DeadlineSource::UserProvided)).dump(),
            R"("user_provided")");
}

TEST(ReminderChannelField, CommaOnlyAfterTheFirstMember) {
  // The writer adds no braces by itself, so they are put in by hand around the fields.
  JsonWriter first;
  first.raw('{');
  // The last argument says whether this is the object's first member. True writes no comma; a
  // wrong flag would give broken JSON.
  to_json_field(first, "channel", ReminderChannel::LocalWebhook, true);
  first.raw('}');
  EXPECT_EQ(first.take(), R"({"channel":"local_webhook"})");

  JsonWriter w;
  w.raw('{');
  w.key("event_id", true);
  // The quotes inside the value are there to show that the writer escapes them.
  w.string("event_\"1\"");
  // Another member is already written, so false puts the comma in front of this key.
  to_json_field(w, "channel", ReminderChannel::Bubble, false);
  w.raw('}');
  EXPECT_EQ(w.take(), R"({"event_id":"event_\"1\"","channel":"bubble"})");
}

// The unit-enum rule on each enum it serves: a name, or a one-key object with null.
TEST(UnitEnumForms, EveryEnum) {
  // This is the plain form, where the name alone is the value. The next check reads another name
  // of the same enum in its object form.
  EXPECT_EQ(*from_json_value<MemoryKind>(JsonValue("rule_hint")), MemoryKind::RuleHint);
  EXPECT_EQ(*from_json_value<MemoryKind>(
                record_value_forms_value_of(R"({"focus_link_correction":null})")),
            MemoryKind::FocusLinkCorrection);
  // A hyphen does not stand in for an underscore. The error lists the accepted names, so adding
  // one to the enum changes this text too.
  EXPECT_EQ(record_value_forms_value_result<MemoryKind>(JsonValue("rule-hint")),
            "unknown variant `rule-hint`, expected one of `contact`, `project`, `commitment`, "
            "`todo`, `risk`, `preference`, `rule_hint`, `focus_link_correction`");
  EXPECT_EQ(*from_json_value<MemoryScope>(record_value_forms_value_of(R"({"sender":null})")),
            MemoryScope::Sender);
  // In the object form the key carries the whole meaning, so the value beside it has to be null.
  EXPECT_EQ(record_value_forms_value_result<MemoryScope>(
                record_value_forms_value_of(R"({"sender":"a"})")),
            "invalid type: string \"a\", expected unit");
  // A number is refused as a type; it is not taken as an index into the names.
  EXPECT_EQ(record_value_forms_value_result<MemoryScope>(JsonValue(3)),
            "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(*from_json_value<MemoryStatus>(JsonValue("done")), MemoryStatus::Done);
  EXPECT_EQ(*from_json_value<ReminderStatus>(JsonValue("dismissed")), ReminderStatus::Dismissed);
  EXPECT_EQ(*from_json_value<ModelTier>(record_value_forms_value_of(R"({"fast":null})")),
            ModelTier::Fast);
  EXPECT_EQ(*from_json_value<AskUrgency>(JsonValue("today")), AskUrgency::Today);
  EXPECT_EQ(*from_json_value<AskUrgency>(record_value_forms_value_of(R"({"today":null})")),
            AskUrgency::Today);
  EXPECT_EQ(
      record_value_forms_value_result<AskUrgency>(record_value_forms_value_of(R"({"today":1})")),
      "invalid type: integer `1`, expected unit");
  EXPECT_EQ(record_value_forms_value_result<AskUrgency>(JsonValue("Today")),
            "unknown variant `Today`, expected one of `now`, `today`, `whenever`");
  // An object without keys gives the same error as one with two: exactly one key is needed.
  EXPECT_EQ(record_value_forms_value_result<AskUrgency>(JsonValue::object()),
            "invalid value: map, expected map with a single key");
  // A shared name is looked up in the enum being read only.
  EXPECT_EQ(*from_json_value<FocusPriority>(JsonValue("normal")), FocusPriority::Normal);
  // `low` is a valid name in `DecisionUrgency`, yet it is unknown here.
  EXPECT_EQ(record_value_forms_value_result<FocusPriority>(JsonValue("low")),
            "unknown variant `low`, expected `top` or `normal`");

  // The two halves on their own.
  EXPECT_EQ(*enum_visit_field<MemoryKind>("focus_link_correction"),
            MemoryKind::FocusLinkCorrection);
  // The name lookup respects case, so `Contact` does not match `contact`.
  EXPECT_EQ(enum_visit_field<MemoryKind>("Contact").error().to_string(),
            "unknown variant `Contact`, expected one of `contact`, `project`, `commitment`, "
            "`todo`, `risk`, `preference`, `rule_hint`, `focus_link_correction`");
  // A name that merely begins like a known one of another enum gets no special treatment; the
  // error lists the names of the scope enum.
  EXPECT_EQ(enum_visit_field<MemoryScope>("contacts").error().to_string(),
            "unknown variant `contacts`, expected one of `global`, `mailbox`, `sender`, "
            "`domain`, `project`");
  // This half takes the object itself. The parsed value is a temporary that lives until the end of
  // the full expression, so the dereferenced pointer stays valid during the call.
  EXPECT_EQ(*enum_from_single_key_map<HitKind>(
                *record_value_forms_value_of(R"({"ai_semantic":null})").as_object()),
            HitKind::AiSemantic);
}

TEST(ChatToolNames, EveryNameRoundTrips) {
  // The table of names drives the whole test, so a new name is covered by the loop without another
  // line.
  const auto& names = EnumNames<ToolName>::names;
  // The fixed size makes the test fail when a tool is added or removed, until this number is
  // changed on purpose.
  ASSERT_EQ(names.size(), 30u);
  for (size_t i = 0; i < names.size(); ++i) {
    // The index is used as the enum value, so the table must follow the order of the enumerators,
    // counted from 0. Two swapped entries would still round-trip, which is why some names are also
    // tied to their enumerators below.
    const auto tool = static_cast<ToolName>(i);
    EXPECT_EQ(to_json_value(tool), JsonValue(names[i]));
    // The text writer must give the same name as the value writer, with quotes around it.
    EXPECT_EQ(*to_json_text(tool), "\"" + std::string(names[i]) + "\"");
    auto back = enum_visit_field<ToolName>(names[i]);
    // Stopping here keeps the next line from dereferencing a failed lookup.
    ASSERT_TRUE(back) << names[i];
    EXPECT_EQ(*back, tool);
  }
  // Four names of 15 characters are told apart.
  EXPECT_EQ(*enum_visit_field<ToolName>("propose_actions"), ToolName::ProposeActions);
  // Names of equal length cannot be told apart by length alone, so these checks tie each one to
  // its own enumerator.
  EXPECT_EQ(*enum_visit_field<ToolName>("retrieve_memory"), ToolName::RetrieveMemory);
  EXPECT_EQ(*enum_visit_field<ToolName>("get_audit_trail"), ToolName::GetAuditTrail);
  EXPECT_EQ(*enum_visit_field<ToolName>("edit_assignment"), ToolName::EditAssignment);

  // The expected error is built from the table, each name in backticks and in table order, so it
  // stays right when names change. The input differs from a real name only in its capital L.
  std::string expected = "unknown variant `List_thread_lines`, expected one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) expected += ", ";
    expected += "`" + std::string(names[i]) + "`";
  }
  EXPECT_EQ(enum_visit_field<ToolName>("List_thread_lines").error().to_string(), expected);
  // The name is not trimmed before the lookup, so a trailing space makes it unknown.
  EXPECT_FALSE(enum_visit_field<ToolName>("list_thread_lines "));
  EXPECT_FALSE(enum_visit_field<ToolName>("list-thread-lines"));
}

TEST(AgentAskForms, TaggedAndPlainValues) {
  // An alternative without data is written with `kind` alone; there is no `value` member, not even
  // a null one.
  EXPECT_EQ(to_json_value(SideEffect{SideEffect::None{}}).dump(), R"({"kind":"none"})");
  EXPECT_EQ(to_json_value(AskOrigin{AskOrigin::Manual{}}).dump(), R"({"kind":"manual"})");
  EXPECT_EQ(to_json_value(ChannelPlan{ChannelPlan::SentinelOnly{}}).dump(),
            R"({"kind":"sentinel_only"})");
  // A candidate origin holds a single string, which is written directly as `value`. The
  // alternatives below put their named members in an object there instead.
  EXPECT_EQ(to_json_value(AskOrigin{AskOrigin::Candidate{"candidate_1"}}).dump(),
            R"({"kind":"candidate","value":"candidate_1"})");
  EXPECT_EQ(
      to_json_value(SideEffect{SideEffect::DismissDecisionItem{"decision_1", DismissScope::Sender}})
          .dump(),
      R"({"kind":"dismiss_decision_item","value":{"decision_id":"decision_1","scope":"sender"}})");
  // An absent label is written as null, so the member is present in the output either way.
  const ContextRef ref{ContextKind::OutgoingMessage, "out_1", std::nullopt};
  EXPECT_EQ(ref.to_json_value().dump(), R"({"id":"out_1","kind":"outgoing_message","label":null})");
  // The side effect nests as a complete tagged object inside the option. Its one member keeps its
  // name, `candidate_id`, unlike the bare string of a candidate origin.
  const AskOption option{"yes", "记住", SideEffect{SideEffect::ApproveCandidate{"c1"}}};
  EXPECT_EQ(
      option.to_json_value().dump(),
      R"({"key":"yes","label":"记住","side_effect":{"kind":"approve_candidate","value":{"candidate_id":"c1"}}})");
  EXPECT_EQ(to_json_value(AskKind::BlockingClarification).dump(), R"("blocking_clarification")");
  EXPECT_EQ(to_json_value(AskStatus::BubbleShown).dump(), R"("bubble_shown")");
  EXPECT_EQ(*to_json_text(AskUrgency::Whenever), R"("whenever")");

  // The question has spaces at both ends to show that they are removed. The two lists are empty
  // and no channel plan is passed.
  auto ask = create_agent_ask(AskKind::Nudge, AskUrgency::Today, "  该回复李总了吗？ ", {}, {},
                              AskOrigin{AskOrigin::Manual{}},
                              record_value_forms_t("2025-03-01T09:00:00Z"));
  // Creation returns a result that can fail, so it is checked before the ask is used.
  ASSERT_TRUE(ask);
  const JsonValue v = ask->to_json_value();
  EXPECT_EQ(v.find("question")->dump(), R"("该回复李总了吗？")");
  EXPECT_EQ(v.find("status")->dump(), R"("pending")");
  // The plan was not given above, so this is the default for this ask: a bubble with a lifetime of
  // 600 seconds, then the sentinel.
  EXPECT_EQ(v.find("channel_plan")->dump(),
            R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":600}})");
  // Reading the value back must restore the whole ask, including the status and plan that creation
  // filled in.
  EXPECT_EQ(*AgentAsk::from_value(v), *ask);
}

TEST(FocusProjectForms, ConstructorAndWriters) {
  ManualClock clock(record_value_forms_t("2025-02-20T08:30:00Z"));
  ScopedClock scoped(clock);
  // An empty first argument is accepted. The keywords mix outer spaces, a difference in case,
  // blanks and a repeat.
  const FocusProject p =
      FocusProject::create("", WaitingOn::nothing(), std::nullopt, std::nullopt, FocusPriority::Top,
                           {" Acme ", "acme", "", "Acme", "  "}, std::nullopt);
  EXPECT_TRUE(p.id.starts_with("focus_"));
  // Entries are trimmed, blanks are dropped and repeats are removed in input order. " Acme "
  // becomes "Acme", "acme" stays because case counts, and the later "Acme" is a repeat, so five
  // entries leave two.
  EXPECT_EQ(p.keywords, (std::vector<std::string>{"Acme", "acme"}));
  EXPECT_EQ(p.status, FocusStatus::Active);
  EXPECT_EQ(p.created_at, p.updated_at);
  // A new project is active, so it has no archive time yet.
  EXPECT_FALSE(p.archived_at);

  // The two writers order members differently. The value form sorts its keys, so `archived_at`
  // comes first and `waiting_on` last; the text form checked below begins with `id` and ends with
  // `archived_at`.
  const std::string value_text = p.to_json_value().dump();
  EXPECT_TRUE(value_text.starts_with(R"({"archived_at":null,"created_at":)"));
  EXPECT_TRUE(value_text.ends_with(R"("waiting_on":{"kind":"nothing"}})"));
  EXPECT_TRUE(p.to_json()->starts_with(R"({"id":")"));
  EXPECT_TRUE(p.to_json()->ends_with(R"(,"archived_at":null})"));
  EXPECT_EQ(WaitingOn::person("李总").to_json_value().dump(),
            R"({"kind":"person","value":"李总"})");
  // The tag is `self_` with its underscore, and readers of stored text depend on that exact
  // spelling. Like other kinds without data, it has no `value`.
  EXPECT_EQ(*WaitingOn::self().to_json(), R"({"kind":"self_"})");
  EXPECT_EQ(*to_json_text(FocusStatus::Paused), R"("paused")");
}

TEST(MemoryForms, CandidateAndWriters) {
  ManualClock clock(record_value_forms_t("2025-02-20T08:30:00Z"));
  ScopedClock scoped(clock);
  // The confidence of 1.5 lies above 1 on purpose, to show that creating a candidate does not
  // limit it.
  const ModelMemoryCandidate draft{MemoryKind::Commitment, "周五交报价", "答应李总周五前交报价",
                                   MemoryProposedAction::CreateTask, 1.5f};
  const MemoryCandidate c = MemoryCandidate::create("event_1", "run_1", draft);
  EXPECT_TRUE(c.id.starts_with("candidate_"));
  // A candidate starts out pending and without a review time, whatever action the draft proposes.
  EXPECT_EQ(c.status, MemoryCandidateStatus::Pending);
  EXPECT_EQ(c.confidence, 1.5f);  // kept as proposed
  EXPECT_FALSE(c.reviewed_at);
  EXPECT_EQ(c.created_at, record_value_forms_t("2025-02-20T08:30:00Z"));

  // A copy is changed so that the draft behind the candidate above stays as it was.
  ModelMemoryCandidate model = draft;
  model.confidence = 0.85f;
  // The text writer prints the float in its short form, 0.85, and keeps the members in this order,
  // not sorted by key.
  EXPECT_EQ(*model.to_json(),
            R"({"kind":"commitment","title":"周五交报价","summary":"答应李总周五前交报价",)"
            R"("proposed_action":"create_task","confidence":0.85})");

  // The second argument ends up as `approved_by_user` in the output below.
  MemoryItem item = MemoryItem::from_candidate(c, true);
  // The confidence is set again so that the number checked below does not depend on how the
  // candidate's 1.5 was carried over.
  item.confidence = 0.85f;
  const std::string text = item.to_json_value().dump();
  // The value form holds the float widened to a double. 0.85 has no exact float form, so the
  // nearest one shows as 0.8500000238418579. The same member therefore reads differently in the
  // two forms, and comparing their texts would fail.
  EXPECT_NE(text.find(R"("confidence":0.8500000238418579)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("approved_by_user":true)"), std::string::npos) << text;
  // Unset members are written as null in the value form, so a reader finds these keys even when
  // there is nothing in them.
  EXPECT_NE(text.find(R"("due_at":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("last_used_at":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scope_value":null)"), std::string::npos) << text;
  EXPECT_EQ(to_json_value(MemorySensitivity::Sensitive).dump(), R"("sensitive")");
  EXPECT_EQ(to_json_value(MemoryCandidateStatus::Edited).dump(), R"("edited")");
}

}  // namespace
}  // namespace tandrel

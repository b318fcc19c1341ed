// The assignment input as the two assignment commands read it from their parsed arguments:
// every failure form of the assignment terms as the command's error text, the accepted shapes
// with the values they give, and the arguments around `input`.
#include "app/commands/assignment_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"

namespace tandrel {
namespace {

// Splices one JSON text at a time into an otherwise valid argument object, runs it through the
// argument readers and compares either the complete error text or the value that comes out. The
// text goes from save_args through value_of, which parses it, to a reader. Since a row differs
// from the valid input in a single field, a refusal can be put down to that field. The last test
// changes what stands around the input instead, and also covers the reader for candidate creation.
// The tests share no state, so they can run in any order.
JsonValue value_of(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// The result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
UtcTime t(std::string_view text) { return *parse_rfc3339(text); }

// The arguments of cmd_save_user_assignment with a valid input whose `field` is replaced by
// `json` (a JSON text spliced in as it is, so repeated keys survive into the parser), or left
// out when `json` is empty.
std::string save_args(std::string_view field = "", std::string_view json = "") {
  // These seven members are enough for the reader to accept the input; the accepted cases below
  // add no others. Their order is the order of the built text.
  std::vector<std::pair<std::string, std::string>> members = {
      {"title", R"("跟进报价")"},
      {"instruction", R"("三天内没回复就提醒我")"},
      {"trigger", R"({"kind":"at","value":"2025-03-01T09:00:00Z"})"},
      {"watchScope", R"({"kind":"from_sender","value":"li@example.com"})"},
      {"successCondition", R"({"kind":"reply_received"})"},
      {"onUnmetActions", "[]"},
      {"priority", R"("normal")"},
  };
  std::string out = R"({"input":{)";
  bool first = true;
  for (const auto& [key, value] : members) {
    // A field name that matches no member replaces nothing, so a misspelt name gives back the
    // valid input unchanged.
    const bool replaced = key == field;
    // The skip comes before the comma is written, so leaving out the first member does not leave a
    // comma at the start of the object.
    if (replaced && json.empty()) continue;
    if (!first) out += ",";
    first = false;
    out += "\"" + key + "\":" + (replaced ? std::string(json) : value);
  }
  // The two braces close the input and then the argument object. ArgumentsAroundInput relies on
  // the last character being the outer brace, which it takes off to append a second argument.
  return out + "}}";
}

// Runs one changed field through the reader of the save command. A text that is not JSON at all is
// reported by value_of first, so a slip in a test row can be told apart from a refusal by the
// reader.
Expected<SaveUserAssignmentArgs, std::string> read(std::string_view field, std::string_view json) {
  return read_save_user_assignment_args(value_of(save_args(field, json)));
}

// The failure text of the reader for one field value, as the command reports it.
TEST(AssignmentArgs, FailureTexts) {
  struct Row {
    // This must be one of the camelCase keys in save_args. With another name the valid input would
    // be read, and the check that the row fails would stop the test.
    std::string field;
    // The raw JSON of the value, not a string to be quoted: a JSON string carries its own quotes,
    // as "Top" does, while null and 1 stand bare.
    std::string json;
    // The part after the command prefix, which the loop below adds. The text echoes scalars,
    // strings in double quotes and numbers and booleans in backticks, but names maps and sequences
    // by type alone.
    std::string failure;
  };
  const std::string condition_enum = "adjacently tagged enum SuccessCondition";
  // The integer rows sit on the edges of their types. 9223372036854775808 is one more than an i64
  // can hold and 4294967296 one more than a u32, so both are still called integers and fail on
  // their value. 3600.0 and 1e3 are whole numbers too, but they are written as floating point and
  // fail on their type, the second echoed as 1000.0.
  const std::vector<Row> rows = {
      // The tagged-object form.
      {"watchScope", R"({"value":"x","note":1})", "missing field `kind`"},
      {"watchScope", R"({"kind":"from_sender"})", "missing field `value`"},
      {"watchScope", R"({"kind":"From_sender","value":"x"})",
       "unknown variant `From_sender`, expected one of `from_sender`, `sender_domain`, "
       "`keyword_match`, `focus_project`, `thread_line`, `all`, `any`"},
      {"watchScope", R"({"kind":{"focus":null},"value":"x"})",
       "unknown variant `focus`, expected one of `from_sender`, `sender_domain`, "
       "`keyword_match`, `focus_project`, `thread_line`, `all`, `any`"},
      {"watchScope", R"({"kind":5,"value":"x"})",
       "invalid type: integer `5`, expected string or map"},
      {"watchScope", R"({"kind":{},"value":"x"})",
       "invalid value: map, expected map with a single key"},
      {"watchScope", R"({"kind":{"all":null,"any":null},"value":[]})",
       "invalid value: map, expected map with a single key"},
      {"watchScope", R"({"kind":{"from_sender":1},"value":"x"})",
       "invalid type: integer `1`, expected unit"},
      // Neither object nor array.
      {"successCondition", R"("manual_mark")",
       "invalid type: string \"manual_mark\", expected " + condition_enum},
      {"trigger", "null", "invalid type: null, expected adjacently tagged enum AssignmentTrigger"},
      {"trigger", R"({"kind":"on_event","value":true})",
       "invalid type: boolean `true`, expected adjacently tagged enum EventTrigger"},
      {"onUnmetActions", "[7]",
       "invalid type: integer `7`, expected adjacently tagged enum UnmetAction"},
      // The array form.
      {"successCondition", "[]", "invalid length 0, expected " + condition_enum},
      {"successCondition", R"(["manual_mark"])", "invalid length 1, expected " + condition_enum},
      {"successCondition", R"(["manual_mark",null,null])",
       "invalid length 3, expected fewer elements in array"},
      {"successCondition", R"([{"manual_mark":null},null])",
       "invalid type: map, expected variant identifier"},
      {"successCondition", R"([3,null])", "invalid type: integer `3`, expected variant identifier"},
      {"successCondition", R"(["manual",null])",
       "unknown variant `manual`, expected one of `reply_received`, `manual_mark`, "
       "`ai_judged_satisfied`, `deadline_passed`, `any`, `all`"},
      // The element is read before the length is looked at.
      {"successCondition", R"(["manual_mark",1,null])",
       "invalid type: integer `1`, expected unit variant SuccessCondition::ManualMark"},
      // Payloads.
      {"successCondition", R"({"kind":"manual_mark","value":{}})",
       "invalid type: map, expected unit variant SuccessCondition::ManualMark"},
      {"successCondition", R"({"kind":"deadline_passed","value":false})",
       "invalid type: boolean `false`, expected unit variant SuccessCondition::DeadlinePassed"},
      {"successCondition", R"({"kind":"ai_judged_satisfied","value":"对方确认"})",
       "invalid type: string \"对方确认\", expected struct variant "
       "SuccessCondition::AiJudgedSatisfied"},
      {"successCondition", R"({"kind":"ai_judged_satisfied","value":{}})",
       "missing field `user_description`"},
      {"successCondition", R"({"kind":"all","value":{}})",
       "invalid type: map, expected a sequence"},
      {"watchScope", R"({"kind":"from_sender","value":["x"]})",
       "invalid type: sequence, expected a string"},
      {"watchScope", R"({"kind":"keyword_match","value":"报价"})",
       "invalid type: string \"报价\", expected a sequence"},
      {"watchScope", R"({"kind":"keyword_match","value":["报价",null]})",
       "invalid type: null, expected a string"},
      {"trigger", R"({"kind":"on_event","value":{"kind":"decision_item_resolved","value":9}})",
       "invalid type: integer `9`, expected a string"},
      {"trigger", R"({"kind":"before","value":["2025-03-10T18:00:00Z",60]})",
       "invalid type: sequence, expected struct variant AssignmentTrigger::Before"},
      {"trigger", R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z"}})",
       "missing field `lead_time_seconds`"},
      {"trigger", R"({"kind":"recurring_until","value":1})",
       "invalid type: integer `1`, expected struct variant AssignmentTrigger::RecurringUntil"},
      {"onUnmetActions", R"([{"kind":"notify_user","value":["today"]}])",
       "invalid type: sequence, expected struct variant UnmetAction::NotifyUser"},
      {"onUnmetActions", R"([{"kind":"draft_follow_up","value":{"to":[]}}])", "missing field `cc`"},
      {"onUnmetActions", R"([{"kind":"draft_follow_up","value":null}])",
       "invalid type: null, expected struct variant UnmetAction::DraftFollowUp"},
      {"onUnmetActions", R"([["reschedule","3600"]])",
       "invalid type: string \"3600\", expected struct variant UnmetAction::Reschedule"},
      {"onUnmetActions", R"({"kind":"reschedule"})", "invalid type: map, expected a sequence"},
      // Timestamps.
      {"trigger", R"({"kind":"at","value":1740819600})",
       "invalid type: integer `1740819600`, expected an RFC 3339 formatted date and time string"},
      {"trigger", R"({"kind":"at","value":"2025-03-01"})", "premature end of input"},
      {"trigger", R"({"kind":"at","value":"2025-03-01T09:00:00Zoo"})", "trailing input"},
      {"trigger", R"({"kind":"at","value":"2025-13-01T09:00:00Z"})", "input is out of range"},
      {"trigger", R"({"kind":"at","value":"2025-03-01X09:00:00Z"})",
       "input contains invalid characters"},
      // Integers.
      {"trigger",
       R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":3600.0}})",
       "invalid type: floating point `3600.0`, expected i64"},
      {"trigger",
       R"({"kind":"recurring_until","value":{"interval_seconds":1e3,"until":"2025-03-10T18:00:00Z"}})",
       "invalid type: floating point `1000.0`, expected i64"},
      {"trigger",
       R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"onUnmetActions", R"([["reschedule",{"lead_time_seconds":60,"max_reschedule_count":-1}]])",
       "invalid value: integer `-1`, expected u32"},
      {"onUnmetActions",
       R"([["reschedule",{"lead_time_seconds":60,"max_reschedule_count":4294967296}]])",
       "invalid value: integer `4294967296`, expected u32"},
      // Plain enums.
      {"priority", R"("Top")", "unknown variant `Top`, expected one of `top`, `normal`, `low`"},
      {"priority", "{}", "invalid value: map, expected map with a single key"},
      {"priority", R"({"top":null,"low":null})",
       "invalid value: map, expected map with a single key"},
      {"priority", R"({"top":0})", "invalid type: integer `0`, expected unit"},
      {"priority", "1", "invalid type: integer `1`, expected string or map"},
      {"onUnmetActions", R"([["notify_user",{"urgency":{"now":1}}]])",
       "invalid type: integer `1`, expected unit"},
      {"onUnmetActions", R"([["notify_user",{"urgency":"asap"}]])",
       "unknown variant `asap`, expected one of `now`, `today`, `whenever`"},
      {"onUnmetActions", R"([["notify_user",{"urgency":["now"]}]])",
       "invalid type: sequence, expected string or map"},
      // The list of actions itself.
      {"onUnmetActions", "null", "invalid type: null, expected a sequence"},
      // Nested failures come back as they are, without a path.
      {"watchScope",
       R"({"kind":"any","value":[["all",[{"kind":"thread_line","value":"t"},["sender_domain",3]]]]})",
       "invalid type: integer `3`, expected a string"},
      {"onUnmetActions", R"([["escalate",["escalate",{"kind":"notify_user","value":{}}]]])",
       "missing field `urgency`"},
  };
  for (const Row& row : rows) {
    auto r = read(row.field, row.json);
    // The error may be read only from a failed result, so an accepted row ends the test here. A
    // wrong text below is merely recorded, and the remaining rows still run.
    ASSERT_FALSE(r) << row.json;
    // The text is compared whole, so the argument name and the command name in the prefix are part
    // of what is checked.
    EXPECT_EQ(r.error(),
              "invalid args `input` for command `cmd_save_user_assignment`: " + row.failure)
        << row.json;
  }
}

// Four small readers each put a JSON text into one field and return that part of the parsed input.
// If the reader refuses the text, they record the failure with its error and return a default
// value, so no failed result is dereferenced.
TEST(AssignmentArgs, AcceptedShapes) {
  auto scope_of = [](std::string_view json) {
    auto r = read("watchScope", json);
    // The error is read only on the failing branch, since a successful result holds none.
    EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
    return r ? r->input.watch_scope : WatchScope{};
  };
  auto condition_of = [](std::string_view json) {
    auto r = read("successCondition", json);
    EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
    return r ? r->input.success_condition : SuccessCondition{};
  };
  // The text replaces the whole list, so it has to be a JSON array even for a single action.
  auto actions_of = [](std::string_view json) {
    auto r = read("onUnmetActions", json);
    EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
    return r ? r->input.on_unmet_actions : std::vector<UnmetAction>{};
  };
  auto trigger_of = [](std::string_view json) {
    auto r = read("trigger", json);
    EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
    return r ? r->input.trigger : AssignmentTrigger{};
  };

  const SuccessCondition manual{SuccessCondition::ManualMark{}};
  // These are four spellings of a variant without payload. The object form may drop the value or
  // give null, and the kind may itself be a map with the name as its single key. The array form
  // needs its null: the failure rows refuse the same name alone in an array with "invalid length
  // 1".
  for (const char* json : {R"({"kind":"manual_mark"})", R"({"kind":"manual_mark","value":null})",
                           R"(["manual_mark",null])", R"({"kind":{"manual_mark":null}})"}) {
    EXPECT_EQ(condition_of(json), manual) << json;
  }

  const WatchScope sender{WatchScope::FromSender{"li@example.com"}};
  // The value stands before the kind and an unknown key lies between them, so neither key order
  // nor extra keys matter in the object form.
  EXPECT_EQ(scope_of(R"({"value":"li@example.com","note":"x","kind":"from_sender"})"), sender);
  EXPECT_EQ(scope_of(R"(["from_sender","li@example.com"])"), sender);
  EXPECT_EQ(scope_of(R"({"kind":"from_sender","value":""})"), WatchScope{WatchScope::FromSender{}});
  // Written as a map, the kind still holds only the name, with null as its content. The payload
  // stays in the value next to it.
  EXPECT_EQ(scope_of(R"({"kind":{"keyword_match":null},"value":["报价","quote"]})"),
            (WatchScope{WatchScope::KeywordMatch{{"报价", "quote"}}}));
  // Both forms mixed in one list, read to full depth; empty lists pass.
  EXPECT_EQ(
      scope_of(
          R"({"kind":"any","value":[["all",[]],{"kind":"all","value":[["thread_line","t1"]]}]})"),
      (WatchScope{WatchScope::Any{{
          WatchScope{WatchScope::All{}},
          WatchScope{WatchScope::All{{WatchScope{WatchScope::ThreadLine{"t1"}}}}},
      }}}));
  // A kind repeated in the request text: the parser keeps the later one.
  EXPECT_EQ(scope_of(R"({"kind":"from_sender","value":"t9","kind":"thread_line"})"),
            WatchScope{WatchScope::ThreadLine{"t9"}});

  // The innermost action of the nested case below. A null message reads as no message.
  const UnmetAction notify{UnmetAction::NotifyUser{AskUrgency::Today, std::nullopt}};
  // The outer escalation is written as an object and its payload as an array that escalates again,
  // so the forms may change from level to level. The result is an escalation of an escalation of
  // the notification.
  EXPECT_EQ(actions_of(R"([{"kind":"escalate","value":["escalate",)"
                       R"({"kind":"notify_user","value":{"urgency":"today","message":null}}]}])"),
            (std::vector<UnmetAction>{
                UnmetAction{UnmetAction::Escalate{UnmetAction{UnmetAction::Escalate{notify}}}}}));
  // The urgency is a plain enum, and its map form with null gives the same value as the bare name
  // would.
  EXPECT_EQ(
      actions_of(R"([["notify_user",{"urgency":{"now":null},"message":"催一下"}]])"),
      (std::vector<UnmetAction>{UnmetAction{UnmetAction::NotifyUser{AskUrgency::Now, "催一下"}}}));
  // Members left out read as absent when they are optional. A lead time of -60 passes because the
  // field is signed and the reader checks no sign, whereas the failure rows refuse -1 for the
  // unsigned reschedule count.
  EXPECT_EQ(actions_of(R"([["draft_follow_up",{"to":[],"cc":[]}],)"
                       R"(["reschedule",{"lead_time_seconds":-60}]])"),
            (std::vector<UnmetAction>{
                UnmetAction{UnmetAction::DraftFollowUp{{}, {}, std::nullopt}},
                UnmetAction{UnmetAction::Reschedule{-60, std::nullopt}},
            }));

  // The offset is applied and the fraction kept.
  const UtcTime nine{t("2025-03-01T09:00:00Z").seconds, 125'000'000};
  // 17:00 at +08:00 is 09:00 UTC, and .125 seconds are 125,000,000 nanoseconds.
  EXPECT_EQ(trigger_of(R"({"kind":"at","value":"2025-03-01T17:00:00.125+08:00"})"),
            (AssignmentTrigger{AssignmentTrigger::At{nine}}));
  // The payload of this trigger is a tagged value of its own, so the array form appears twice: the
  // outer pair names the trigger, the inner one the event and the id it waits for.
  EXPECT_EQ(trigger_of(R"(["on_event",["focus_project_due_at","focus_1"]])"),
            AssignmentTrigger{AssignmentTrigger::OnEvent{
                EventTrigger{EventTrigger::FocusProjectDueAt{"focus_1"}}}});

  // A plain enum accepts the single-key map as well; the failure rows show the same map refused
  // once its content is 0 instead of null.
  auto top = read("priority", R"({"top":null})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->input.priority, AssignmentPriority::Top);
}

TEST(AssignmentArgs, ArgumentsAroundInput) {
  // The prefix names the argument even when the key is missing, so the command name appears twice
  // in those texts.
  const std::string save = "invalid args `input` for command `cmd_save_user_assignment`: ";
  EXPECT_EQ(read_save_user_assignment_args(value_of(R"({"inputs":{}})")).error(),
            save + "command cmd_save_user_assignment missing required key input");
  // An argument value that is not an object is not refused for its type. It counts as an object
  // without the key and gives the same text as the misspelt key above.
  EXPECT_EQ(read_save_user_assignment_args(value_of("[1]")).error(),
            save + "command cmd_save_user_assignment missing required key input");
  // A null counts as present, so it fails on its type and not as a missing key.
  EXPECT_EQ(read_save_user_assignment_args(value_of(R"({"input":null})")).error(),
            save + "invalid type: null, expected struct UserAssignmentInputDto");
  EXPECT_EQ(read("title", "").error(), save + "missing field `title`");

  // Candidate creation reads `input` first, then `sourceUtterance`.
  auto candidate_args = [](std::string_view input, std::string_view rest) {
    // Starts from the valid save arguments, because both commands take the same input object.
    std::string args = save_args();
    args.pop_back();  // the closing brace of the argument object
    // Rebuilds the text from its first brace and leaves the object open again. For an input of {}
    // and a rest of ,"sourceUtterance":5 the result is {"input":{},"sourceUtterance":5}. The rest
    // must bring its own leading comma.
    if (!input.empty()) args = R"({"input":)" + std::string(input);
    return value_of(args + std::string(rest) + "}");
  };
  // The prefix names the argument that failed, so a failure of the utterance does not mention the
  // input.
  const std::string create =
      "invalid args `sourceUtterance` for command `cmd_create_assignment_candidate`: ";
  // The input is valid here, so the reader gets past it and fails on the missing second key.
  EXPECT_EQ(
      read_create_assignment_candidate_args(candidate_args("", "")).error(),
      create + "command cmd_create_assignment_candidate missing required key sourceUtterance");
  EXPECT_EQ(
      read_create_assignment_candidate_args(candidate_args("", R"(,"sourceUtterance":5)")).error(),
      create + "invalid type: integer `5`, expected a string");
  // Both arguments are wrong in this call, and only the failure of the input is reported. This is
  // what fixes the reading order.
  EXPECT_EQ(
      read_create_assignment_candidate_args(candidate_args("{}", R"(,"sourceUtterance":5)"))
          .error(),
      "invalid args `input` for command `cmd_create_assignment_candidate`: missing field `title`");
  auto ok = read_create_assignment_candidate_args(
      candidate_args("", R"(,"sourceUtterance":"帮我盯着报价回复")"));
  ASSERT_TRUE(ok) << ok.error();
  // The utterance comes back unchanged beside the parsed input.
  EXPECT_EQ(ok->source_utterance, "帮我盯着报价回复");
  EXPECT_EQ(ok->input.title, "跟进报价");
}

}  // namespace
}  // namespace tandrel

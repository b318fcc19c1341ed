// The arguments of chat tool calls: the check that runs before any call (a table of calls with
// the exact texts), the single-argument readers, the memory names, the focus-project input made
// of arguments, proposed actions and the confirmation prompts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/tool_args.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/wire/core_views.h"
#include "core/json/json.h"
#include "core/records/focus_project.h"

namespace tandrel {
namespace {

using testing_support::json;

// Turns the outcome into one text, so a table row can hold either "ok" or the exact refusal.
std::string check(ToolName tool, std::string_view args) {
  auto r = check_tool_args(tool, json(args));
  return r ? "ok" : r.error().to_string();
}

// This check looks at the arguments alone, without a store, so an id that names nothing still
// passes here.
TEST(ChatToolArgsCheck, TableOfCalls) {
  using T = ToolName;
  const struct {
    ToolName tool;
    const char* args;
    const char* want;
  } cases[] = {
      {T::ListThreadLines, "null", "ok"},
      {T::SummarizeRecentInbox, R"({"limit":"x"})", "ok"},
      {T::GetThreadDetail, R"({"id":"  thread_1 "})", "ok"},
      {T::GetThreadDetail, R"({"id":" \u3000 "})", "validation: 缺少参数 id"},
      {T::GetThreadDetail, R"({"id":7})", "validation: 缺少参数 id"},
      {T::GetThreadDetail, R"({})", "validation: 缺少参数 id"},
      {T::GetThreadDetail, R"(["id"])", "validation: 缺少参数 id"},
      {T::EditFocusProject, R"({"title":"t"})", "validation: 缺少参数 id"},
      {T::DismissAgentAsk, R"({"id":"ask_1"})", "ok"},
      {T::SearchEmails, R"({"query":""})", "validation: 缺少参数 query"},
      {T::RetrieveMemory, R"({"query":"王总"})", "ok"},
      {T::CreateFocusProject, R"({"id":"focus_1"})", "validation: 缺少参数 title"},
      {T::ProposeRule, R"({"utterance":"屏蔽广告"})", "ok"},
      {T::ProposeMemoryItem, R"({"summary":"s"})", "validation: 缺少参数 title"},
      {T::ProposeMemoryItem, R"({"title":"t"})", "validation: 缺少参数 summary"},
      {T::DraftReply, R"({"event_id":"e1"})", "ok"},
      {T::TriggerExtractDecision, R"({"eventId":" ","id":5})", "validation: 缺少参数 eventId"},
      {T::CreateAssignment, R"({"input":null})", "ok"},
      {T::CreateAssignment, R"({"utterance":"盯住报价"})", "ok"},
      {T::CreateAssignment, R"({"title":"t"})", "validation: 缺少参数 instruction"},
      {T::CreateAssignment, R"({"id":"assignment_1"})", "validation: 缺少参数 title"},
      {T::DraftFreshEmail, R"({"mailbox_id":"m","subject":"s","to":["a@x.io"]})",
       "validation: 缺少参数 bodyText"},
      {T::DraftFreshEmail, R"({"mailboxId":"m","subject":"s","body":"b","to":["a@x.io"]})", "ok"},
      {T::DraftFreshEmail, R"({"mailboxId":"m","subject":"s","body":"b","to":"a@x.io"})",
       "validation: 缺少参数 to"},
      {T::DraftFreshEmail, R"({"mailboxId":"m","subject":"s","body":"b","to":[]})", "ok"},
      {T::DraftFreshEmail, R"({"subject":"s","body":"b","to":[]})",
       "validation: 缺少参数 mailboxId"},
      {T::UpdateUserPreference, R"({"field":"poll_seconds","value":null})", "ok"},
      {T::UpdateUserPreference, R"({"field":"poll_seconds"})", "validation: 缺少参数 value"},
      {T::RequestBodyAccess, R"({"scope":"Sender","target":"a","reason":"r"})",
       "validation: 参数 scope 只能是 event 或 sender"},
      {T::RequestBodyAccess, R"({"scope":" sender ","target":"a","reason":"r"})", "ok"},
      {T::RequestBodyAccess, R"({"scope":"event","target":"e1"})", "validation: 缺少参数 reason"},
      {T::ProposeActions, R"({})",
       "validation: 建议动作里没有任何可执行项（每项需 label + 已注册的 tool）"},
      {T::ProposeActions, R"({"actions":[]})",
       "validation: 建议动作里没有任何可执行项（每项需 label + 已注册的 tool）"},
      {T::ProposeActions, R"({"actions":{"label":"Go","tool":"draft_reply"}})",
       "validation: 建议动作里没有任何可执行项（每项需 label + 已注册的 tool）"},
      {T::ProposeActions, R"({"actions":[{"label":"审计","tool":"get_audit_trail"}]})",
       "validation: 建议动作里没有任何可执行项（每项需 label + 已注册的 tool）"},
      {T::ProposeActions,
       R"({"actions":[{"label":" ","tool":"draft_reply"},{"label":"Go","tool":"trigger_synthesize_threads"}]})",
       "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.tool, c.args), c.want) << enum_name(c.tool) << " " << c.args;
  }
}

// Two ways of reading lists stand side by side here: the recipients in to are strict and fail as a
// whole, while other lists drop what they cannot use.
TEST(ChatToolArgsReaders, TextsLimitsNumbersAndLists) {
  const JsonValue args = json(
      R"({"id":" a ","n":3,"limit":10,"confidence":0.25,"to":[" x@y.io ","z@y.io"],
          "cc":[" c@y.io ",7," ",null,"d@y.io"]})");
  EXPECT_EQ(*required_str_arg(args, "id"), "a");
  // A number is not turned into text; it counts as a missing argument.
  EXPECT_EQ(required_str_arg(args, "n").error().to_string(), "validation: 缺少参数 n");
  EXPECT_EQ(required_summary_arg(args).error().to_string(), "validation: 缺少参数 summary");
  // Arguments that are not an object hold no members, so the reader returns nothing instead of
  // failing.
  EXPECT_EQ(optional_str_arg(json(R"("id")"), "id"), std::nullopt);
  // The names are tried in the order given: "a" is absent, "b" is blank, so the trimmed "2" of "c"
  // is taken.
  EXPECT_EQ(first_str_arg(json(R"({"b":"  ","c":" 2 "})"), {"a", "b", "c"}), "2");

  // Only a non-negative JSON integer is a limit. 10.0, -1 and the text "5" count as no limit
  // given, not as errors.
  EXPECT_EQ(limit_arg(args), 10u);
  for (const char* text : {R"({"limit":10.0})", R"({"limit":-1})", R"({"limit":"5"})", "{}"}) {
    EXPECT_EQ(limit_arg(json(text)), std::nullopt) << text;
  }
  EXPECT_EQ(confidence_arg(args), 0.25);
  // An integer is accepted as well, and 3 lies above 1, so no range is applied at this point. A
  // number written as text is ignored.
  EXPECT_EQ(confidence_arg(json(R"({"confidence":3})")), 3.0);
  EXPECT_EQ(confidence_arg(json(R"({"confidence":"0.5"})")), std::nullopt);

  EXPECT_EQ(*recipients_to_arg(args), (std::vector<std::string>{"x@y.io", "z@y.io"}));
  EXPECT_EQ(*recipients_to_arg(json(R"({"to":[]})")), std::vector<std::string>{});
  // One blank address refuses the whole list, so a mail is not drafted to fewer people than the
  // call named. A bare text, in the next check, is reported as a missing argument instead.
  EXPECT_EQ(recipients_to_arg(json(R"({"to":["a@x.io","  "]})")).error().to_string(),
            "validation: to 必须是字符串数组");
  EXPECT_EQ(recipients_to_arg(json(R"({"to":"a@x.io"})")).error().to_string(),
            "validation: 缺少参数 to");
  // The lenient reader drops the number, the blank and the null and trims the rest. A member that
  // is not a list gives an empty list.
  EXPECT_EQ(string_list_arg(args, "cc"), (std::vector<std::string>{"c@y.io", "d@y.io"}));
  EXPECT_EQ(string_list_arg(args, "id"), std::vector<std::string>{});
}

TEST(ChatToolArgsReaders, MemoryKindAndActionNames) {
  // Names are trimmed and compared without regard to case, and RuleHint is found with or without
  // its underscore.
  EXPECT_EQ(*parse_memory_kind_arg(" Rule_Hint "), MemoryKind::RuleHint);
  EXPECT_EQ(*parse_memory_kind_arg("RULEHINT"), MemoryKind::RuleHint);
  EXPECT_EQ(*parse_memory_kind_arg("focus_link_correction"), MemoryKind::FocusLinkCorrection);
  EXPECT_EQ(parse_memory_kind_arg("").error().to_string(), "validation: 未知 memory kind: ");
  // The message quotes the name after trimming and lowercasing, so " Ruleset " appears as
  // "ruleset". A name that merely begins like a known one is not accepted.
  EXPECT_EQ(parse_memory_kind_arg(" Ruleset ").error().to_string(),
            "validation: 未知 memory kind: ruleset");

  // Actions follow the same reading as kinds, and the refusal quotes the lowercased name here too.
  EXPECT_EQ(*parse_memory_action_arg("CreateTask"), MemoryProposedAction::CreateTask);
  EXPECT_EQ(*parse_memory_action_arg("CREATE_RULE_HINT"), MemoryProposedAction::CreateRuleHint);
  EXPECT_EQ(*parse_memory_action_arg(" remember "), MemoryProposedAction::Remember);
  EXPECT_EQ(parse_memory_action_arg("Forget").error().to_string(),
            "validation: 未知 memory action: forget");
}

TEST(ChatToolArgsFocusInput, NewProjectsWaitingOnAndFailures) {
  // The null pointer means there is no stored project to take values from. Missing fields then get
  // fixed defaults, priority Normal and status Active, and the id stays empty.
  auto fresh = focus_project_input_from_args(
      json(R"({"title":" 报价 ","waitingOn":"External: ACME Corp ","keywords":[" q1 ",3]})"),
      nullptr);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_EQ(fresh->id, std::nullopt);
  EXPECT_EQ(fresh->title, "报价");
  // The prefix is matched without regard to case, while the name after it is trimmed and keeps its
  // capitals: "External: ACME Corp " gives external "ACME Corp".
  EXPECT_EQ(fresh->waiting_on, WaitingOn::external("ACME Corp"));
  EXPECT_EQ(fresh->priority, FocusPriority::Normal);
  EXPECT_EQ(fresh->status, FocusStatus::Active);
  EXPECT_EQ(fresh->keywords, std::vector<std::string>{"q1"});

  // The fixed words and the prefix are matched in any case. A text with no known prefix is taken
  // whole as a person's name, and "person:" with nothing behind it gives a person with an empty
  // name.
  const struct {
    const char* waiting;
    WaitingOn want;
  } waits[] = {
      {"Me", WaitingOn::self()},
      {"self_", WaitingOn::self()},
      {"NOTHING", WaitingOn::nothing()},
      {"person:", WaitingOn::person("")},
      {"Person: Li", WaitingOn::person("Li")},
      {"Wang Wei", WaitingOn::person("Wang Wei")},
  };
  for (const auto& w : waits) {
    // Built member by member with the snake_case key, while the call above used waitingOn, so both
    // spellings are covered.
    JsonValue args = JsonValue::object();
    args.set("title", "t");
    args.set("waiting_on", w.waiting);
    auto input = focus_project_input_from_args(args, nullptr);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->waiting_on, w.want) << w.waiting;
  }

  // The failures come in the order title, priority, status.
  const struct {
    const char* args;
    const char* want;
  } failures[] = {
      {R"({"priority":"High","status":"x"})", "validation: 缺少焦点标题"},
      {R"({"title":"t","priority":"High","status":"x"})", "validation: 未知 focus priority: high"},
      {R"({"title":"t","priority":"TOP","status":"Done"})", "validation: 未知 focus status: done"},
  };
  // The first row has three faults and reports only the title. "TOP" is accepted in the last row,
  // which therefore gets as far as the status; the messages quote the lowercased word.
  for (const auto& f : failures) {
    auto input = focus_project_input_from_args(json(f.args), nullptr);
    ASSERT_FALSE(input) << f.args;
    EXPECT_EQ(input.error().to_string(), f.want);
  }
}

TEST(ChatToolArgsFocusInput, EditKeepsTheProjectButNotItsKeywords) {
  // The priority and the status set below differ from the defaults Normal and Active, so the
  // checks can tell a kept value from a defaulted one.
  FocusProject existing = FocusProject::create("旧标题", WaitingOn::person("Li"), "签约",
                                               parse_rfc3339("2030-01-02T03:04:05Z").value(),
                                               FocusPriority::Top, {"alpha", "beta"}, "mb_1");
  existing.status = FocusStatus::Paused;
  // Only the id and a new title are passed, so the other values of the input must come from the
  // existing project.
  auto input = focus_project_input_from_args(
      json(R"({"id":")" + existing.id + R"(","title":"新标题"})"), &existing);
  ASSERT_TRUE(input) << input.error().to_string();
  EXPECT_EQ(input->id, existing.id);
  EXPECT_EQ(input->title, "新标题");
  EXPECT_EQ(input->waiting_on, WaitingOn::person("Li"));
  EXPECT_EQ(input->desired_outcome, "签约");
  EXPECT_EQ(input->due_at, existing.due_at);
  EXPECT_EQ(input->priority, FocusPriority::Top);
  EXPECT_EQ(input->status, FocusStatus::Paused);
  // The exception to that rule: without a keywords argument the input has an empty list, and
  // "alpha" and "beta" are not carried over. A caller that wants to keep them has to pass them
  // again.
  EXPECT_EQ(input->keywords, std::vector<std::string>{});
  EXPECT_EQ(input->mailbox_scope, "mb_1");

  // Without a title of its own the existing one stays; a due time cannot be set.
  auto untitled =
      focus_project_input_from_args(json(R"({"dueAt":"2031-01-01T00:00:00Z"})"), &existing);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "旧标题");
  EXPECT_EQ(untitled->due_at, existing.due_at);
}

TEST(ChatToolArgsSuggestedAction, AcceptsOnlyLabelledSuggestableTools) {
  // The label is trimmed, and a missing args member becomes an empty object, so the stored call
  // has arguments either way.
  auto go = parse_suggested_action(json(R"({"label":" Go ","tool":"trigger_synthesize_threads"})"));
  ASSERT_TRUE(go);
  EXPECT_EQ(go->label, "Go");
  EXPECT_EQ(go->suggested_tool_call.tool, ToolName::TriggerSynthesizeThreads);
  EXPECT_EQ(go->suggested_tool_call.args.dump(), "{}");

  // Arguments of another type are passed through as they stand; their shape is not judged when the
  // suggestion is parsed.
  auto string_args =
      parse_suggested_action(json(R"({"label":"Go","tool":"draft_reply","args":"e1"})"));
  ASSERT_TRUE(string_args);
  EXPECT_EQ(string_args->suggested_tool_call.args.dump(), R"("e1")");

  // The quick replies' read-only lists may be clicked.
  auto quick = parse_suggested_action(json(R"({"label":"主线","tool":"list_thread_lines"})"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->suggested_tool_call.tool, ToolName::ListThreadLines);

  // The refused elements are a blank label, a tool name in the wrong case, two registered tools
  // that may not be suggested, a missing tool, a number as the tool, and an element that is not an
  // object. Proposing actions from within a proposed action is among them.
  for (const char* element : {
           R"({"label":"  ","tool":"draft_reply"})",
           R"({"label":"Go","tool":"Draft_Reply"})",
           R"({"label":"Go","tool":"get_audit_trail"})",
           R"({"label":"Go","tool":"propose_actions"})",
           R"({"label":"Go"})",
           R"({"label":"Go","tool":18})",
           R"("draft_reply")",
       }) {
    EXPECT_FALSE(parse_suggested_action(json(element))) << element;
  }
}

TEST(ChatToolArgsPrompts, ConfirmationSentences) {
  using T = ToolName;
  // The records as the user knows them; "ghost" names nothing.
  const ConfirmationNamer names = [](ToolName tool,
                                     std::string_view id) -> std::optional<std::string> {
    // The special ids cover the ways a name can be unusable: no record at all, a name of blanks,
    // and one made only of question marks. In each of these cases the prompt falls back to the id.
    if (id == "ghost") return std::nullopt;
    if (id == "blank") return std::string("  ");
    if (id == "question") return std::string("启用规则「来自 a@b 的账单请忽略」？");
    if (id == "marks") return std::string("？?");
    // The tool and the id are echoed, so the expected sentences prove that the prompt asked for
    // the right record on behalf of the right tool.
    return fmt::format("{}:{}", enum_name(tool), id);
  };
  // Languages show what is offered and what is not: "en" becomes "English", while "en-US" is no
  // entry of the list and is shown as typed. True and false read as switching on and off, the
  // durations get their unit, and null reads as clearing. A field without a known label keeps its
  // raw name and its value as JSON. An id of blanks leaves the name empty, and a tool without a
  // sentence of its own gets the general question.
  const struct {
    ToolName tool;
    const char* args;
    std::string want;
  } cases[] = {
      // A preference by its name on the settings screen, with the value it would get.
      {T::UpdateUserPreference, R"({"field":" language_preference ","value":" en-US "})",
       "确认把「偏好语言」改为「en-US」？"},
      // An offered language by its name, as the settings screen lists it.
      {T::UpdateUserPreference, R"({"field":"languagePreference","value":"en"})",
       "确认把「偏好语言」改为「English」？"},
      {T::UpdateUserPreference, R"({"field":"language_preference","value":" zh-TW "})",
       "确认把「偏好语言」改为「中文（繁体）」？"},
      {T::UpdateUserPreference, R"({"field":"bubbleForNudges","value":false})",
       "确认关闭「Nudge 气泡」？"},
      {T::UpdateUserPreference, R"({"field":"bubble_for_nudges","value":true})",
       "确认开启「Nudge 气泡」？"},
      {T::UpdateUserPreference, R"({"field":"bubble_ttl_seconds_now","value":120})",
       "确认把「Now 气泡停留」改为 120 秒？"},
      {T::UpdateUserPreference, R"({"field":"auto_archive_answered_after_days","value":7})",
       "确认把「已回应历史保留」改为 7 天？"},
      {T::UpdateUserPreference, R"({"field":"self_introduction","value":null})",
       "确认清空「自我介绍」？"},
      {T::UpdateUserPreference, R"({"field":"poll_seconds","value":[1]})",
       "确认把「poll_seconds」改为 [1]？"},
      // A record by its name; by its id when it has none.
      {T::CancelAssignment, R"({"id":"assignment_1"})",
       "确认取消嘱托「cancel_assignment:assignment_1」？"},
      {T::CancelAssignment, R"({"id":"ghost"})", "确认取消嘱托 ghost？"},
      {T::CancelAssignment, R"({"id":"blank"})", "确认取消嘱托 blank？"},
      {T::CancelAssignment, R"({"id":"   "})", "确认取消嘱托 ？"},
      {T::DismissDecisionItem, R"({"id":"d1"})", "确认忽略决断「dismiss_decision_item:d1」？"},
      {T::ArchiveFocusProject, R"({"id":"f1"})", "确认归档焦点「archive_focus_project:f1」？"},
      {T::DeleteMemoryItem, R"({"id":"m1"})", "确认删除记忆「delete_memory_item:m1」？"},
      {T::DismissAgentAsk, R"({"id":"a1"})", "确认关闭询问「dismiss_agent_ask:a1」？"},
      // A question keeps one question mark, the prompt's.
      {T::DismissAgentAsk, R"({"id":"question"})",
       "确认关闭询问「启用规则「来自 a@b 的账单请忽略」」？"},
      {T::DismissAgentAsk, R"({"id":"marks"})", "确认关闭询问 marks？"},
      {T::EditAssignment, R"({"id":"a2","title":"x"})", "确认修改嘱托「edit_assignment:a2」？"},
      {T::EditFocusProject, R"({"id":"ghost"})", "确认修改焦点 ghost？"},
      {T::CreateFocusProject, R"({"title":" 季度报价 ","id":"x"})", "确认新建焦点「季度报价」？"},
      // A tool that writes without asking names what it acts on too (a clicked button asks).
      {T::DraftReply, R"({"id":"e1"})", "确认起草回复《draft_reply:e1》？"},
      {T::TriggerExtractDecision, R"({"eventId":"ghost"})", "确认提取决断 ghost？"},
      {T::TriggerSynthesizeThreads, "{}", "确认刷新主线？"},
      {T::ProposeRule, R"({"utterance":" 财务的邮件都标重要 "})",
       "确认拟规则「财务的邮件都标重要」？"},
      {T::DraftFreshEmail, R"({"subject":"资料","to":["a@x.com","b@y.com"]})",
       "确认起草新邮件「资料」，发给 a@x.com、b@y.com？"},
      {T::GetAuditTrail, "{}", "确认执行这次操作？"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(confirmation_prompt(c.tool, json(c.args), names), c.want) << c.args;
  }
  // Without a way to look records up, a record is named by its id.
  EXPECT_EQ(confirmation_prompt(T::DismissAgentAsk, json(R"({"id":"a1"})")), "确认关闭询问 a1？");
  // A long name is cut: the card stays one readable line.
  const ConfirmationNamer long_name = [](ToolName, std::string_view) {
    // A name of 100 characters, well over the limit of 60. The expected prompt keeps the first 60
    // and adds "..." inside the quotation marks.
    return std::optional<std::string>(std::string(100, 'x'));
  };
  EXPECT_EQ(confirmation_prompt(T::CancelAssignment, json(R"({"id":"a"})"), long_name),
            "确认取消嘱托「" + std::string(60, 'x') + "...」？");
  // A button reads as its confirmation does, without "确认" and "？".
  EXPECT_EQ(suggested_action_label(T::DismissDecisionItem, json(R"({"id":"d1"})"), names),
            "忽略决断「dismiss_decision_item:d1」");
  // The title is found inside the input object as well, and trimmed.
  EXPECT_EQ(suggested_action_label(T::CreateAssignment, json(R"({"input":{"title":" 周报 "}})")),
            "新建嘱托候选「周报」");
  // A read-only list has a label of its own, the same text as the quick reply after an empty
  // search. A tool without one gets the general wording in the next check.
  EXPECT_EQ(suggested_action_label(T::ListThreadLines, json("{}")), "查看活跃主线");
  EXPECT_EQ(suggested_action_label(T::ProposeActions, json("{}")), "执行推荐操作");
  // The query goes into the call exactly as given, blanks included; trimming is left to the reader
  // of the argument.
  EXPECT_EQ(search_emails_call(" 报价 ").args.dump(), R"({"query":" 报价 "})");
  EXPECT_EQ(retrieve_memory_call("王总").tool, ToolName::RetrieveMemory);
}

// Calls the lower-level readers directly with JSON values and pointers, covering input that is not
// a list or not there at all.
TEST(ChatToolArgsReaders, ArrayElementsAndFallbacks) {
  using Texts = std::vector<std::string>;
  const JsonValue array(
      JsonValue::Array{JsonValue("  a "), JsonValue(uint64_t{3}), JsonValue(""), JsonValue("b")});
  // The number and the empty text are dropped and the rest is trimmed, in the original order.
  EXPECT_EQ(collect_json_strings(&array), (Texts{"a", "b"}));
  const JsonValue number(uint64_t{3});
  EXPECT_EQ(collect_json_strings(&number), Texts{});
  // A null pointer stands for an absent member and gives an empty list, so callers can pass on the
  // result of a lookup without testing it.
  EXPECT_EQ(collect_json_strings(nullptr), Texts{});

  // The strict counterpart: elements are trimmed here too, but a blank or a number refuses the
  // whole list. An empty list is accepted; asking for at least one recipient is not this reader's
  // task.
  EXPECT_EQ(*collect_string_array_arg({JsonValue(" x@y ")}, "to"), Texts{"x@y"});
  EXPECT_EQ(*collect_string_array_arg({}, "to"), Texts{});
  // The name passed as the second argument appears in the message, so the same reader can serve
  // both to and cc.
  const auto refused = collect_string_array_arg({JsonValue("x@y"), JsonValue(" ")}, "to");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: to 必须是字符串数组");
  EXPECT_FALSE(collect_string_array_arg({JsonValue(uint64_t{1})}, "cc"));

  // One usable text, one number and one text of blanks, to try each fallback against a different
  // kind of value.
  auto args = from_json_text<JsonValue>(R"({"body":"  hi  ","body_text":3,"body_html":"  "})");
  ASSERT_TRUE(args);
  EXPECT_EQ(or_body_arg(std::string(""), *args), "");  // a present value wins, even empty
  // With no value from the caller the fallback reads body and trims it.
  EXPECT_EQ(or_body_arg(std::nullopt, *args), "hi");
  // The number under body_text, the blank body_html and the absent action below all give no value,
  // not an error and not an empty text.
  EXPECT_EQ(or_body_text_arg(std::nullopt, *args), std::nullopt);
  EXPECT_EQ(or_body_html_arg(std::nullopt, *args), std::nullopt);
  EXPECT_EQ(or_proposed_action_arg(std::nullopt, *args), std::nullopt);
  // Arguments that are a list instead of an object are treated as having no such member.
  EXPECT_EQ(or_source_utterance_arg(std::nullopt, JsonValue::array()), std::nullopt);
}

}  // namespace
}  // namespace tandrel

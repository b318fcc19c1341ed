// Chat records: constructors and changes, the written form of sessions, turns and every variant
// of their tagged values, reading them back on the text, buffered and parsed-value paths in both
// member orders, and the errors of the strict readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/records/chat.h"

namespace tandrel {
namespace {

// The parse result is dereferenced without a check, so pass literals that are valid RFC 3339
// times.
UtcTime chat_records_at(std::string_view text) { return *parse_rfc3339(text); }

// Gives "ok" or the full error text, so a table row can hold either as one string. This is the
// direct text path, where errors end in a line and column.
template <class T>
std::string chat_records_read_error(std::string_view text) {
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

// Reads the text into a held tree first and decodes the record from that tree. A record goes this
// way when its payload comes before its kind. The tree keeps no positions, so errors from the
// second step name no line or column.
template <class T>
JsonResult<T> chat_records_read_buffered(std::string_view text) {
  TextReader r(text);
  auto held = BufferedValue::read(r);
  if (!held) return unexpected(std::move(held).error());
  return Codec<T>::from_content(*held);
}

// The buffered twin of chat_records_read_error: the same "ok" convention, but its expected texts
// carry no position.
template <class T>
std::string buffered_error(std::string_view text) {
  auto v = chat_records_read_buffered<T>(text);
  return v ? "ok" : v.error().to_string();
}

struct ChatRecordsCase {
  std::string text;
  std::string expected;  // "ok" or the exact error text
};

// A clock that moves one second forward at every reading, to tell readings apart.
class TickingClock final : public Clock {
 public:
  explicit TickingClock(UtcTime start) : next_(start) {}
  // Returns the time held and then advances it, so the first reading is the start time itself.
  // From 08:00:00, three readings give 08:00:00, 08:00:01 and 08:00:02.
  UtcTime now() const override {
    UtcTime t = next_;
    ++next_.seconds;
    return t;
  }

 private:
  // Mutable because now() is const in the Clock interface, yet has to advance the time.
  mutable UtcTime next_;
};

// Accepts the prefix, an underscore and a lower-case version 4 UUID. For "chat" the length must be
// 4 + 1 + 36 = 41.
bool is_chat_id(const std::string& id, std::string_view prefix) {
  // The length is tested first. The `||` chain stops there on a mismatch, so the index into the id
  // and the fixed positions used below stay in range.
  if (id.size() != prefix.size() + 1 + 36 || id.compare(0, prefix.size(), prefix) != 0 ||
      id[prefix.size()] != '_') {
    return false;
  }
  const std::string uuid = id.substr(prefix.size() + 1);
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails in both directions: a dash outside positions 8, 13, 18 and 23, or another character at
    // one of them.
    if (dash != (uuid[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(uuid[i]) == std::string_view::npos) {
      return false;
    }
  }
  // Position 14 is the first character after the second dash, where a UUID holds its version
  // digit. The variant digit at position 19 is checked just for being hexadecimal.
  return uuid[14] == '4';
}

TEST(ChatRecords, NewSessionAndArchive) {
  TickingClock clock(chat_records_at("2024-05-01T08:00:00Z"));
  // Makes the constructors and archive() read this clock until the test ends. It is declared after
  // the clock, so it is destroyed first and the clock is still alive when it lets go.
  ScopedClock scoped(clock);
  ChatSession s = new_chat_session(std::nullopt);
  EXPECT_TRUE(is_chat_id(s.id, "chat")) << s.id;
  EXPECT_EQ(s.status, ChatSessionStatus::Active);
  EXPECT_EQ(s.started_at, chat_records_at("2024-05-01T08:00:00Z"));
  EXPECT_EQ(s.last_activity_at, s.started_at);  // one reading
  EXPECT_EQ(s.turn_count, 0u);
  // The generated id differs from run to run, so a fixed one is set before the exact text is
  // compared.
  s.id = "chat_1";
  EXPECT_EQ(*s.to_json(),
            R"({"id":"chat_1","status":"active","started_at":"2024-05-01T08:00:00Z",)"
            R"("last_activity_at":"2024-05-01T08:00:00Z","archived_at":null,"title":null,)"
            R"("turn_count":0,"total_cost_estimate":null})");
  // This second session also takes a reading, 08:00:01, although its times are not checked.
  // Removing the line would shift the two archive times below by one second.
  EXPECT_EQ(new_chat_session("周报").title, "周报");

  s.archive();
  EXPECT_EQ(s.status, ChatSessionStatus::Archived);
  // archive() reads the clock twice: 08:00:02 goes to `archived_at` and 08:00:03 to
  // `last_activity_at`. The start time keeps the very first reading.
  EXPECT_EQ(s.archived_at, chat_records_at("2024-05-01T08:00:02Z"));
  EXPECT_EQ(s.last_activity_at, chat_records_at("2024-05-01T08:00:03Z"));
  EXPECT_EQ(s.started_at, chat_records_at("2024-05-01T08:00:00Z"));
}

TEST(ChatRecords, NewTurnAndCost) {
  ManualClock clock(chat_records_at("2024-05-01T08:00:00.120Z"));
  ScopedClock scoped(clock);
  // 4294967295 is the largest 32-bit sequence number and must be written in full. The role is a
  // tool result while the content is user text, which shows that the constructor does not tie one
  // to the other.
  ChatTurn t =
      new_chat_turn("chat_1", 4294967295u, ChatRole::ToolResult, {ChatContent::UserText{"hi"}});
  EXPECT_TRUE(is_chat_id(t.id, "turn")) << t.id;
  // The clock has not been moved between the two turns, so the ids have to differ for another
  // reason than the time.
  EXPECT_NE(t.id, new_chat_turn("chat_1", 1, ChatRole::User, {}).id);
  t.id = "turn_1";
  EXPECT_EQ(*t.to_json(),
            R"({"id":"turn_1","session_id":"chat_1","seq":4294967295,"role":"tool_result",)"
            R"("content":{"kind":"user_text","value":{"text":"hi"}},"origin_run_id":null,)"
            R"("cost":null,"created_at":"2024-05-01T08:00:00.120Z"})");

  // with_cost() is called on a moved-from turn and hands the turn back, so the result is assigned
  // to the same variable. The count is the largest unsigned 64-bit value, which would lose digits
  // if it passed through a double.
  t = std::move(t).with_cost(ChatTurnCost{"gpt-4o-mini", 18446744073709551615ull});
  const std::string with_cost = *t.to_json();
  // The cost writes its count as `totalTokens`, unlike the underscore names around it. Stored
  // turns depend on that spelling, and the reader tests further down refuse `total_tokens`.
  EXPECT_NE(with_cost.find(R"("cost":{"model":"gpt-4o-mini","totalTokens":18446744073709551615})"),
            std::string::npos)
      << with_cost;
  // The value tree is sorted by key, so a turn embedded elsewhere starts with its content.
  EXPECT_EQ(t.to_json_value().dump().rfind(R"({"content":{"kind":"user_text")", 0), 0u);
  // Passing no cost clears the one set above. This moves the turn away, so it has to be its last
  // use.
  EXPECT_EQ(std::move(t).with_cost(std::nullopt).cost, std::nullopt);
}

// The written text, the same object with "value" before "kind", and the array form all read
// back equal, from text and from a buffered tree; so does the value tree.
template <class T>
void chat_records_expect_tagged_round_trip(const T& value, const std::string& expected) {
  auto text = value.to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  auto tree = parse_json_value(*text);
  ASSERT_TRUE(tree) << *text;
  // The tree built directly from the value must equal the one parsed from its text, so the two
  // writers cannot drift apart unnoticed.
  EXPECT_EQ(value.to_json_value(), *tree);
  // The kind and payload are cut from the parsed tree, and dumping the payload sorts its members.
  // The two rebuilt forms below can therefore hold the payload's fields in another order than the
  // written text.
  const std::string kind = *tree->find("kind")->as_string();
  const std::string p = tree->find("value")->dump();
  // The second form also surrounds the pair with the unknown members `x`, `y` and `z`, which the
  // reader has to skip. Putting `value` first means the payload is read before its kind is known.
  const std::string forms[] = {
      *text,
      R"({"x":[{}],"value":)" + p + R"(,"y":null,"kind":")" + kind + R"(","z":1})",
      R"([")" + kind + R"(",)" + p + "]",
  };
  // Each form is read twice, once straight from the text and once through a buffered tree. The
  // form is added to the failure message because the trace alone names just the written text.
  for (const auto& form : forms) {
    auto back = T::from_json(form);
    ASSERT_TRUE(back) << form << ": " << back.error().to_string();
    EXPECT_EQ(*back, value) << form;
    auto buffered = chat_records_read_buffered<T>(form);
    ASSERT_TRUE(buffered) << form << ": " << buffered.error().to_string();
    EXPECT_EQ(*buffered, value) << form;
  }
  auto from_tree = from_json_value<T>(*tree);
  ASSERT_TRUE(from_tree) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, value);
}

// Inserts "b" before "a", while the expected texts put "a" first. Arguments are thus written in
// sorted key order, whatever the order of insertion.
JsonValue args_b_a() {
  JsonValue::Object o;
  o["b"] = JsonValue(1);
  o["a"] = JsonValue("x");
  return JsonValue(std::move(o));
}

TEST(ChatRecords, ToolOutcomeAndToolCallSpecRoundTrip) {
  // The success payload may be an object, a string or null. A null must stay a present value,
  // since a success without `value` is refused in the error test below.
  const std::pair<ToolOutcome, std::string> outcomes[] = {
      {{ToolOutcome::Success{args_b_a()}}, R"({"kind":"success","value":{"a":"x","b":1}})"},
      {{ToolOutcome::Success{JsonValue()}}, R"({"kind":"success","value":null})"},
      {{ToolOutcome::Success{JsonValue("text")}}, R"({"kind":"success","value":"text"})"},
      {{ToolOutcome::Error{"not_found", "没有找到"}},
       R"({"kind":"error","value":{"code":"not_found","message":"没有找到"}})"},
  };
  for (const auto& [outcome, text] : outcomes) {
    SCOPED_TRACE(text);
    chat_records_expect_tagged_round_trip(outcome, text);
  }

  const ToolCallSpec spec{ToolName::DraftReply, args_b_a()};
  EXPECT_EQ(*spec.to_json(), R"({"tool":"draft_reply","args":{"a":"x","b":1}})");
  // The second form repeats "b" inside the arguments: 2 comes first, 1 comes last, and the last
  // one wins. The third gives the tool name as a one-member map holding null. A repeated member of
  // the spec itself is an error, unlike one within its arguments.
  const std::string forms[] = {
      R"({"args":{"b":1,"a":"x"},"tool":"draft_reply"})",
      R"(["draft_reply",{"b":2,"a":"x","b":1}])",
      R"({"tool":{"draft_reply":null},"args":{"a":"x","b":1}})",
  };
  for (const auto& form : forms) {
    EXPECT_EQ(ToolCallSpec::from_json(form), spec) << form;
    EXPECT_EQ(chat_records_read_buffered<ToolCallSpec>(form), spec) << form;
  }
  // Null arguments read back as a null value. Leaving `args` out is an error instead, so the two
  // cases must not be merged.
  EXPECT_EQ(ToolCallSpec::from_json(R"({"tool":"search_emails","args":null})")->args, JsonValue());
}

TEST(ChatRecords, ChatAttachmentEveryVariantRoundTrips) {
  // The rich card has a `kind` of its own inside the payload, next to the tag outside, and the two
  // must not be confused. The second draft shows that empty strings and an empty recipient list
  // are written out and not left off.
  const std::pair<ChatAttachment, std::string> cases[] = {
      {{ChatAttachment::DeepLink{"/sentinel#assignments", "查看嘱托"}},
       R"({"kind":"deep_link","value":{"route":"/sentinel#assignments","label":"查看嘱托"}})"},
      {{ChatAttachment::RichCard{RichCardKind::DecisionItem, "decision_1", "周五前回复"}},
       R"({"kind":"rich_card","value":{"kind":"decision_item","target_id":"decision_1",)"
       R"("snippet":"周五前回复"}})"},
      {{ChatAttachment::DraftPreview{
           "out_1", "Re: 报价", "您好", {"a@example.com", "b@example.com"}}},
       R"({"kind":"draft_preview","value":{"draft_id":"out_1","subject":"Re: 报价",)"
       R"("body_text":"您好","recipients_to":["a@example.com","b@example.com"]}})"},
      {{ChatAttachment::DraftPreview{"out_2", "", "", {}}},
       R"({"kind":"draft_preview","value":{"draft_id":"out_2","subject":"","body_text":"",)"
       R"("recipients_to":[]}})"},
      {{ChatAttachment::SuggestedAction{"归档", {ToolName::ArchiveFocusProject, args_b_a()}}},
       R"({"kind":"suggested_action","value":{"label":"归档","suggested_tool_call":)"
       R"({"tool":"archive_focus_project","args":{"a":"x","b":1}}}})"},
  };
  for (const auto& [attachment, text] : cases) {
    SCOPED_TRACE(text);
    chat_records_expect_tagged_round_trip(attachment, text);
  }
}

// The order matters to two callers. The round-trip test pairs each entry with the expected text at
// the same index, and the turn test takes index 8, the accepted confirmation. Add new entries at
// the end, together with their text.
std::vector<ChatContent> every_content() {
  return {
      {ChatContent::UserText{"hi"}},
      {ChatContent::AssistantText{"好的", {}, {}}},
      {ChatContent::AssistantText{
          "找到两封",
          {"run_1", "run_2"},
          {{ChatAttachment::DeepLink{"/compose/out_1", "草稿"}},
           {ChatAttachment::RichCard{RichCardKind::EmailSummary, "event_1", "报价"}},
           {ChatAttachment::DraftPreview{"out_1", "Re", "正文", {"a@example.com"}}},
           {ChatAttachment::SuggestedAction{"刷新", {ToolName::TriggerSynthesizeThreads, {}}}}}}},
      {ChatContent::ToolCall{ToolName::SearchEmails, args_b_a(), "run_3"}},
      {ChatContent::ToolCall{ToolName::ListThreadLines, JsonValue(), "run_4"}},
      {ChatContent::ToolResult{
          ToolName::SearchEmails, "run_3", {ToolOutcome::Success{args_b_a()}}}},
      {ChatContent::ToolResult{
          ToolName::ProposeActions, "run_5", {ToolOutcome::Error{"validation", "缺少参数 id"}}}},
      {ChatContent::Confirmation{
          "删除记忆？", {ToolName::DeleteMemoryItem, args_b_a()}, std::nullopt, std::nullopt}},
      {ChatContent::Confirmation{"取消嘱托？",
                                 {ToolName::CancelAssignment, JsonValue()},
                                 ConfirmationDecision::Accepted,
                                 chat_records_at("2024-05-01T08:00:00.000001Z")}},
      {ChatContent::System{SystemMessageKind::PlanFailed, "规划失败"}},
  };
}

TEST(ChatRecords, ChatContentEveryVariantRoundTrips) {
  // Record fields are written in a fixed order, while the arguments are sorted. Undecided
  // confirmations write both `decision` and `decided_at` as null. A time of one microsecond keeps
  // its six digits, .000001, and the empty arguments of the suggested action come out as null.
  const std::string written[] = {
      R"({"kind":"user_text","value":{"text":"hi"}})",
      R"({"kind":"assistant_text","value":{"text":"好的","cites_run_ids":[],"attachments":[]}})",
      R"({"kind":"assistant_text","value":{"text":"找到两封","cites_run_ids":["run_1","run_2"],)"
      R"("attachments":[{"kind":"deep_link","value":{"route":"/compose/out_1","label":"草稿"}},)"
      R"({"kind":"rich_card","value":{"kind":"email_summary","target_id":"event_1",)"
      R"("snippet":"报价"}},{"kind":"draft_preview","value":{"draft_id":"out_1","subject":"Re",)"
      R"("body_text":"正文","recipients_to":["a@example.com"]}},{"kind":"suggested_action",)"
      R"("value":{"label":"刷新","suggested_tool_call":{"tool":"trigger_synthesize_threads",)"
      R"("args":null}}}]}})",
      R"({"kind":"tool_call","value":{"tool":"search_emails","args":{"a":"x","b":1},)"
      R"("run_id":"run_3"}})",
      R"({"kind":"tool_call","value":{"tool":"list_thread_lines","args":null,"run_id":"run_4"}})",
      R"({"kind":"tool_result","value":{"tool":"search_emails","run_id":"run_3",)"
      R"("outcome":{"kind":"success","value":{"a":"x","b":1}}}})",
      R"({"kind":"tool_result","value":{"tool":"propose_actions","run_id":"run_5",)"
      R"("outcome":{"kind":"error","value":{"code":"validation","message":"缺少参数 id"}}}})",
      R"({"kind":"confirmation","value":{"action_description":"删除记忆？",)"
      R"("pending_tool_call":{"tool":"delete_memory_item","args":{"a":"x","b":1}},)"
      R"("decision":null,"decided_at":null}})",
      R"({"kind":"confirmation","value":{"action_description":"取消嘱托？",)"
      R"("pending_tool_call":{"tool":"cancel_assignment","args":null},"decision":"accepted",)"
      R"("decided_at":"2024-05-01T08:00:00.000001Z"}})",
      R"({"kind":"system","value":{"kind":"plan_failed","text":"规划失败"}})",
  };
  const auto contents = every_content();
  // Stops the test when the two lists differ in length, because the loop indexes `written` by the
  // number of contents.
  ASSERT_EQ(contents.size(), std::size(written));
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(written[i]);
    chat_records_expect_tagged_round_trip(contents[i], written[i]);
  }
  // Inside a buffered payload, nested tagged values also take the array form with an index.
  auto nested = ChatContent::from_json(
      R"({"value":{"text":"t","cites_run_ids":[],"attachments":[[1,{"kind":"thread_line",)"
      R"("target_id":"th","snippet":"s"}],[3,{"label":"l","suggested_tool_call":["list_thread_lines",[]]}]]},)"
      R"("kind":"assistant_text"})");
  ASSERT_TRUE(nested) << nested.error().to_string();
  // Index 1 selects the rich card and index 3 the suggested action, counted from zero in the order
  // deep link, rich card, draft preview, suggested action. The tool call is an array too, and its
  // second element, an empty array, becomes the arguments as it stands.
  const ChatContent expected{ChatContent::AssistantText{
      "t",
      {},
      {{ChatAttachment::RichCard{RichCardKind::ThreadLine, "th", "s"}},
       {ChatAttachment::SuggestedAction{"l", {ToolName::ListThreadLines, JsonValue::array()}}}}}};
  EXPECT_EQ(*nested, expected);
}

TEST(ChatRecords, TurnAndSessionRoundTrip) {
  // The optional fields of this turn and of the session below are filled in, so the round trip
  // covers them. Their absence is checked separately at the end of the test.
  ChatTurn turn{"turn_1",
                "chat_1",
                7,
                ChatRole::Confirmation,
                every_content()[8],
                "run_9",
                ChatTurnCost{"gpt-4o", 1234},
                chat_records_at("2024-05-01T08:00:00Z")};
  ChatSession session{"chat_1",
                      ChatSessionStatus::Archived,
                      chat_records_at("2024-05-01T08:00:00Z"),
                      chat_records_at("2024-05-01T09:00:00.5Z"),
                      chat_records_at("2024-05-01T09:00:00.5Z"),
                      "报价",
                      3,
                      HarnessRunCost::local_heuristic()};
  auto turn_text = turn.to_json();
  auto session_text = session.to_json();
  ASSERT_TRUE(turn_text && session_text);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  // It pins the order of the leading members without repeating the whole text.
  EXPECT_EQ(
      turn_text->rfind(R"({"id":"turn_1","session_id":"chat_1","seq":7,"role":"confirmation",)"
                       R"("content":{"kind":"confirmation",)",
                       0),
      0u);
  EXPECT_EQ(session_text->rfind(R"({"id":"chat_1","status":"archived",)", 0), 0u);
  EXPECT_NE(session_text->find(R"("turn_count":3,"total_cost_estimate":{"model_used":)"),
            std::string::npos);
  // The array forms hold the same values in field order.
  const std::string turn_array = R"(["turn_1","chat_1",7,"confirmation",)" +
                                 *turn.content.to_json() +
                                 R"(,"run_9",["gpt-4o",1234],"2024-05-01T08:00:00Z"])";
  // The three forms are the written text, the positional array and the key-sorted dump. In the
  // array the cost is positional too: ["gpt-4o",1234] stands for the model and its token count.
  for (const std::string& form : {*turn_text, turn_array, turn.to_json_value().dump()}) {
    EXPECT_EQ(ChatTurn::from_json(form), turn) << form;
    EXPECT_EQ(chat_records_read_buffered<ChatTurn>(form), turn) << form;
  }
  EXPECT_EQ(from_json_value<ChatTurn>(turn.to_json_value()), turn);
  // The session goes through the direct text path here, in written and in sorted order. The
  // parsed-value path follows below.
  for (const std::string& form : {*session_text, session.to_json_value().dump()}) {
    EXPECT_EQ(ChatSession::from_json(form), session) << form;
  }
  EXPECT_EQ(from_json_value<ChatSession>(session.to_json_value()), session);

  // Absent optional fields: a seven-element session array, a six-element turn array.
  auto short_session =
      ChatSession::from_json(R"(["chat_2","active","2024-05-01T08:00:00Z","2024-05-01T08:00:00Z",)"
                             R"(null,null,0])");
  // The array stops after `turn_count`, its seventh value, and the eighth, the cost estimate,
  // reads as empty. The optional values in the middle need an explicit null, because an array has
  // no names to show which one was skipped.
  ASSERT_TRUE(short_session) << short_session.error().to_string();
  EXPECT_EQ(short_session->total_cost_estimate, std::nullopt);
  auto short_turn = ChatTurn::from_json(
      R"({"id":"t","session_id":"s","seq":0,"role":{"user":null},)"
      R"("content":{"kind":"user_text","value":{"text":"hi"}},"created_at":"2024-05-01T08:00:00Z"})");
  ASSERT_TRUE(short_turn) << short_turn.error().to_string();
  // This turn is an object without `origin_run_id` and `cost`, and both read as empty. Its role is
  // given as {"user":null}, the map form of a plain variant name.
  EXPECT_EQ(short_turn->role, ChatRole::User);
  EXPECT_EQ(short_turn->origin_run_id, std::nullopt);
  EXPECT_EQ(short_turn->cost, std::nullopt);
}

// A turn cut off right after `"content":`. A case appends the content, further members if it needs
// them, and the closing brace. The head is 95 characters long, so an error at column 174 lies 79
// characters into the appended part.
const std::string kTurnHead = R"({"id":"t","session_id":"s","seq":0,"role":"user","created_at":)"
                              R"("2024-05-01T08:00:00Z","content":)";

TEST(ChatRecords, ChatContentErrors) {
  // With the kind first, the payload is decoded while it is read, and an error points into it.
  // With the payload first, it is held until the kind is known, and an error points to the end of
  // the kind. The repeated `text` member shows both: column 46 is the end of the second key, and
  // column 49 is the end of "user_text" in the other order. Unknown members are skipped, so a
  // misspelt `Text` is reported as a missing `text`.
  const ChatRecordsCase cases[] = {
      {R"({"kind":"user_text","kind":"user_text","value":{"text":"a"}})",
       "duplicate field `kind` at line 1 column 26"},
      {R"({"kind":"user_text"})", "missing field `value` at line 1 column 20"},
      {R"({"value":{"text":"a"}})", "missing field `kind` at line 1 column 22"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"(["user_text"])",
       "invalid length 1, expected adjacently tagged enum ChatContent at line 1 column 13"},
      {R"(["user_text",{"text":"a"},1])", "trailing characters at line 1 column 27"},
      {R"({"kind":"user_text","value":"hi"})",
       "invalid type: string \"hi\", expected struct variant ChatContent::UserText at line 1 "
       "column 32"},
      {R"({"value":["hi"],"kind":"user_text"})",
       "invalid type: sequence, expected struct variant ChatContent::UserText at line 1 column "
       "34"},
      {R"({"value":null,"kind":"user_text"})",
       "invalid type: null, expected struct variant ChatContent::UserText at line 1 column 32"},
      {R"({"kind":"user_text","value":{"Text":"a"}})", "missing field `text` at line 1 column 40"},
      {R"({"value":{"text":"a","text":5},"kind":"user_text"})",
       "duplicate field `text` at line 1 column 49"},
      {R"({"kind":"user_text","value":{"text":"a","text":5}})",
       "duplicate field `text` at line 1 column 46"},
      {R"({"kind":"user_text","value":{"text":"a","more":[{"x":[]}]}})", "ok"},
      {R"({"kind":"User_text","value":{"text":"a"}})",
       "unknown variant `User_text`, expected one of `user_text`, `assistant_text`, `tool_call`, "
       "`tool_result`, `confirmation`, `system` at line 1 column 19"},
      {R"({"kind":{"user_text":null},"value":{"text":"a"}})", "ok"},
      {R"({"kind":"assistant_text","value":{"text":"a","attachments":[]}})",
       "missing field `cites_run_ids` at line 1 column 62"},
      {R"({"value":{"text":"a"},"kind":"assistant_text"})",
       "missing field `cites_run_ids` at line 1 column 45"},
      {R"({"value":{"text":"a","cites_run_ids":[]},"kind":"assistant_text"})",
       "missing field `attachments` at line 1 column 64"},
      {R"({"value":{},"kind":"assistant_text"})", "missing field `text` at line 1 column 35"},
      {R"({"value":{"text":"a","cites_run_ids":null,"attachments":[]},"kind":"assistant_text"})",
       "invalid type: null, expected a sequence at line 1 column 83"},
      {R"({"value":{"text":"a","cites_run_ids":[],"attachments":{}},"kind":"assistant_text"})",
       "invalid type: map, expected a sequence at line 1 column 81"},
      {R"({"value":{"tool":"search_emails","args":null,"run_id":"r"},"kind":"tool_call"})", "ok"},
      {R"({"value":{"tool":"search_emails","args":"x","run_id":"r"},"kind":"tool_call"})", "ok"},
      {R"({"value":{"tool":"search_emails","run_id":"r"},"kind":"tool_call"})",
       "missing field `args` at line 1 column 65"},
      {R"({"kind":"tool_call","value":{"tool":"search_emails","run_id":"r"}})",
       "missing field `args` at line 1 column 65"},
      {R"({"value":{"tool":"Search_emails","args":1,"run_id":"r"},"kind":"tool_call"})",
       "unknown variant `Search_emails`, expected one of `list_thread_lines`, "
       "`get_thread_detail`, `list_decision_items`, `list_focus_projects`, `list_assignments`, "
       "`search_emails`, `get_mail_event_detail`, `get_audit_trail`, `summarize_recent_inbox`, "
       "`trigger_synthesize_threads`, `trigger_review_assignment`, `trigger_extract_decision`, "
       "`create_assignment`, `edit_assignment`, `create_focus_project`, `edit_focus_project`, "
       "`propose_rule`, `propose_memory_item`, `draft_reply`, `draft_fresh_email`, "
       "`update_user_preference`, `cancel_assignment`, `dismiss_decision_item`, "
       "`archive_focus_project`, `delete_memory_item`, `dismiss_agent_ask`, "
       "`list_memory_items`, `retrieve_memory`, `request_body_access`, `propose_actions` at line "
       "1 column 74"},
      {R"({"kind":"tool_result","value":{"outcome":{"kind":"success","value":1}}})",
       "missing field `tool` at line 1 column 70"},
      {R"({"kind":"tool_result","value":{"tool":"search_emails","outcome":{"kind":"success","value":1}}})",
       "missing field `run_id` at line 1 column 93"},
      {R"({"value":{"action_description":"a","pending_tool_call":{"tool":"draft_reply","args":{}},)"
       R"("decision":null},"kind":"confirmation"})",
       "ok"},
      {R"({"value":{"action_description":"a","pending_tool_call":{"tool":"draft_reply","args":{}},)"
       R"("decision":"accepted","decision":null},"kind":"confirmation"})",
       "duplicate field `decision` at line 1 column 148"},
      {R"({"kind":"confirmation","value":{"action_description":"a","pending_tool_call":{"tool":)"
       R"("draft_reply","args":{}},"decision":"approved"}})",
       "unknown variant `approved`, expected one of `pending`, `accepted`, `rejected` at line 1 "
       "column 131"},
      {R"({"value":{"action_description":"a","pending_tool_call":{"tool":"draft_reply","args":{}},)"
       R"("decided_at":"2024-05-01"},"kind":"confirmation"})",
       "premature end of input at line 1 column 136"},
      {R"({"kind":"confirmation","value":{"action_description":"a","pending_tool_call":null}})",
       "invalid type: null, expected struct ToolCallSpec at line 1 column 81"},
      {R"({"value":{"action_description":"a","pending_tool_call":null},"kind":"confirmation"})",
       "invalid type: null, expected struct ToolCallSpec at line 1 column 82"},
      {R"({"value":{"text":"t"},"kind":"system"})", "missing field `kind` at line 1 column 37"},
      {R"({"kind":"system","value":{"kind":"plan","text":"t"}})",
       "unknown variant `plan`, expected one of `tool_limit_reached`, `clarification_required`, "
       "`needs_body_access`, `session_started`, `plan_failed`, `unknown_tool_rejected` at line 1 "
       "column 39"},
      {"5",
       "invalid type: integer `5`, expected adjacently tagged enum ChatContent at line 1 "
       "column 1"},
  };
  // The texts are compared whole, position included, so adding a single character to an input
  // shifts the expected column.
  for (const auto& c : cases) {
    EXPECT_EQ(chat_records_read_error<ChatContent>(c.text), c.expected) << c.text;
  }
}

TEST(ChatRecords, ToolOutcomeErrors) {
  // Two variants are listed as "`success` or `error`", while longer lists use "one of". The array
  // payload is refused although it holds the two values, because this payload has to be an object.
  const ChatRecordsCase text_cases[] = {
      {R"({"kind":"success"})", "missing field `value` at line 1 column 18"},
      {R"({"kind":"error","value":{"code":"c"}})", "missing field `message` at line 1 column 36"},
      {R"({"value":["c","m"],"kind":"error"})",
       "invalid type: sequence, expected struct variant ToolOutcome::Error at line 1 column 33"},
      {R"("success")",
       "invalid type: string \"success\", expected adjacently tagged enum ToolOutcome at line 1 "
       "column 9"},
      {R"({"kind":"failure","value":1})",
       "unknown variant `failure`, expected `success` or `error` at line 1 column 17"},
      {R"(["success"])",
       "invalid length 1, expected adjacently tagged enum ToolOutcome at line 1 column 11"},
  };
  for (const auto& c : text_cases) {
    EXPECT_EQ(chat_records_read_error<ToolOutcome>(c.text), c.expected) << c.text;
  }
  // Buffered, as the outcome of a tool result whose payload came before its kind.
  const ChatRecordsCase buffered_cases[] = {
      {R"(["success",{"a":1}])", "ok"},
      {R"([0,{"a":1}])", "ok"},
      {R"([1,{"code":"c","message":"m"}])", "ok"},
      {R"([2,{}])", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"(["success"])", "invalid length 1, expected adjacently tagged enum ToolOutcome"},
      {R"([])", "invalid length 0, expected adjacently tagged enum ToolOutcome"},
      {R"(["success",1,2])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"value":{"code":"c"},"kind":"error"})", "missing field `message`"},
      {R"({"kind":"error","value":{},"value":{}})", "missing field `code`"},
      {R"({"kind":"success","value":1,"value":2})", "duplicate field `value`"},
      {R"({"kind":"success","kind":"error"})", "duplicate field `kind`"},
      {R"({"value":1})", "missing field `kind`"},
      {R"("success")",
       "invalid type: string \"success\", expected adjacently tagged enum ToolOutcome"},
  };
  for (const auto& c : buffered_cases) {
    EXPECT_EQ(buffered_error<ToolOutcome>(c.text), c.expected) << c.text;
  }
  // The table above shows just that this input is accepted. This line checks that index 0 selects
  // the success variant and that the payload arrives intact.
  EXPECT_EQ(chat_records_read_buffered<ToolOutcome>(R"([0,{"a":1}])"),
            (ToolOutcome{ToolOutcome::Success{*parse_json_value(R"({"a":1})")}}));
}

TEST(ChatRecords, ChatAttachmentErrors) {
  // In the row with an empty payload and a rich card, the missing `kind` is the card's own, not
  // the tag. Column 30 is the end of the tag's value, where the held payload is decoded.
  const ChatRecordsCase cases[] = {
      {R"({"kind":"deep_link","value":{"route":"/r","label":"l","extra":[1,{}]}})", "ok"},
      {R"({"value":["/r","l"],"kind":"deep_link"})",
       "invalid type: sequence, expected struct variant ChatAttachment::DeepLink at line 1 "
       "column 38"},
      {R"({"kind":"rich_card","value":null})",
       "invalid type: null, expected struct variant ChatAttachment::RichCard at line 1 column 32"},
      {R"({"value":{"draft_id":"d","subject":"s","body_text":"b"},"kind":"draft_preview"})",
       "missing field `recipients_to` at line 1 column 78"},
      {R"({"value":{},"kind":"rich_card"})", "missing field `kind` at line 1 column 30"},
      {R"({"value":{"kind":"agent_ask"},"kind":"rich_card"})",
       "missing field `target_id` at line 1 column 48"},
      {R"({"kind":"rich_card","value":{"kind":"card","target_id":"t","snippet":"s"}})",
       "unknown variant `card`, expected one of `email_summary`, `thread_line`, "
       "`decision_item`, `assignment`, `focus_project`, `agent_ask`, `memory_item`, "
       "`draft_message` at line 1 column 42"},
      {R"({"kind":"deep_link","value":{"Route":"/r","label":"l"}})",
       "missing field `route` at line 1 column 54"},
      {R"({"kind":"deep_link","value":{"route":"/r","route":"/s"}})",
       "duplicate field `route` at line 1 column 49"},
      {R"({"kind":"suggested_action","value":{"label":"l","suggested_tool_call":["draft_reply"]}})",
       "invalid length 1, expected struct ToolCallSpec with 2 elements at line 1 column 85"},
      {R"(["deep_link"])",
       "invalid length 1, expected adjacently tagged enum ChatAttachment at line 1 column 13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_records_read_error<ChatAttachment>(c.text), c.expected) << c.text;
  }
  // Attachments inside a buffered answer payload.
  const std::string head = R"({"value":{"text":"t","cites_run_ids":[],"attachments":)";
  // The kind comes last, so the attachments in front of it are decoded from the held tree and
  // their errors take the position where the kind ends. That column is 54 for the head, plus the
  // length of the list, plus 25: for [5] it is 54 + 3 + 25 = 82.
  const std::string tail = R"(},"kind":"assistant_text"})";
  const std::string link = R"({"kind":"deep_link","value":{"route":"/r","label":"l"}})";
  // The first row mixes the object, named-array and indexed-array forms in one list. There are
  // four kinds of attachment, so index 4 is the first one out of range. A variant name given as a
  // map may hold an empty object here, but not the number 1.
  const ChatRecordsCase lists[] = {
      {"[" + link + R"(,["deep_link",{"route":"/r","label":"l"}],[0,{"route":"/r","label":"l"}]])",
       "ok"},
      {"[]", "ok"},
      {"[" + link + R"(,["deep_link"]])",
       "invalid length 1, expected adjacently tagged enum ChatAttachment at line 1 column 150"},
      {"[" + link + R"(,["deep_link",{"route":"/r","label":"l"},3]])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 179"},
      {R"([[4,{}]])",
       "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 "
       "column 87"},
      {R"([{"kind":{"rich_card":{}},"value":{"kind":"memory_item","target_id":"m","snippet":""}}])",
       "ok"},
      {R"([{"kind":{"rich_card":1},"value":{}}])",
       "invalid type: integer `1`, expected unit at line 1 column 116"},
      {R"([5])",
       "invalid type: integer `5`, expected adjacently tagged enum ChatAttachment at line 1 "
       "column 82"},
  };
  for (const auto& c : lists) {
    // The list is placed inside a complete answer, so the type under test is ChatContent even
    // though the errors concern the attachments.
    EXPECT_EQ(chat_records_read_error<ChatContent>(head + c.text + tail), c.expected) << c.text;
  }
}

TEST(ChatRecords, ToolCallSpecErrors) {
  // A missing field is reported at the closing brace, and an extra array element at its own first
  // character: in ["draft_reply",{},1] the 1 stands at column 19. A null tool is refused at its
  // first letter, column 9, before its type is considered.
  const ChatRecordsCase text_cases[] = {
      {R"({"tool":"draft_reply"})", "missing field `args` at line 1 column 22"},
      {R"({"args":{}})", "missing field `tool` at line 1 column 11"},
      {R"({"tool":"draft_reply","args":1,"args":2})", "duplicate field `args` at line 1 column 37"},
      {R"(["draft_reply",{},1])", "trailing characters at line 1 column 19"},
      {R"([])",
       "invalid length 0, expected struct ToolCallSpec with 2 elements at line 1 column 2"},
      {R"({"tool":null,"args":1})", "expected value at line 1 column 9"},
      {R"({"tool":{"draft_reply":{}},"args":1})",
       "invalid type: map, expected unit at line 1 column 23"},
      {"null", "invalid type: null, expected struct ToolCallSpec at line 1 column 4"},
  };
  for (const auto& c : text_cases) {
    EXPECT_EQ(chat_records_read_error<ToolCallSpec>(c.text), c.expected) << c.text;
  }
  // The two paths differ in what they accept and how they word it. {"draft_reply":{}} is taken as
  // a tool name here but refused as a map in the text cases above. A null tool is named by its
  // type here, where the text path says "expected value".
  const ChatRecordsCase buffered_cases[] = {
      {R"(["draft_reply",{}])", "ok"},
      {R"([])", "invalid length 0, expected struct ToolCallSpec with 2 elements"},
      {R"(["draft_reply"])", "invalid length 1, expected struct ToolCallSpec with 2 elements"},
      {R"(["draft_reply",{},1])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"tool":{"draft_reply":{}},"args":1})", "ok"},
      {R"({"tool":null,"args":1})", "invalid type: null, expected string or map"},
      {R"({"args":1,"tool":"draft_reply","tool":"draft_reply"})", "duplicate field `tool`"},
      {"null", "invalid type: null, expected struct ToolCallSpec"},
  };
  for (const auto& c : buffered_cases) {
    EXPECT_EQ(buffered_error<ToolCallSpec>(c.text), c.expected) << c.text;
  }
}

TEST(ChatRecords, TurnAndSessionReaderErrors) {
  // Five array elements give "invalid length 7" because the absent run id and cost count as empty,
  // and the first position that cannot be filled is the one after them, `created_at`. A faulty
  // field stops the reader at once, so {"seq":4294967296}, one past the largest 32-bit value, is
  // reported for its number and not for the fields it lacks.
  const ChatRecordsCase turns[] = {
      {kTurnHead + R"({"kind":"user_text","value":{"text":"a"}}})", "ok"},
      {R"(["t","s",0,"user",{"kind":"user_text","value":{"text":"a"}}])",
       "invalid length 7, expected struct ChatTurn with 8 elements at line 1 column 60"},
      {R"({"id":"t","session_id":"s","seq":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 35"},
      {R"({"seq":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"role":"User"})",
       "unknown variant `User`, expected one of `user`, `assistant`, `tool_call`, `tool_result`, "
       "`confirmation`, `system` at line 1 column 14"},
      {kTurnHead +
           R"({"kind":"user_text","value":{"text":"a"}},"cost":{"model":"m","total_tokens":1}})",
       "missing field `totalTokens` at line 1 column 174"},
      {kTurnHead + R"({"kind":"user_text","value":{"text":"a"}},"cost":["m",1,2]})",
       "trailing characters at line 1 column 152"},
      {R"({"id":"t","session_id":"s","seq":0,"role":"user","created_at":"2024-05-01T08:00:00Z"})",
       "missing field `content` at line 1 column 85"},
  };
  for (const auto& c : turns) {
    EXPECT_EQ(chat_records_read_error<ChatTurn>(c.text), c.expected) << c.text;
  }
  // Both required times, without braces or outer commas, so that they can be placed between other
  // members in the cases below.
  const std::string times =
      R"("started_at":"2024-05-01T08:00:00Z","last_activity_at":"2024-05-01T08:00:00Z")";
  // The first row is archived but has a null `archived_at`, and it is accepted: the reader does
  // not check one field against the other. Four array elements give a length of 6, since the
  // archive time and title count as empty and `turn_count` cannot. A repeated `title` is refused
  // even though the first was null, so it is the presence of a member that counts. The number 3.0
  // is not taken as an integer.
  const ChatRecordsCase sessions[] = {
      {R"({"id":"c","status":"archived","archived_at":null,)" + times +
           R"(,"turn_count":4294967295,"x":1})",
       "ok"},
      {R"({"id":"c",)" + times + R"(})", "missing field `status` at line 1 column 88"},
      {R"({"id":"c","status":"active",)" + times + R"(})",
       "missing field `turn_count` at line 1 column 106"},
      {R"({"turn_count":3.0})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 17"},
      {R"({"status":"open"})",
       "unknown variant `open`, expected `active` or `archived` at line 1 column 16"},
      {R"({"status":null})", "expected value at line 1 column 11"},
      {R"({"total_cost_estimate":{}})", "missing field `model_used` at line 1 column 25"},
      {R"({"total_cost_estimate":"x"})",
       "invalid type: string \"x\", expected struct HarnessRunCost at line 1 column 26"},
      {R"(["c","active","2024-05-01T08:00:00Z","2024-05-01T08:00:00Z"])",
       "invalid length 6, expected struct ChatSession with 8 elements at line 1 column 60"},
      {R"({"title":null,"title":"t"})", "duplicate field `title` at line 1 column 21"},
  };
  for (const auto& c : sessions) {
    EXPECT_EQ(chat_records_read_error<ChatSession>(c.text), c.expected) << c.text;
  }
}

TEST(ChatRecords, ToolNameFromValue) {
  EXPECT_EQ(tool_name_variant_from_value(JsonValue("search_emails")), ToolName::SearchEmails);
  EXPECT_EQ(tool_name_variant_from_value(JsonValue("propose_actions")), ToolName::ProposeActions);
  // Differs from a known name by one capital letter, since names are matched with their case.
  auto wrong = tool_name_variant_from_value(JsonValue("Search_Emails"));
  ASSERT_FALSE(wrong);
  // Compares the start of the message, and the check after it looks for the last two names. The
  // long list between them is spelled out once, in the content errors, and not repeated here.
  EXPECT_EQ(wrong.error().message.rfind("unknown variant `Search_Emails`, expected one of "
                                        "`list_thread_lines`, `get_thread_detail`, ",
                                        0),
            0u);
  EXPECT_NE(wrong.error().message.find(", `request_body_access`, `propose_actions`"),
            std::string::npos);
  // The name comes from a value already parsed, so there is no text position to report.
  EXPECT_FALSE(wrong.error().has_position());
  // A value that is not a string fails on its type before any name is looked up, so the message
  // has no list of variants.
  auto number = tool_name_variant_from_value(JsonValue(5));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected variant identifier");
}

}  // namespace
}  // namespace tandrel

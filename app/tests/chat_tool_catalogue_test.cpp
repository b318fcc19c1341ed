// The chat tool catalogue: one row per tool in tool order, the rows that wait for confirmation
// and those recorded at the summary level, which tools a suggested action may name, and the
// schema texts the model is shown, byte for byte.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/chat/tool_catalogue.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

// Pins the table of chat tools against expectations written out here, with a tool's numeric enum
// value as the key to all of them. The first test proves that this value is also the row's
// position, and the later two rely on it when they look tools up in sets of numbers and in an
// array of schemas. A tool that is added, removed or moved shifts the numbers after it, so the
// enum, the catalogue and the tables here have to change together.
TEST(ChatToolCatalogue, EveryToolHasItsOwnRow) {
  const auto& rows = chat_tool_catalogue();
  ASSERT_EQ(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto tool = static_cast<ToolName>(i);
    auto spec = tool_spec(tool);
    // Ends the test on a missing row, since the lines below dereference the result twice.
    ASSERT_TRUE(spec);
    EXPECT_EQ((*spec)->tool, tool);
    EXPECT_EQ((*spec)->name, enum_name(tool));
    // Compares addresses: the lookup hands out a pointer into the catalogue itself, not a copy of
    // the row.
    EXPECT_EQ(*spec, &rows[i]);
    EXPECT_FALSE((*spec)->description.empty());
  }
  EXPECT_EQ(rows.front().name, "list_thread_lines");
  EXPECT_EQ(rows.back().name, "propose_actions");

  // The last tool has the value 29, so 30 is the first one outside the table. The lookup must
  // answer it with a validation error and not index past the end.
  auto outside = tool_spec(static_cast<ToolName>(30));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().to_string(), "validation: 未注册的雀语工具");
}

TEST(ChatToolCatalogue, ConfirmationAccessAndSuggestableRows) {
  // The rows that change or remove the user's records, the assignment and focus edits included.
  const std::set<size_t> confirm = {13, 14, 15, 20, 21, 22, 23, 24, 25};
  // Rows in neither set need no confirmation and stay at the metadata level. The sets share no
  // number, so no tool here both waits for confirmation and is recorded as a summary.
  const std::set<size_t> summary = {5, 6, 8, 9, 10, 11, 18};
  for (const ChatToolSpec& row : chat_tool_catalogue()) {
    const auto i = static_cast<size_t>(row.tool);
    EXPECT_EQ(row.requires_confirmation, confirm.contains(i)) << row.name;
    EXPECT_EQ(row.access_level,
              summary.contains(i) ? AccessLevel::SanitizedSummary : AccessLevel::Metadata)
        << row.name;
    // 9 to 25, and the two lists the no-match quick replies offer.
    const bool suggestable = (i >= 9 && i <= 25) || i == 0 || i == 2;
    // Rows 26 to 29 fall outside the range, so propose_actions, the last row, cannot suggest
    // itself.
    EXPECT_EQ(is_suggestable_tool(row.tool), suggestable) << row.name;
  }
  // The same outside value that makes tool_spec fail is a plain false here.
  EXPECT_FALSE(is_suggestable_tool(static_cast<ToolName>(30)));
}

TEST(ChatToolCatalogue, SchemasAreTheExactTextsAndParseAsObjects) {
  // Nothing is required in this one, so a call with an empty object is valid; a limit, when given,
  // must lie between 1 and 100.
  const std::string s1 =
      R"({"type":"object","additionalProperties":false,"properties":{"limit":{"type":"integer","minimum":1,"maximum":100}}})";
  const std::string s2 =
      R"({"type":"object","additionalProperties":false,"properties":{"id":{"type":"string","minLength":1}},"required":["id"]})";
  const std::string s3 =
      R"({"type":"object","additionalProperties":false,"properties":{"query":{"type":"string","minLength":1},"limit":{"type":"integer","minimum":1,"maximum":100}},"required":["query"]})";
  // Three spellings of one id are accepted. anyOf asks for at least one, so a call that sends both
  // eventId and id still passes.
  const std::string s4 =
      R"({"type":"object","additionalProperties":false,"properties":{"eventId":{"type":"string","minLength":1},"event_id":{"type":"string","minLength":1},"id":{"type":"string","minLength":1}},"anyOf":[{"required":["eventId"]},{"required":["event_id"]},{"required":["id"]}]})";
  // A title counts only together with an instruction: {"title":"x"} alone matches none of the four
  // branches.
  const std::string s5 =
      R"({"type":"object","additionalProperties":true,"properties":{"id":{"type":"string","minLength":1},"utterance":{"type":"string","minLength":1},"input":{"type":"object"},"title":{"type":"string","minLength":1},"instruction":{"type":"string","minLength":1}},"anyOf":[{"required":["utterance"]},{"required":["input"]},{"required":["title","instruction"]},{"required":["id"]}]})";
  const std::string s6 =
      R"({"type":"object","additionalProperties":true,"properties":{"id":{"type":"string","minLength":1},"title":{"type":"string","minLength":1},"priority":{"type":"string"},"status":{"type":"string"},"waitingOn":{"type":"string"},"keywords":{"type":"array","items":{"type":"string"}}},"anyOf":[{"required":["title"]},{"required":["id"]}]})";
  const std::string s7 =
      R"({"type":"object","additionalProperties":true,"properties":{"utterance":{"type":"string","minLength":1}},"required":["utterance"]})";
  const std::string s8 =
      R"({"type":"object","additionalProperties":true,"properties":{"title":{"type":"string","minLength":1},"summary":{"type":"string","minLength":1},"kind":{"type":"string"},"proposedAction":{"type":"string"},"confidence":{"type":"number","minimum":0,"maximum":1}},"required":["title","summary"]})";
  // The mailbox uses anyOf but the body uses oneOf: both mailbox spellings together pass, while
  // bodyText and body together are refused because two branches match.
  const std::string s9 =
      R"({"type":"object","additionalProperties":false,"properties":{"mailboxId":{"type":"string","minLength":1},"mailbox_id":{"type":"string","minLength":1},"subject":{"type":"string","minLength":1},"bodyText":{"type":"string","minLength":1},"body_text":{"type":"string","minLength":1},"body":{"type":"string","minLength":1},"to":{"type":"array","items":{"type":"string","minLength":1},"minItems":1}},"required":["subject","to"],"anyOf":[{"required":["mailboxId"]},{"required":["mailbox_id"]}],"oneOf":[{"required":["bodyText"]},{"required":["body_text"]},{"required":["body"]}]})";
  const std::string s10 =
      R"({"type":"object","additionalProperties":false,"properties":{"field":{"type":"string","minLength":1},"value":{}},"required":["field","value"]})";
  const std::string s11 =
      R"({"type":"object","additionalProperties":false,"properties":{"scope":{"type":"string","enum":["event","sender"]},"target":{"type":"string","minLength":1},"reason":{"type":"string","minLength":1,"maxLength":240}},"required":["scope","target","reason"]})";
  const std::string s12 =
      R"({"type":"object","additionalProperties":false,"properties":{"actions":{"type":"array","minItems":1,"maxItems":4,"items":{"type":"object","additionalProperties":false,"properties":{"label":{"type":"string","minLength":1},"tool":{"type":"string","minLength":1},"args":{"type":"object"}},"required":["label","tool"]}}},"required":["actions"]})";
  const std::string output =
      R"({"type":"object","additionalProperties":true,"properties":{"items":{"type":"array"},"item":{"type":"object"},"ok":{"type":"boolean"},"message":{"type":"string"}}})";
  // Indexed by the tool's value, ten to a line: row 11 is the second entry of the second line, s4.
  // The array has exactly 30 entries, so a further tool needs its own entry or the lookup below
  // reads past the end.
  const std::string* by_row[30] = {&s1,  &s2, &s1, &s1, &s1, &s3, &s2, &s2, &s1,  &s1,
                                   &s2,  &s4, &s5, &s5, &s6, &s6, &s7, &s8, &s4,  &s9,
                                   &s10, &s2, &s2, &s2, &s2, &s2, &s1, &s3, &s11, &s12};
  for (const ChatToolSpec& row : chat_tool_catalogue()) {
    // This is a text comparison, so a different key order or an added blank fails even where the
    // JSON means the same.
    EXPECT_EQ(row.input_schema, *by_row[static_cast<size_t>(row.tool)]) << row.name;
    EXPECT_EQ(row.output_schema, output) << row.name;
    for (std::string_view text : {row.input_schema, row.output_schema}) {
      auto parsed = parse_json_value(text);
      ASSERT_TRUE(parsed) << row.name << ": " << parsed.error().to_string();
      EXPECT_TRUE(parsed->is_object()) << row.name;
    }
  }
  // The preference value admits any JSON value: its schema is the empty object.
  auto s10_parsed = parse_json_value(s10);
  ASSERT_TRUE(s10_parsed);
  const JsonValue* value = s10_parsed->find("properties")->find("value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->dump(), "{}");
}

}  // namespace
}  // namespace tandrel

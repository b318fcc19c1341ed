// Reading OpenAI-compatible replies from their parsed value, for the typed clients and for the
// chat planner, in object and list forms.
#include "core/records/openai_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {
namespace {

// "choices:<n>" then each choice's content as compact JSON ("-" for none), or the error.
std::string typed(std::string_view body) {
  // A parse failure gets its own prefix, so a row shows whether the JSON parser or the reader
  // refused the body. Reader errors carry no line and column, because the reader sees only the
  // parsed value.
  auto v = parse_json_value(body);
  if (!v) return "parse: " + v.error().to_string();
  auto r = OpenAiChatResponse::from_json_value(*v);
  if (!r) return r.error().to_string();
  std::string out = "choices:" + std::to_string(r->choices.size());
  for (const auto& c : r->choices) {
    // A message without content and one with a null content both print "-". Any other JSON value
    // is accepted as content, so -2.5 or a list of parts is printed as it stands.
    out += " " + (c.message.content ? c.message.content->dump() : std::string("-"));
  }
  return out;
}

// The same for the chat planner: each choice's message as compact JSON.
std::string planner(std::string_view body) {
  // Here the message stays raw JSON and its shape is not checked. Null, true or a list of two
  // elements therefore pass, where the typed reader reports an error. Members the typed reader
  // ignores, such as `reasoning_content`, survive in the dump.
  auto v = parse_json_value(body);
  if (!v) return "parse: " + v.error().to_string();
  auto r = OpenAiPlannerChatResponse::from_json_value(*v);
  if (!r) return r.error().to_string();
  std::string out = "choices:" + std::to_string(r->choices.size());
  // The dump puts keys in alphabetical order, whatever their order in the body. Expected texts
  // have to be written that way: a part sent as type, text comes back as text, type.
  for (const auto& c : r->choices) out += " " + c.message.dump();
  return out;
}

// The two expectations differ only where the message itself is involved. The reply and choice
// levels give the same errors in both readers.
struct OpenaiReplyCase {
  std::string body;
  std::string typed;
  std::string planner;
};

TEST(OpenAiReply, TypedAndPlannerReaders) {
  // In list form each struct is a list of its members by position, and each has just one.
  // `[[[["hi"]]]]` opens as the reply, its choices, the first choice and that choice's message,
  // whose content is "hi"; the planner stops one level earlier and keeps `["hi"]`. A list that is
  // too short or too long is an error, while unknown object members such as `usage` are skipped.
  // One bad choice fails the whole reply, even after a good one.
  const OpenaiReplyCase cases[] = {
      {R"({"usage":{"prompt_tokens":5},"choices":[{"index":0,"message":{"role":"assistant","content":"hi","tool_calls":[],"reasoning_content":"r"}}]})",
       R"(choices:1 "hi")",
       R"(choices:1 {"content":"hi","reasoning_content":"r","role":"assistant","tool_calls":[]})"},
      {R"({"choices":[]})", "choices:0", "choices:0"},
      {R"({})", "missing field `choices`", "missing field `choices`"},
      {R"({"choices":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {R"({"choices":{}})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence"},
      {R"({"choices":[5]})", "invalid type: integer `5`, expected struct OpenAiChoice",
       "invalid type: integer `5`, expected struct OpenAiChoice"},
      {R"({"choices":[{"message":{}},5]})",
       "invalid type: integer `5`, expected struct OpenAiChoice",
       "invalid type: integer `5`, expected struct OpenAiChoice"},
      {R"({"choices":["x\"y"]})", R"(invalid type: string "x\"y", expected struct OpenAiChoice)",
       R"(invalid type: string "x\"y", expected struct OpenAiChoice)"},
      {R"({"choices":[{}]})", "missing field `message`", "missing field `message`"},
      {R"({"choices":[{"message":null}]})", "invalid type: null, expected struct OpenAiMessage",
       "choices:1 null"},
      {R"({"choices":[{"message":{}}]})", "choices:1 -", "choices:1 {}"},
      {R"({"choices":[{"message":{"content":null}}]})", "choices:1 -",
       R"(choices:1 {"content":null})"},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"a"}]}}]})",
       R"(choices:1 [{"text":"a","type":"text"}])",
       R"(choices:1 {"content":[{"text":"a","type":"text"}]})"},
      {R"({"choices":[{"message":{"content":-2.5}}]})", "choices:1 -2.5",
       R"(choices:1 {"content":-2.5})"},
      {R"({"choices":[{"message":true}]})",
       "invalid type: boolean `true`, expected struct OpenAiMessage", "choices:1 true"},
      // List forms at every level.
      {R"([[]])", "choices:0", "choices:0"},
      {R"([[{"message":["hi"]}]])", R"(choices:1 "hi")", R"(choices:1 ["hi"])"},
      {R"([[[["hi"]]]])", R"(choices:1 "hi")", R"(choices:1 ["hi"])"},
      {R"([[[[null]]]])", "choices:1 -", "choices:1 [null]"},
      {R"([])", "invalid length 0, expected struct OpenAiChatResponse with 1 element",
       "invalid length 0, expected struct OpenAiChatResponse with 1 element"},
      {R"([[],1])", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected fewer elements in array"},
      {R"({"choices":[[]]})", "invalid length 0, expected struct OpenAiChoice with 1 element",
       "invalid length 0, expected struct OpenAiChoice with 1 element"},
      {R"({"choices":[[{},{}]]})", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected fewer elements in array"},
      {R"({"choices":[{"message":[]}]})",
       "invalid length 0, expected struct OpenAiMessage with 1 element", "choices:1 []"},
      {R"({"choices":[{"message":["a","b"]}]})",
       "invalid length 2, expected fewer elements in array", R"(choices:1 ["a","b"])"},
      {R"("hello")", R"(invalid type: string "hello", expected struct OpenAiChatResponse)",
       R"(invalid type: string "hello", expected struct OpenAiChatResponse)"},
      // A repeated key keeps its later value: the parse decides before the readers run.
      {R"({"choices":5,"choices":[{"message":{"content":"late"}}]})", R"(choices:1 "late")",
       R"(choices:1 {"content":"late"})"},
      {R"({"choices":[]} x)", "parse: trailing characters at line 1 column 16",
       "parse: trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    // Both readers get the same body, so a change in the levels they share shows up in both
    // columns. The body is printed on failure because the rows have no names.
    EXPECT_EQ(typed(c.body), c.typed) << c.body;
    EXPECT_EQ(planner(c.body), c.planner) << c.body;
  }
}

}  // namespace
}  // namespace tandrel

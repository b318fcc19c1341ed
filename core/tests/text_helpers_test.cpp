// The text helpers: Unicode white space, character counts, cutting, the separator class, the
// keyword splitter, address clean-up and digests; the prompt lines, input references, token
// estimate and tool definitions built on them.
#include "core/text/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/prompt_lines.h"

namespace tandrel {
namespace {

// trim_unicode_whitespace touches only the two ends, while strip_whitespace also removes white
// space between characters. The rows with an inner space or line separator tell the two apart.
TEST(TextHelpers, WhiteSpaceTrimAndStrip) {
  // Every White_Space character, and a few look-alikes that are not.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    // The cast prints the code point as a number, since a narrow stream has no usable output
    // operator for char32_t in C++20.
    EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {0x00, 0x1C, 0x200B, 0x180E, 0xFEFF, 0x41}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<uint32_t>(c);
  }
  struct Case {
    std::string text;
    std::string trimmed;
    std::string stripped;
  };
  // Some literals are split in two because a hex escape takes in as many hex digits as follow it.
  // Written as one literal, the a after \x80 would become part of the escape.
  const Case cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"\xE3\x80\x80"
       "a b\xC2\xA0",
       "a b", "ab"},
      {"\xE2\x80\x83x\xE2\x80\xA8y\xC2\x85", "x\xE2\x80\xA8y", "xy"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero-width space stays
      {"中 文", "中 文", "中文"},
      {" \xFF ", "\xFF", "\xFF"},  // a stray byte is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
    EXPECT_EQ(strip_whitespace(c.text), c.stripped) << c.text;
  }
}

TEST(TextHelpers, CountAndTruncateByCharacters) {
  // Five letters, two Chinese characters and one emoji make 8, however many bytes each takes. In
  // the next check, bytes that are not valid UTF-8 count as one character each.
  EXPECT_EQ(char_count("héllo中文😀"), 8u);
  EXPECT_EQ(char_count("\xFF\xFE"), 2u);
  struct Case {
    std::string text;
    size_t n;
    std::string expected;
  };
  // The limit n covers the kept characters and leaves out the dots. With n = 0 an empty text stays
  // empty, as nothing was cut, but "a" becomes the dots alone. The 160 and 161 rows sit on both
  // sides of the limit.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      {"", 0, ""},
      {"a", 0, "..."},
      {"中文字符", 2, "中文..."},
      {"😀😀", 1, "😀..."},
      {std::string(160, 'x'), 160, std::string(160, 'x')},
      {std::string(161, 'x'), 160, std::string(160, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text;
}

TEST(TextHelpers, QuerySeparators) {
  // White space belongs to the separator class too, hence 0x20 and the ideographic space 0x3000 at
  // the end of the list.
  for (char32_t c : {0x21,   0x22,   0x27,   0x28,   0x29,   0x2C,   0x2E,   0x2F,   0x3A,
                     0x3B,   0x3F,   0x5B,   0x5C,   0x5D,   0x7C,   0xB7,   0x2018, 0x2019,
                     0x201C, 0x201D, 0x3001, 0x3002, 0x300A, 0x300B, 0x3010, 0x3011, 0xFF01,
                     0xFF08, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F, 0x20,   0x3000}) {
    EXPECT_TRUE(is_query_separator(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Hyphen and underscore are not query separators, although the keyword splitter below does break
  // words at them. The two functions must not be merged into one character class.
  for (char32_t c : {0x2D, 0x5F, 0x40, 0x23, 0x26, 0x2A, 0x2B,   0x3C,   0x3D,   0x3E, 0x5E,
                     0x60, 0x7B, 0x7D, 0x7E, 0x24, 0x25, 0x201A, 0x201B, 0x4E2D, 0x61, 0x30}) {
    EXPECT_FALSE(is_query_separator(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // A separator turns into a space where it stands, and the result is not trimmed: the closing
  // quotation mark leaves the space at the end. The corner brackets are outside the class and
  // stay.
  EXPECT_EQ(replace_separators_with_spaces("预算、评审，Q3|budget-plan「x」“y”"),
            "预算 评审 Q3 budget-plan「x」 y ");
}

TEST(TextHelpers, Keywords) {
  // Words shorter than three characters are dropped, so Re, Q3 and 03 disappear, while the hyphen
  // and the slash split their neighbours.
  EXPECT_EQ(subject_keywords("Re: Q3 budget-review, 2025/03"),
            (std::vector<std::string>{"budget", "review", "2025"}));
  // Chinese text has no spaces to split at, so an unbroken run of nine characters is one keyword.
  // Length is counted in characters: the two-character word at the end is dropped although it
  // takes six bytes. Repeated words are not merged.
  EXPECT_EQ(subject_keywords("关于项目预算的确认 BUDGET Budget ab 中文"),
            (std::vector<std::string>{"关于项目预算的确认", "budget", "budget"}));
  // Only ASCII letters are lower-cased, so the leading Ü keeps its case while Straße loses its
  // capital. Roman numerals, superscripts and fractions count as word characters, and the x after
  // the underscore is too short to keep.
  EXPECT_EQ(subject_keywords("Ünïcode Straße café_x Ⅻ²³½"),
            (std::vector<std::string>{"Ünïcode", "straße", "café", "Ⅻ²³½"}));
  EXPECT_TRUE(subject_keywords("").empty());
  EXPECT_TRUE(subject_keywords("a, bb; 1.2").empty());

  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "word" + std::to_string(i) + " ";
  auto first = subject_keywords(twenty);
  // Twenty words qualify but the list stops at twelve, in text order. The size is asserted first
  // because front and back are undefined on an empty vector.
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(first.front(), "word0");
  EXPECT_EQ(first.back(), "word11");
  // This form takes the limit from its caller.
  EXPECT_EQ(collect_subject_keywords(twenty, 2), (std::vector<std::string>{"word0", "word1"}));

  size_t pos = 0;
  // The position is both input and output: the call skips the short "ab" itself, returns the next
  // usable token and leaves pos behind it. The second call therefore starts at the end of the text
  // and finds nothing.
  EXPECT_EQ(next_keyword_token("ab cde", pos), "cde");
  EXPECT_EQ(next_keyword_token("ab cde", pos), std::nullopt);
}

TEST(TextHelpers, UniqueTrimmedAndAddresses) {
  // Entries are compared after trimming and with case, so the two forms of b merge but B stays
  // apart. The result does not follow the first list: "a", the one entry of the second list, comes
  // ahead of "b".
  EXPECT_EQ(collect_unique_trimmed({" b ", "", "a",
                                    "\xE3\x80\x80"
                                    "b",
                                    "B"},
                                   {"a"}),
            (std::vector<std::string>{"a", "b", "B"}));
  EXPECT_EQ(collect_unique_addresses(
                {" Li@Example.com ", "li@example.COM", "no-at-sign", "  ", "wang@example.com"}),
            (std::vector<std::string>{"Li@Example.com", "wang@example.com"}));
}

TEST(TextHelpers, CaseMappingAndDigest) {
  EXPECT_EQ(ascii_lowercase("ÄBC-Straße"), "Äbc-straße");
  // Full Unicode mapping can change the length and look at context: İ becomes i plus a combining
  // dot, and a capital sigma at the end of a word becomes ς instead of σ.
  EXPECT_EQ(unicode_lowercase("ÄBC ÅLPHA İ ΣΑΣ"), "äbc ålpha i̇ σας");
  EXPECT_EQ(unicode_lowercase(""), "");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The InputReferences test expects this same digest, because its image holds the bytes "abc".
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- Prompt lines, input references, the token estimate and tool definitions ----

FocusProject text_helpers_project(std::string id, std::string title) {
  // The fixed time keeps results repeatable. Fields not set here keep their defaults, which the
  // tests rely on: the bare project below prints priority=normal and no keywords.
  FocusProject p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.waiting_on = WaitingOn::nothing();
  p.updated_at = UtcTime{1700000000, 0};
  return p;
}

TEST(PromptLines, MemoryLines) {
  // The title limit is 160 characters, so one extra X brings the dots while the second item, at
  // exactly 160, is printed whole. The 320-character summary passes uncut.
  const std::string t160(160, 't');
  auto lines = render_memory_context_lines(
      {MemoryContextItem{"memory_1", t160 + "X", std::string(320, 's'), MemoryKind::RuleHint, 0.8f,
                         std::nullopt},
       MemoryContextItem{"memory_2", t160, "短", MemoryKind::FocusLinkCorrection, 0.125f,
                         std::nullopt}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "- id: memory_1 | kind: RuleHint | title: " + t160 +
                          "... | summary: " + std::string(320, 's') + " | confidence: 0.80");
  // 0.125 is exact in binary and lies halfway between 0.12 and 0.13, and the tie goes to the even
  // digit.
  EXPECT_EQ(lines[1], "- id: memory_2 | kind: FocusLinkCorrection | title: " + t160 +
                          " | summary: 短 | confidence: 0.12");
}

TEST(PromptLines, FocusAndHitLines) {
  auto bare = text_helpers_project("focus_1", "Budget");
  auto full = text_helpers_project("focus_2", "Hiring");
  full.priority = FocusPriority::Top;
  full.waiting_on = WaitingOn::person("老王");
  full.desired_outcome = "offer signed";
  // Half a second prints as .500, while a whole second prints no fraction at all, as the thread
  // member lines show.
  full.due_at = UtcTime{1735689600, 500000000};
  full.keywords = {"offer", "候选人"};
  auto lines = render_focus_context_lines({bare, full});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "- id=focus_1 | 标题=Budget | priority=normal | waiting_on=无明确卡点 | "
            "desired_outcome=无 | due_at=无 | keywords=无");
  EXPECT_EQ(lines[1],
            "- id=focus_2 | 标题=Hiring | priority=top | waiting_on=人：老王 | "
            "desired_outcome=offer signed | due_at=2025-01-01T00:00:00.500+00:00 | "
            "keywords=offer / 候选人");

  // Titles are not part of a hit. They are looked up in the project list by id, and an id that is
  // not found gets a fixed placeholder title. The priority of the hit is not printed.
  auto hits = render_focus_hit_lines(
      {FocusHit{"focus_2", FocusPriority::Top, HitKind::Keyword, "offer"},
       FocusHit{"focus_9", FocusPriority::Normal, HitKind::AiSemantic, std::nullopt}},
      {bare, full});
  EXPECT_EQ(hits,
            (std::vector<std::string>{
                "- focus_id=focus_2 | title=Hiring | hit_kind=keyword | matched_term=offer",
                "- focus_id=focus_9 | title=未知焦点 | hit_kind=ai_semantic | matched_term=无"}));
  EXPECT_EQ(
      render_focus_hit_lines(
          {FocusHit{"focus_1", FocusPriority::Normal, HitKind::Keyword, std::nullopt}}, {})[0],
      "- focus_id=focus_1 | title=未知焦点 | hit_kind=keyword | matched_term=无");
}

TEST(PromptLines, ThreadMemberLines) {
  MailEvent a;
  a.sender = "li@example.com";
  a.subject = "预算";
  a.received_at = UtcTime{1700000000, 0};
  a.ai_summary = "   ";
  MailEvent b = a;
  // The summary is trimmed before it is measured, so the limit of 200 sees 201 letters and not the
  // white space around them.
  b.ai_summary = "  " + std::string(201, 'x') + "\n";
  MailEvent c = a;
  c.ai_summary = std::nullopt;
  auto lines = render_thread_member_lines({a, b, c});
  EXPECT_EQ(lines[0],
            "- [2023-11-14T22:13:20+00:00] li@example.com | 主题: 预算 | 摘要: （无 AI 摘要）");
  EXPECT_EQ(lines[1], "- [2023-11-14T22:13:20+00:00] li@example.com | 主题: 预算 | 摘要: " +
                          std::string(200, 'x') + "...");
  // A missing summary and a blank one print the same placeholder.
  EXPECT_EQ(lines[2], lines[0]);
}

TEST(PromptLines, InputReferences) {
  MailImage image{"img_1", "a.png", "image/png", "abc"};
  EXPECT_EQ(ImageHashRef::from_image(image),
            (ImageHashRef{"img_1", "a.png", "image/png",
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
  auto p1 = text_helpers_project("focus_b", "x");
  auto p2 = text_helpers_project("focus_a", "y");
  p2.updated_at = UtcTime{5, 0};
  // Ids are ordered by byte value, which puts capital B ahead of the small a. The order does not
  // depend on the input or on the update times.
  auto versions = sorted_focus_versions({p1, p2, text_helpers_project("focus_B", "z")});
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].id, "focus_B");
  EXPECT_EQ(versions[1], (FocusVersion{"focus_a", UtcTime{5, 0}}));
  EXPECT_EQ(versions[2].id, "focus_b");
}

TEST(PromptLines, TokenEstimate) {
  ClassificationRequest r;
  r.event.sender = "a";
  r.event.subject = "中b";
  EXPECT_EQ(estimate_input_tokens(r), 1u);  // 3 characters
  r.body_text = "cd";
  r.sanitized_preview = "e";
  r.memory.push_back(MemoryContextItem{"m", "f", "g", MemoryKind::Todo, 0.5f, std::nullopt});
  r.memory.push_back(MemoryContextItem{"n", "", "h", MemoryKind::Todo, 0.5f, std::nullopt});
  // The sum is 3 for sender and subject, 2 for the body, 1 for the preview and 3 for the memory
  // titles and summaries. The memory ids are not counted.
  EXPECT_EQ(estimate_input_tokens(r), 2u);  // 9 characters
  r.event.sender.clear();
  r.event.subject.clear();
  r.body_text.reset();
  r.sanitized_preview.reset();
  r.memory.clear();
  // The estimate never falls to zero for a request without text; one token is the floor.
  EXPECT_EQ(estimate_input_tokens(r), 1u);
}

// This type is local to the test, so build_tool_definitions has to be generic over its row type
// and reach these members by name. The schema is JSON held as text and is parsed during the build.
struct ToolRow {
  std::string name;
  std::string description;
  std::string input_schema;
};

TEST(PromptLines, ToolDefinitions) {
  std::vector<ToolRow> rows = {
      {"list_thread_lines", "List thread lines.", R"({"type":"object","properties":{}})"},
      {"search_emails", "Search.", R"({"type":"object","required":["query"]})"},
  };
  auto defs = build_tool_definitions(rows);
  ASSERT_TRUE(defs) << defs.error().to_string();
  ASSERT_EQ(defs->size(), 2u);
  // The dumped keys are in alphabetical order, not in the order of the schema text: properties now
  // stands before type.
  EXPECT_EQ((*defs)[0].dump(),
            R"({"function":{"description":"List thread lines.","name":"list_thread_lines",)"
            R"("parameters":{"properties":{},"type":"object"}},"type":"function"})");

  // One unreadable schema fails the whole build, even with valid rows on both sides of it. The
  // message names the tool, and column 8 is the last character of the broken text.
  rows.insert(rows.begin() + 1, ToolRow{"get_thread_detail", "Detail.", "{\"type\":"});
  auto bad = build_tool_definitions(rows);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Validation);
  EXPECT_EQ(bad.error().detail(),
            "invalid TandChat tool input schema for get_thread_detail: EOF while parsing a value "
            "at line 1 column 8");
}

}  // namespace
}  // namespace tandrel

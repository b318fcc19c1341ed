// MIME parsing, charset decoding and body extraction, over the .eml fixture corpus and small
// messages built in the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/text/text_helpers.h"
#include "mailwire/mime/body_extraction.h"
#include "mailwire/mime/charset.h"
#include "mailwire/mime/header_decoding.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TANDREL_SOURCE_DIR) + "/mailwire/tests/fixtures/eml/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_FALSE(out.str().empty()) << "missing fixture " << name;
  return out.str();
}

MimeMessage parse_or_die(const std::string& raw) {
  auto parsed = MimeMessage::parse(raw);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  return std::move(*parsed);
}

// Every text the extraction hands out must be valid UTF-8.
void expect_valid_utf8(const MailBodyParts& parts) {
  for (const auto& text : {parts.body_text, parts.preview_text, parts.body_html}) {
    if (text) {
      EXPECT_TRUE(is_valid_utf8(*text)) << *text;
    }
  }
  for (const auto& a : parts.attachments) {
    if (a.filename) {
      EXPECT_TRUE(is_valid_utf8(*a.filename)) << *a.filename;
    }
    EXPECT_TRUE(is_valid_utf8(a.mime_type));
  }
}

struct AttachmentRow {
  std::optional<std::string> filename;
  std::string mime_type;
  uint64_t size_bytes;
  std::string part_path;
  bool operator==(const AttachmentRow&) const = default;
};

std::vector<AttachmentRow> rows(const MailBodyParts& parts) {
  std::vector<AttachmentRow> out;
  for (const auto& a : parts.attachments) {
    out.push_back({a.filename, a.mime_type, a.size_bytes, a.part_path});
  }
  return out;
}

TEST(MimeFixtures, CorpusDecodesToTheRightUtf8Text) {
  struct Row {
    std::string file;
    std::string from;
    std::string subject;
    std::optional<std::string> body_text;
  };
  const Row cases[] = {
      {"gb2312_with_gbk_chars.eml", "朱镕 <zhu@example.cn>", "关于镕喆的报告",
       "朱镕基同志：\n陶喆的演唱会在周五。"},
      {"gb18030_four_byte.eml", "li@example.cn", "GB18030", "生僻字𠀀与表情😀。"},
      {"big5_hkscs.eml", "chan@example.hk", "會議通知", "今日嘅會議取消啫。"},
      {"split_encoded_words.eml", "张三 <zhang@example.com>", "会议通知：明天下午", "body"},
      {"unlabelled_gbk.eml", "a@example.com", "无标签", "没有字符集标签的正文"},
      {"html_only.eml", "news@example.com", "Newsletter",
       "本周 要闻\n\nA <b> &amp; 中文 &euro;\n\n x  y"},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.file);
    const MimeMessage message = parse_or_die(read_fixture(c.file));
    EXPECT_EQ(header_value(message.root(), "From"), c.from);
    EXPECT_EQ(header_value(message.root(), "subject"), c.subject);
    const MailBodyParts parts = extract_mail_body(message);
    EXPECT_EQ(parts.body_text, c.body_text);
    expect_valid_utf8(parts);
  }
}

TEST(MimeFixtures, Rfc2231FileNamesAndPartPaths) {
  const MailBodyParts parts =
      extract_mail_body(parse_or_die(read_fixture("rfc2231_filenames.eml")));
  EXPECT_EQ(parts.body_text, "See attached.");
  EXPECT_EQ(rows(parts), (std::vector<AttachmentRow>{
                             {"会议纪要 最终版.pdf", "application/pdf", 9, "1"},
                             {"季度报表.xlsx", "application/vnd.ms-excel", 4, "2"},
                         }));
  for (const auto& a : parts.attachments) EXPECT_EQ(a.id.rfind("attachment_", 0), 0u);
  expect_valid_utf8(parts);
}

TEST(MimeFixtures, CidImagesBecomeDataUris) {
  const MailBodyParts parts = extract_mail_body(parse_or_die(read_fixture("cid_image.eml")));
  ASSERT_TRUE(parts.body_html);
  EXPECT_NE(parts.body_html->find(R"(<img src="data:image/png;base64,iVBORw0KGgo)"),
            std::string::npos)
      << *parts.body_html;
  // A reference without a matching part stays as it was.
  EXPECT_NE(parts.body_html->find("src='cid:missing@x'"), std::string::npos);
  EXPECT_EQ(parts.body_text, "Logo:");
  EXPECT_TRUE(parts.attachments.empty());
  EXPECT_TRUE(parts.images.empty());
}

TEST(MimeFixtures, NestedMultipartsGiveTextHtmlAndPaths) {
  const MailBodyParts parts = extract_mail_body(parse_or_die(read_fixture("nested_multipart.eml")));
  EXPECT_EQ(parts.body_text, "Plain   text\n\nsecond paragraph");
  EXPECT_EQ(parts.preview_text, "Plain text second paragraph");
  ASSERT_TRUE(parts.body_html);
  EXPECT_NE(parts.body_html->find("data:image/gif;base64,R0lGODlhAQABAAAAACw="), std::string::npos);
  EXPECT_EQ(rows(parts), (std::vector<AttachmentRow>{
                             {"inner.csv", "text/csv", 3, "0.2"},
                             {"report.bin", "application/octet-stream", 5, "1"},
                         }));
}

TEST(MimeFixtures, AttachedTextFileIsNotTheBody) {
  const MailBodyParts parts =
      extract_mail_body(parse_or_die(read_fixture("html_with_text_attachment.eml")));
  EXPECT_EQ(parts.body_text, "请查收附件。");
  EXPECT_EQ(parts.preview_text, "请查收附件。");
  EXPECT_EQ(parts.body_html, "<p>请查收附件。</p>");
  EXPECT_EQ(rows(parts), (std::vector<AttachmentRow>{{"notes.txt", "text/plain", 29, "1"}}));
}

TEST(MimeHeaders, EncodedWordsAndRawBytes) {
  struct Row {
    std::string raw;
    std::string decoded;
  };
  const Row cases[] = {
      // A character split over two words of one charset.
      {" =?utf-8?B?5Lya6A==?=\r\n =?utf-8?B?rq7pgJrnn6U=?=", " 会议通知"},
      {"=?UTF-8?Q?caf=C3=A9_au_lait?=", "café au lait"},
      // Spaces between encoded words vanish; around plain words they stay.
      {"Re: =?utf-8?Q?a?= =?utf-8?Q?b?= end", "Re: ab end"},
      // Words in different charsets are decoded apart.
      {"=?gb2312?B?1tA=?= =?big5?B?pOU=?=", "中文"},
      // Not an encoded word: kept as written.
      {"=?utf-8?X?abc?= and =?broken", "=?utf-8?X?abc?= and =?broken"},
      // Raw 8-bit: UTF-8 when valid, else GB18030.
      {"\xE4\xB8\xAD", "中"},
      {"\xD6\xD0\xCE\xC4", "中文"},
      // An unknown charset label falls back the same way.
      {"=?x-unknown?B?1tA=?=", "中"},
  };
  for (const Row& c : cases) EXPECT_EQ(decode_header_text(c.raw), c.decoded) << c.raw;
}

// Shapes that made every "=?" search the rest of the header: each decodes as it always did, and
// the same shape at full size gives the same text.
TEST(MimeHeaders, UnclosedEncodedWordsAtFullSize) {
  struct Row {
    std::string unit;     // repeated
    std::string closing;  // once, after the repeats
    std::string decoded_unit;
    std::string decoded_closing;
  };
  const Row cases[] = {
      // Never closed.
      {"=?a?q?x", "", "=?a?q?x", ""},
      // Closed once at the very end, with white space inside: no word at all.
      {"=?a?q?x ", "?=", "=?a?q?x ", "?="},
      // A real word after each unclosed one still decodes.
      {"=?a?q?x =?utf-8?q?=C3=A9?= ", "", "=?a?q?x \u00e9 ", ""},
  };
  constexpr size_t kFullSize = 1'000'000;
  for (const Row& c : cases) {
    SCOPED_TRACE(c.unit);
    auto repeat = [](const std::string& unit, size_t times) {
      std::string out;
      out.reserve(unit.size() * times);
      for (size_t i = 0; i < times; ++i) out += unit;
      return out;
    };
    EXPECT_EQ(decode_header_text(repeat(c.unit, 3) + c.closing),
              repeat(c.decoded_unit, 3) + c.decoded_closing);
    const size_t times = kFullSize / c.unit.size();
    const std::string raw = repeat(c.unit, times) + c.closing;
    EXPECT_EQ(decode_header_text(raw), repeat(c.decoded_unit, times) + c.decoded_closing);
    // The same through a parsed message's Subject (trimmed, as header_value gives it).
    const MimeMessage message =
        parse_or_die("From: a@example.com\r\nSubject: " + raw + "\r\n\r\nbody\r\n");
    const std::string want = repeat(c.decoded_unit, times) + c.decoded_closing;
    EXPECT_EQ(header_value(message.root(), "Subject"), std::string(trim_unicode_whitespace(want)));
  }
}

TEST(MimeHeaders, Parameters) {
  struct Row {
    std::string raw;
    std::string name;
    std::optional<std::string> value;
  };
  const Row cases[] = {
      {R"(text/plain; charset="gb2312"; format=flowed)", "CHARSET", "gb2312"},
      {R"(text/plain; charset="gb2312"; format=flowed)", "format", "flowed"},
      {"attachment; filename*0*=utf-8''%E4%BC; filename*1*=%9A.txt", "filename", "会.txt"},
      {"attachment; filename*=''plain%20name", "filename", "plain name"},
      {R"(attachment; filename="a \"q\"; b.txt")", "filename", R"(a "q"; b.txt)"},
      {R"(application/pdf; name="=?utf-8?B?5Lya?= =?utf-8?B?6K6u?=.pdf")", "name", "会议.pdf"},
      // RFC 2231 wins over the plain form.
      {"attachment; filename=old.txt; filename*=utf-8''new.txt", "filename", "new.txt"},
      {"attachment; filename=", "filename", ""},
      {"attachment; size=3", "filename", std::nullopt},
      {"inline", "filename", std::nullopt},
  };
  for (const Row& c : cases) EXPECT_EQ(header_param(c.raw, c.name), c.value) << c.raw;
}

// The ids that place a message in its thread, from what senders write, within their budget.
TEST(MimeHeaders, ThreadReferences) {
  struct Row {
    std::string fields;
    std::vector<std::string> ids;
  } rows[] = {
      {"References: <a@x> <boss-budget-001>\r\n\t<c@x>\r\nIn-Reply-To: <c@x>\r\n",
       {"<a@x>", "<boss-budget-001>", "<c@x>"}},
      {"In-Reply-To: <boss-budget-001>\r\n", {"<boss-budget-001>"}},
      // Two ids in In-Reply-To say nothing of which one is the parent.
      {"In-Reply-To: <a@x> <b@x>\r\n", {}},
      {"References: a@x,b@x\r\n", {"<a@x>", "<b@x>"}},
      {"References: <a@x <b@x>\r\n", {"<b@x>"}},
      {"References: <>\r\n", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    const MimeMessage m = parse_or_die("From: a@x\r\n" + r.fields + "\r\nbody\r\n");
    EXPECT_EQ(thread_references(m.root(), 32, 4096), r.ids) << r.fields;
  }
  // A long chain keeps its start and its end; an id past the budget is left out; a field of
  // nothing but "<" costs no more than its length.
  std::string chain = "References:";
  for (int n = 0; n < 100; ++n) chain += " <m" + std::to_string(n) + "@x>";
  chain += " <" + std::string(5000, 'y') + "@x>";
  const auto kept =
      thread_references(parse_or_die("From: a@x\r\n" + chain + "\r\n\r\nb").root(), 32, 4096);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front(), "<m0@x>");
  EXPECT_EQ(kept[1], "<m69@x>");
  EXPECT_EQ(kept.back(), "<m99@x>");
  const auto none = thread_references(
      parse_or_die("From: a@x\r\nReferences: " + std::string(500000, '<') + "\r\n\r\nb").root(), 32,
      4096);
  EXPECT_TRUE(none.empty());
}

TEST(MimeHeaders, InputWithoutAMessageFailsToParse) {
  for (const std::string& raw :
       {std::string(), std::string("no header line\n\nbody"), std::string("\x00\x01", 2)}) {
    auto parsed = MimeMessage::parse(raw);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "no RFC 822 message in the data");
  }
}

TEST(MimeHeaders, DatesPathsAndFileNames) {
  const auto date = parse_mail_date("Tue, 04 Mar 2025 09:30:00 +0800");
  ASSERT_TRUE(date);
  EXPECT_EQ(format_rfc3339(*date), "2025-03-04T01:30:00Z");
  EXPECT_FALSE(parse_mail_date("not a date"));

  const MimeMessage message = parse_or_die(read_fixture("nested_multipart.eml"));
  struct Row {
    std::string path;
    std::optional<std::string> mime_type;
  };
  const Row cases[] = {
      {"0", "multipart/alternative"},
      {"0.1.1", "image/gif"},
      {"+1", "application/octet-stream"},
      {"0.2", "text/csv"},
      {"2", std::nullopt},
      {"", std::nullopt},
      {"0.", std::nullopt},
      {"a", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Row& c : cases) {
    auto part = part_at_path(message.root(), c.path);
    EXPECT_EQ(part ? std::optional(part->mime_type()) : std::nullopt, c.mime_type) << c.path;
  }
  EXPECT_EQ(part_file_name(*part_at_path(message.root(), "0.2")), "inner.csv");
  auto bytes = part_at_path(message.root(), "1")->decoded_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("\x00\x01\x02\x03\x04", 5));
}

TEST(MimeCharset, LabelsAndBadBytes) {
  struct Row {
    std::string bytes;
    std::optional<std::string> label;
    std::string text;
  };
  const Row cases[] = {
      {"\xE9\x46", "gb2312", "镕"},  // GBK-only character under a GB2312 label
      {"\xE9\x46", "GBK", "镕"},
      {"\x95\x32\x82\x36", "gb18030", "𠀀"},  // four-byte sequence
      {"\x9D\xEF", "big5", "嘅"},             // Hong Kong character under a Big5 label
      {"caf\xE9", "iso-8859-1", "café"},
      {"\"quoted\"", "\"utf-8\"", "\"quoted\""},
      {"a\xFF"
       "b",
       "utf-8", "a\uFFFDb"},
      {"\xD6\xD0", std::nullopt, "中"},    // not UTF-8, no label: GB18030
      {"\xE4\xB8\xAD", "us-ascii", "中"},  // 8-bit UTF-8 in "ASCII" mail
      {"\xD6\xD0", "x-made-up", "中"},
      {"\xE4\xB8\xAD", "x-made-up", "中"},
  };
  for (const Row& c : cases) {
    const std::string out =
        decode_charset(c.bytes, c.label ? std::optional<std::string_view>(*c.label) : std::nullopt);
    EXPECT_EQ(out, c.text) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(out));
  }
  EXPECT_EQ(sanitize_utf8("ok\xC0\xAF\xED\xA0\x80!"), "ok\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD!");
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

}  // namespace
}  // namespace tandrel

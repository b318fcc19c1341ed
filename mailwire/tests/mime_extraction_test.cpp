// The body extraction rules: text normalisation, HTML to text, body choice, inline images and
// the attachment walk, on small messages built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailwire/mime/body_extraction.h"

namespace tandrel {
namespace {

// A multipart/mixed message of the given parts (each its headers, a blank line and its body).
std::string mixed(const std::vector<std::string>& parts, const std::string& subtype = "mixed") {
  std::string out =
      "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/" +
      subtype + "; boundary=\"BOUND\"\r\n\r\n";
  for (const auto& p : parts) out += "--BOUND\r\n" + p + "\r\n";
  return out + "--BOUND--\r\n";
}

MailBodyParts extract(const std::string& raw) {
  auto message = MimeMessage::parse(raw);
  EXPECT_TRUE(message.has_value());
  return extract_mail_body(*message);
}

const std::string kPlain = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
const std::string kHtml = "Content-Type: text/html; charset=utf-8\r\n\r\n";

TEST(MimeExtraction, NormalizeBodyText) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc"},
      {"top\n  indented  \t\n\n\n\nnext\u3000\n", "top\n  indented\n\nnext"},
      {"\n \n x \n \n", "x"},
      {"", ""},
  };
  for (const Row& c : cases) EXPECT_EQ(normalize_body_text(c.in), c.out) << c.in;
}

TEST(MimeExtraction, HtmlToText) {
  struct Row {
    std::string html;
    std::string text;
  };
  const Row cases[] = {
      {"<p>one</p><p>two</p>", "one\n\ntwo"},
      {"<p>a</p><div></div><br><br/><hr><p>b</p>", "a\n\nb"},
      {"a<br>b", "a\nb"},
      {"x<b>y</b>z", "x y z"},
      {"&lt;a&gt; &amp;amp; &#20013;&#x6587; &euro; &AMP; & ;", "<a> &amp; 中文 &euro; &AMP; & ;"},
      {"&#xD800; &#1114112; &#x; &#99999999999; &verylongname;",
       "&#xD800; &#1114112; &#x; "
       "&#99999999999; &verylongname;"},
      {"&nbsp;&quot;&apos;", "\"'"},
      {"before<script>var a = '<p>';</script>after", "beforeafter"},
      {"keep<SCRIPT type=x>gone</Script >x", "keep"},  // "</script >" is no closing tag
      {"<scripts>kept</scripts>", "kept"},
      {"text<script>no end", "text"},
      {"<script>only</script>", ""},
      {"<html><head><title>T</title></head><body><header>Top</header>Rest</body></html>",
       "Top\nRest"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a  b"},
      {"a > b", "a   b"},  // a stray ">" separates like the last tag
      {"<p>x</p> > y", "x\n\n y"},
      {"end<unclosed tag", "end"},
      {"<!-- c -->z", "z"},
  };
  for (const Row& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// Shapes that made every "&" search the rest of the text, or every stray ">" read the last tag
// again: the same text as always, and at full size the same text as the small shape gives.
TEST(MimeExtraction, EntityAndTagShapesAtFullSize) {
  auto repeat = [](const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  struct Row {
    std::string unit;    // repeated
    std::string suffix;  // once, after the repeats
    std::string decoded_unit;
    std::string decoded_last;  // the last repeat with the suffix
  };
  const Row cases[] = {
      {"&", "", "&", "&"},
      {"&amp", ";", "&amp", "&"},  // only the last "&amp" reaches the ";"
      {"&#65", ";", "&#65", "A"},
      {"&#x4e2d", "", "&#x4e2d", "&#x4e2d"},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.unit + c.suffix);
    for (size_t times : {size_t{3}, size_t{1'000'000} / c.unit.size()}) {
      const std::string html = repeat(c.unit, times) + c.suffix;
      const std::string want = repeat(c.decoded_unit, times - 1) + c.decoded_last;
      EXPECT_EQ(decode_entities(html), want) << times;
      EXPECT_EQ(html_to_text(html), want) << times;
    }
  }
  // A long tag name, or a long run of "/" before it, followed by many stray ">".
  for (size_t n : {size_t{3}, size_t{1'000'000}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(html_to_text("x<" + std::string(n, 'a') + std::string(n, '>') + "y"),
              "x" + std::string(n, ' ') + "y");
    EXPECT_EQ(html_to_text("x<" + std::string(n, '/') + "p" + std::string(n, '>') + "y"), "x\n\ny");
  }
  EXPECT_EQ(decode_entities("&lt;&#60;&#x3C;&amp;lt;&lt&;lt;&#;&#x;&Lt;&#xFFFFFFFFF;&#x10FFFF;"),
            "<<<&lt;&lt&;lt;&#;&#x;&Lt;&#xFFFFFFFFF;\U0010FFFF");
  EXPECT_EQ(decode_entities("&#0000065;&#00000065;"), "A&#00000065;");

  // A whole message of 4 MB of "&": the HTML is the text as it stands, and the text made of it
  // is that text up to its budget.
  const std::string ampersands(4'000'000, '&');
  EXPECT_EQ(decode_entities(ampersands), ampersands);
  const MailBodyParts parts = extract(mixed({kHtml + ampersands}));
  EXPECT_EQ(parts.body_html, ampersands);
  EXPECT_EQ(parts.body_text, ampersands.substr(0, kMaxBodyTextBytes - kBodyCutMark.size()) +
                                 std::string(kBodyCutMark));
}

TEST(MimeExtraction, BodyChoice) {
  struct Row {
    std::string raw;
    std::optional<std::string> text;
    std::optional<std::string> html;
  };
  const Row cases[] = {
      {mixed({kPlain + "plain", kHtml + "<p>html</p>"}, "alternative"), "plain", "<p>html</p>"},
      // A blank plain part gives way to the HTML.
      {mixed({kPlain + " \r\n ", kHtml + "<p>html</p>"}, "alternative"), "html", "<p>html</p>"},
      {mixed({kHtml + "<script>x</script>"}), std::nullopt, "<script>x</script>"},
      // A text/plain part sent as an attachment is not the body.
      {mixed({"Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nnote"}),
       std::nullopt, std::nullopt},
      {mixed({"Content-Type: application/pdf\r\n\r\n%PDF"}), std::nullopt, std::nullopt},
  };
  for (const Row& c : cases) {
    const MailBodyParts parts = extract(c.raw);
    EXPECT_EQ(parts.body_text, c.text) << c.raw;
    EXPECT_EQ(parts.body_html, c.html) << c.raw;
    EXPECT_EQ(parts.preview_text.has_value(), c.text.has_value());
  }
}

TEST(MimeExtraction, AttachedPartsAreNeverTheBody) {
  const std::string attached_text =
      "Content-Type: text/plain; name=\"notes.txt\"\r\n"
      "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nattached notes";
  const std::string attached_html =
      "Content-Type: text/html; name=\"page.html\"\r\n"
      "Content-Disposition: attachment\r\n\r\n<p>attached page</p>";
  const std::string attached_mixed =
      "Content-Type: multipart/mixed; boundary=\"IN\"\r\n"
      "Content-Disposition: attachment\r\n\r\n--IN\r\n" +
      kPlain + "inside an attachment\r\n--IN--";
  struct Row {
    std::string raw;
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::vector<std::string> attachment_paths;
  };
  const Row cases[] = {
      // An HTML body with a .txt file: the text comes from the HTML, the file stays listed.
      {mixed({kHtml + "<p>html body</p>", attached_text}), "html body", "<p>html body</p>", {"1"}},
      // The file comes first: still not the body.
      {mixed({attached_text, kHtml + "<p>html body</p>"}), "html body", "<p>html body</p>", {"0"}},
      // An attached .html file is not body_html.
      {mixed({kPlain + "plain body", attached_html}), "plain body", std::nullopt, {"1"}},
      // Nor is anything inside an attached multipart.
      {mixed({attached_mixed}), std::nullopt, std::nullopt, {"0"}},
      // A message that is one attached file has nothing else to show: its text is the body.
      {"Subject: s\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
       "filename=a.txt\r\n\r\nwhole message\r\n",
       "whole message",
       std::nullopt,
       {}},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.raw);
    const MailBodyParts parts = extract(c.raw);
    EXPECT_EQ(parts.body_text, c.text);
    EXPECT_EQ(parts.body_html, c.html);
    std::vector<std::string> paths;
    for (const auto& a : parts.attachments) paths.push_back(a.part_path);
    EXPECT_EQ(paths, c.attachment_paths);
  }
}

TEST(MimeExtraction, PreviewIsCollapsedAndCut) {
  std::string body;
  for (int i = 0; i < 130; ++i) body += "字 \r\n";
  const MailBodyParts parts = extract(mixed({kPlain + body}));
  ASSERT_TRUE(parts.preview_text);
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "字 ";
  EXPECT_EQ(*parts.preview_text, expected + "...");
}

std::string image_part(const std::string& cid, size_t bytes) {
  std::string part = "Content-Type: image/png\r\n";
  if (!cid.empty()) part += "Content-ID: " + cid + "\r\n";
  return part + "\r\n" + std::string(bytes, 'x');
}

TEST(MimeExtraction, InlineImages) {
  const std::string html = kHtml + "<img src=\"cid:pic\"><img src=cid:pic>";
  struct Row {
    std::string image;
    bool inlined;
    bool second_inlined = true;  // the second reference too, when the first is
  };
  const Row cases[] = {
      {image_part("<pic>", 1024), true},
      {image_part(" << pic >> ", 10), true},
      // The largest image fits the budget of all inlined copies once, not twice.
      {image_part("<pic>", kMaxInlineImageBytes), true, false},
      {image_part("<pic>", kMaxInlineImageBytes + 1), false},
      {image_part("<other>", 10), false},
      {"Content-Type: application/octet-stream\r\nContent-ID: <pic>\r\n\r\nx", false},
  };
  for (const Row& c : cases) {
    const MailBodyParts parts = extract(mixed({html, c.image}, "related"));
    ASSERT_TRUE(parts.body_html);
    EXPECT_EQ(parts.body_html->rfind("<img src=\"data:image/png;base64,eHh4", 0) == 0, c.inlined)
        << parts.body_html->substr(0, 60);
    EXPECT_EQ(parts.body_html->find("cid:pic") == std::string::npos, c.inlined && c.second_inlined);
  }
}

size_t mime_extraction_count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// A small mail that names one large image many times must not grow into a huge body_html.
TEST(MimeExtraction, InlinedImagesShareOneBudget) {
  constexpr size_t kReferences = 100;
  constexpr size_t kImageBytes = 1024 * 1024;
  std::string html = kHtml;
  for (size_t i = 0; i < kReferences; ++i) html += "<img src=\"cid:pic\">";
  // A second image, under the per-image limit, named after the budget is spent.
  html += "<img src=\"cid:other\">";
  const std::string raw = mixed(
      {html, image_part("<pic>", kImageBytes), image_part("<other>", kMaxInlineImageBytes - 1)},
      "related");
  const MailBodyParts parts = extract(raw);
  ASSERT_TRUE(parts.body_html);

  const size_t uri_size =
      std::string_view("data:image/png;base64,").size() + 4 * ((kImageBytes + 2) / 3);
  const size_t inlined = kMaxInlinedImageTextBytes / uri_size;
  ASSERT_GT(inlined, 0u);
  ASSERT_LT(inlined, kReferences);
  EXPECT_EQ(mime_extraction_count_of(*parts.body_html, "data:image/png;base64,"), inlined);
  // The first references are inlined, the rest stay links.
  EXPECT_EQ(mime_extraction_count_of(*parts.body_html, "cid:pic"), kReferences - inlined);
  EXPECT_LT(parts.body_html->find("data:"), parts.body_html->find("cid:pic"));
  EXPECT_NE(parts.body_html->find("<img src=\"cid:other\">"), std::string::npos);
  EXPECT_LE(parts.body_html->size(), raw.size() + kMaxInlinedImageTextBytes);
  EXPECT_EQ(parts.body_html->size(),
            html.size() - kHtml.size() + inlined * (uri_size - std::string_view("cid:pic").size()));
}

TEST(MimeExtraction, AttachmentWalk) {
  const std::string doc =
      "Content-Type: application/msword; name=\"n.doc\"\r\n"
      "Content-Disposition: attachment; filename=\" \"\r\n\r\nDOC";
  const std::string inner = "Content-Type: multipart/mixed; boundary=\"IN\"\r\n\r\n--IN\r\n" +
                            kPlain + "a\r\n--IN\r\n" + kPlain + "b\r\n--IN\r\n" +
                            image_part("", 3) + "\r\n--IN--";
  const MailBodyParts parts = extract(mixed({inner, doc, image_part("<c>", 2), image_part("", 4),
                                             "Content-Type: image/gif\r\nContent-ID:\r\n\r\nGIF"}));
  std::vector<std::tuple<std::optional<std::string>, uint64_t, std::string>> got;
  for (const auto& a : parts.attachments) got.emplace_back(a.filename, a.size_bytes, a.part_path);
  // A blank "filename" gives no name and does not fall back to "name"; an image is listed
  // unless the HTML body shows it, whatever its Content-ID (there is no HTML here).
  EXPECT_EQ(got, (decltype(got){{std::nullopt, 3, "0.2"},
                                {std::nullopt, 3, "1"},
                                {std::nullopt, 2, "2"},
                                {std::nullopt, 4, "3"},
                                {std::nullopt, 3, "4"}}));
}

TEST(MimeExtraction, AttachmentsCappedAndASingleFileIsTheTopPart) {
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) {
    many.push_back("Content-Type: application/octet-stream; name=\"f" + std::to_string(i) +
                   "\"\r\n\r\nx");
  }
  const MailBodyParts parts = extract(mixed(many));
  ASSERT_EQ(parts.attachments.size(), kMaxAttachments);
  EXPECT_EQ(parts.attachments.back().filename, "f63");
  EXPECT_EQ(parts.attachments.back().part_path, "63");

  // A message that is one file: the file is the top part, "0".
  const MailBodyParts single =
      extract("Subject: s\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4\r\n");
  ASSERT_EQ(single.attachments.size(), 1u);
  EXPECT_EQ(single.attachments[0].part_path, "0");
  EXPECT_EQ(single.attachments[0].mime_type, "application/pdf");
  EXPECT_FALSE(single.body_text);
}

}  // namespace
}  // namespace tandrel

// Mail as senders write it, one minimal message per shape, checked by what a reader of the raw
// mail sees in it: undeclared 8-bit text in the charset it was written in, encoded words of a
// stateful charset, every part shown, listed or named in a note, the first of two Content-Type
// fields, old Date syntax, and bodies, subjects and part counts past their budgets.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "core/text/text_helpers.h"
#include "mailwire/mime/body_extraction.h"
#include "mailwire/mime/charset.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {
namespace {

MimeMessage parse_shape(const std::string& raw) {
  auto parsed = MimeMessage::parse(raw);
  EXPECT_TRUE(parsed.has_value());
  return std::move(*parsed);
}

std::string multipart(const std::string& type, const std::vector<std::string>& parts,
                      const std::string& boundary = "B") {
  std::string out = "Content-Type: multipart/" + type + "; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

std::string mail(const std::string& headers, const std::string& body_part) {
  return "From: a@example.com\r\nMIME-Version: 1.0\r\n" + headers + body_part;
}

// The UTF-8 text written in `charset`, as a sender's mail program writes it.
std::string encoded(const std::string& utf8, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(charset, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << charset;
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return out;
}

std::vector<std::string> paths_of(const MailBodyParts& parts) {
  std::vector<std::string> out;
  for (const auto& a : parts.attachments) {
    out.push_back(a.part_path + " " + a.mime_type + " " + a.filename.value_or("-") + " " +
                  std::to_string(a.size_bytes));
  }
  return out;
}

// Undeclared 8-bit text, in headers and bodies: the charset it was written in, not one fixed
// guess. A subject in the charset the body declares is read in it, as mail readers do.
TEST(MailShapes, UndeclaredEightBitText) {
  struct Row {
    std::string name;
    std::string raw;
    std::string subject;
    std::string body;
  };
  const std::string polish =
      "Dzień dobry, przesyłam zaległą fakturę za październik oraz zestawienie godzin";
  const std::string polish_latin2 = encoded(polish, "ISO-8859-2");
  const Row cases[] = {
      // A few accented letters among many: the detector names ISO-8859-2, and windows-1252,
      // which reads the same bytes as "Dzieñ dobry, przesy³am", does not read them better.
      {"a Polish subject and its body twin in ISO-8859-2, nothing declared",
       mail("Subject: " + polish_latin2 + "\r\n",
            "Content-Type: text/plain\r\n\r\n" + polish_latin2 + "\r\n"),
       polish, polish},
      {"Latin-1 subject, body declares ISO-8859-1",
       mail("Subject: Fr\xF6sche\r\n",
            "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n"
            "Die Fr\xF6sche sind gr\xFCn.\r\n"),
       "Frösche", "Die Frösche sind grün."},
      {"Latin-1 everywhere, nothing declared",
       mail("Subject: Forma\xE7\xE3o\r\n",
            "Content-Type: text/plain\r\n\r\nOl\xE1, segue a proposta de forma\xE7\xE3o.\r\n"),
       "Formação", "Olá, segue a proposta de formação."},
      {"an accented name in a Latin word",
       mail("Subject: Jos\xE9 Mar\xED"
            "a\r\n",
            "Content-Type: text/plain\r\n\r\ncaf\xE9\r\n"),
       "José María", "café"},
      {"GBK subject and body, nothing declared",
       mail("Subject: \xBB\xE1\xD2\xE9\xBC\xCD\xD2\xAA\r\n",
            "Content-Type: text/plain\r\n\r\n\xC4\xE3\xBA\xC3\xA3\xAC\xC7\xEB\xB2\xE9\xCA\xD5"
            "\xB8\xBD\xBC\xFE\xA1\xA3\r\n"),
       "会议纪要", "你好，请查收附件。"},
      {"a GBK name beside an address",
       mail("Subject: \xD6\xEC\xE9\x46 <zhu@example.cn>\r\n",
            "Content-Type: text/plain\r\n\r\nx\r\n"),
       "朱镕 <zhu@example.cn>", "x"},
      {"Big5 subject and body, nothing declared",
       mail("Subject: \xB7\x7C\xC4\xB3\xB3\x71\xAA\xBE\r\n",
            "Content-Type: text/plain\r\n\r\n\xA7\x41\xA6\x6E\xA1\x41\xBD\xD0\xAC\x64\xA6\xAC"
            "\xAA\xFE\xA5\xF3\xA1\x43\r\n"),
       "會議通知", "你好，請查收附件。"},
      {"UTF-8 under an ASCII label",
       mail("Subject: \xE4\xB8\xAD\xE6\x96\x87\r\n",
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n\xE4\xB8\xAD\r\n"),
       "中文", "中"},
      // ISO-2022-JP words each end back in ASCII; joined, the decoder saw a broken sequence
      // between them and put U+FFFD there.
      {"adjacent ISO-2022-JP encoded words",
       mail("Subject: =?ISO-2022-JP?B?GyRCJDMkcxsoQg==?= =?ISO-2022-JP?B?GyRCJEskQSRPGyhC?=\r\n",
            "Content-Type: text/plain\r\n\r\nx\r\n"),
       "こんにちは", "x"},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeMessage message = parse_shape(c.raw);
    EXPECT_EQ(header_value(message.root(), "Subject"), c.subject);
    EXPECT_EQ(extract_mail_body(message).body_text, c.body);
  }
}

// A subject of a few words or a body of a line in an undeclared charset gives a detector too
// little to go on; the mail itself says more. A charset declared on another part or header reads
// it, else the language of the text the mail holds in a known charset picks among that
// language's charsets, else the detector is given all of the mail's undeclared text at once.
TEST(MailShapes, ShortUndeclaredTextIsReadByWhatTheMailSays) {
  struct Row {
    std::string name;
    std::string raw;
    std::string subject;
    std::string body;
  };
  const std::string sjis_meeting =
      "\x89\xEF\x8B"
      "c\x82\xCC\x8C\x8F";                                                 // 会議の件
  const std::string euc_kr_meeting = "\xC8\xB8\xC0\xC7 \xBE\xC8\xB3\xBB";  // 회의 안내
  const std::string koi8_invoice =
      "\xF3\xDE\xA3\xD4 \xCE\xC1 \xCF\xD0\xCC\xC1\xD4\xD5";  // Счёт на оплату
  const std::string cp1250_body =
      "Dobr\xFD den, pos\xEDl\xE1m fakturu. D\xECkuji, Petr \x8A\x9D"
      "astn\xFD";
  const std::string czech_body = "Dobrý den, posílám fakturu. Děkuji, Petr Šťastný";
  const Row cases[] = {
      {"Shift_JIS subject, a Japanese body in UTF-8",
       mail("Subject: " + sjis_meeting + "\r\n",
            "Content-Type: text/plain; charset=utf-8\r\n\r\n明日の会議の資料をお送りします。\r\n"),
       "会議の件", "明日の会議の資料をお送りします。"},
      {"Shift_JIS subject, an attachment named in Shift_JIS",
       mail(
           "Subject: \x8C\xA9\x90\xCF\x8F\x91\x82\xCC\x91\x97\x95t\r\n",
           multipart("mixed", {"Content-Type: text/plain\r\n\r\nsee attached",
                               "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                               "filename*=shift_jis''%8C%A9%90%CF%8F%91%2E%70%64%66\r\n\r\n%PDF"})),
       "見積書の送付", "see attached"},
      {"Shift_JIS subject, a longer Shift_JIS body, nothing declared",
       mail("Subject: " + sjis_meeting + "\r\n",
            "Content-Type: text/plain\r\n\r\n"
            "\x82\xA2\x82\xC2\x82\xE0\x82\xA8\x90\xA2\x98"
            "b\x82\xC9\x82\xC8\x82\xC1\x82\xC4\x82"
            "\xA8\x82\xE8\x82\xDC\x82\xB7\x81"
            "B\x90\xE6\x93\xFA\x82\xB2\x88\xCB\x97\x8A\x82\xA2"
            "\x82\xBD\x82\xBE\x82\xA2\x82\xBD\x8C\xA9\x90\xCF\x8F\x91\x82\xF0\x82\xA8\x91\x97\x82"
            "\xE8\x82\xA2\x82\xBD\x82\xB5\x82\xDC\x82\xB7\x81"
            "B\r\n"),
       "会議の件", "いつもお世話になっております。先日ご依頼いただいた見積書をお送りいたします。"},
      {"EUC-KR subject, a Korean body in UTF-8",
       mail("Subject: " + euc_kr_meeting + "\r\n",
            "Content-Type: text/plain; charset=utf-8\r\n\r\n안녕하세요, 회의 자료를 "
            "보내드립니다.\r\n"),
       "회의 안내", "안녕하세요, 회의 자료를 보내드립니다."},
      {"EUC-KR subject, the sender's name in EUC-KR",
       mail("Reply-To: =?euc-kr?B?sei5zrz2?= <kim@example.kr>\r\nSubject: " + euc_kr_meeting +
                "\r\n",
            "Content-Type: text/plain\r\n\r\nx\r\n"),
       "회의 안내", "x"},
      {"ISO-8859-2 subject, the sender's name in ISO-8859-2",
       mail("Reply-To: =?iso-8859-2?B?UGF3ZbMgTm93YWs=?= <pawel@example.pl>\r\n"
            "Subject: Spotkanie w \xB6rod\xEA\r\n",
            "Content-Type: text/plain\r\n\r\nx\r\n"),
       "Spotkanie w środę", "x"},
      {"ISO-8859-2 subject, a Polish body in UTF-8",
       mail("Subject: Faktura za pa\xBC"
            "dziernik\r\n",
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "Dzień dobry, w załączniku przesyłam fakturę.\r\n"),
       "Faktura za październik", "Dzień dobry, w załączniku przesyłam fakturę."},
      {"KOI8-R subject, a Russian body in UTF-8",
       mail("Subject: " + koi8_invoice + "\r\n",
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "Здравствуйте! Прошу оплатить счёт до пятницы.\r\n"),
       "Счёт на оплату", "Здравствуйте! Прошу оплатить счёт до пятницы."},
      {"KOI8-R subject, the sender's name in KOI8-R",
       mail("Reply-To: =?koi8-r?B?6dfBziDwxdTSz9c=?= <ivan@example.ru>\r\nSubject: " +
                koi8_invoice + "\r\n",
            "Content-Type: text/plain\r\n\r\nx\r\n"),
       "Счёт на оплату", "x"},
      {"a short windows-1250 body, the subject in windows-1250",
       mail("Subject: =?windows-1250?B?RmFrdHVyYSB6YSBi+GV6ZW4=?=\r\n",
            "Content-Type: text/plain\r\n\r\n" + cp1250_body + "\r\n"),
       "Faktura za březen", czech_body},
      {"a short windows-1250 body, its HTML alternative declared",
       mail("Subject: Faktura\r\n",
            multipart("alternative", {"Content-Type: text/plain\r\n\r\n" + cp1250_body,
                                      "Content-Type: text/html; charset=windows-1250\r\n\r\n<p>" +
                                          cp1250_body + "</p>"})),
       "Faktura", czech_body},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeMessage message = parse_shape(c.raw);
    EXPECT_EQ(header_value(message.root(), "Subject"), c.subject);
    EXPECT_EQ(extract_mail_body(message).body_text, c.body);
  }
}

// A short undeclared text in a mail that says nothing else of its charset: what the text
// carries itself decides. Kana and Hangul words name their languages, accented letters that keep
// their words whole name a Latin charset (the detector's language confidence among equals), and
// words of another alphabet the charset of that alphabet whose reading keeps them whole. Where
// nothing tells the charsets apart, the detector's own reading stands: EUC-JP kana are the bytes of
// Big5's most common ideographs, and "ř" in windows-1250 is "ø" in windows-1252, both letters.
TEST(MailShapes, ShortUndeclaredTextAloneIsReadByWhatItCarries) {
  struct Row {
    std::string text;
    const char* charset;
    bool in_subject;
    bool told = true;  // whether the text carries enough to tell its charset
  };
  const Row cases[] = {
      {"会议纪要", "GB18030", true},
      {"关于下周项目评审的安排", "GB18030", true},
      {"报价单", "GB18030", true},
      {"你好，请查收附件。", "GB18030", false},
      {"會議通知", "Big5", true},
      {"你好，請查收附件。", "Big5", false},
      {"会議の件", "Shift_JIS", true},
      {"見積書の送付", "Shift_JIS", true},
      {"明日の会議の資料をお送りします。", "Shift_JIS", false},
      {"会議の件", "EUC-JP", true, false},
      {"회의 안내", "EUC-KR", true},
      {"견적서 송부", "EUC-KR", true},
      {"안녕하세요, 회의 자료를 보내드립니다.", "EUC-KR", false},
      {"Счёт на оплату", "KOI8-R", true},
      {"Здравствуйте! Прошу оплатить счёт до пятницы.", "KOI8-R", false},
      {"Счёт на оплату", "windows-1251", true},
      {"Добрый день, высылаю договор на подпись.", "windows-1251", false},
      {"Spotkanie w środę", "ISO-8859-2", true},
      {"Faktura za październik", "ISO-8859-2", true},
      {"Dzień dobry, w załączniku przesyłam fakturę.", "ISO-8859-2", false},
      {"Dobrý den, posílám fakturu. Děkuji, Petr Šťastný", "windows-1250", false},
      {"Faktura za březen", "windows-1250", true, false},
      {"Frösche", "windows-1252", true},
      {"Formação", "windows-1252", true},
      {"José María", "windows-1252", true},
      {"Olá, segue a proposta de formação.", "windows-1252", false},
      {"Réunion de lundi", "windows-1252", true},
      {"Die Frösche sind grün.", "windows-1252", false},
      {"Συνάντηση αύριο", "ISO-8859-7", true},
      {"Toplantı notları", "windows-1254", true},
      {"פגישה מחר", "windows-1255", true},
      {"اجتماع الغد", "windows-1256", true},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.text);
    const std::string bytes = encoded(c.text, c.charset);
    const MimeMessage message =
        c.in_subject ? parse_shape(mail("Subject: " + bytes + "\r\n",
                                        "Content-Type: text/plain\r\n\r\nx\r\n"))
                     : parse_shape(mail("Subject: x\r\n",
                                        "Content-Type: text/plain\r\n\r\n" + bytes + "\r\n"));
    const std::string read = c.in_subject ? header_value(message.root(), "Subject").value_or("")
                                          : extract_mail_body(message).body_text.value_or("");
    EXPECT_TRUE(is_valid_utf8(read));
    if (c.told) {
      EXPECT_EQ(read, c.text);
    } else {
      EXPECT_NE(read, c.text) << "now told apart: mark the row so";
    }
  }
}

TEST(MailShapes, DetectedCharsets) {
  struct Row {
    std::string bytes;
    std::string charset;
  };
  const Row cases[] = {
      {"caf\xC3\xA9", "UTF-8"},
      {"Fr\xF6sche", "windows-1252"},
      {"\xD6\xD0\xCE\xC4", "GB18030"},     // 中文
      {"\xA4\xA4\xA4\xE5", "Big5-HKSCS"},  // 中文
      // Long text: ICU's detector has enough to go on.
      {"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x93\x59\x95\x74\x83\x74\x83\x40\x83\x43"
       "\x83\x8B\x82\xF0\x82\xB2\x8A\x6D\x94\x46\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\x8D\xA1"
       "\x8F\x54\x82\xCC\x90\x69\x92\xBB\x82\xC5\x82\xB7\x81\x42",
       "Shift_JIS"},
      // Korean: its two-byte pairs would also read as GB18030, but not as Chinese text.
      {"\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4, \xC3\xB7\xBA\xCE \xC6\xC4\xC0\xCF\xC0\xBB "
       "\xC8\xAE\xC0\xCE\xC7\xD8 \xC1\xD6\xBC\xBC\xBF\xE4. \xC0\xCC\xB9\xF8 \xC1\xD6 "
       "\xC1\xF8\xC7\xE0 "
       "\xBB\xF3\xC8\xB2\xC0\xD4\xB4\xCF\xB4\xD9.",
       "EUC-KR"},
  };
  for (const Row& c : cases) EXPECT_EQ(detect_charset(c.bytes), c.charset) << c.bytes;
}

// Every part is shown as body text, listed as an attachment, or counted in a note.
TEST(MailShapes, NoPartIsLost) {
  const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  const std::string html = "Content-Type: text/html; charset=utf-8\r\n\r\n";
  const std::string png = "Content-Type: image/png\r\nContent-ID: <logo>\r\n\r\nPNGDATA";
  struct Row {
    std::string name;
    std::string raw;
    std::optional<std::string> text;
    bool html;
    std::vector<std::string> attachments;  // path, type, name, size
  };
  const Row cases[] = {
      {"the whole body is one file",
       mail("Subject: s\r\n",
            "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
            "Content-Disposition: attachment\r\n\r\n%PDF-1.4\r\n"),
       std::nullopt,
       false,
       {"0 application/pdf a.pdf 10"}},
      {"a single calendar part",
       mail("Subject: s\r\n", "Content-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n"),
       std::nullopt,
       false,
       {"0 text/calendar - 17"}},
      {"named inline text parts after the first",
       mail("Subject: s\r\n",
            multipart("mixed",
                      {plain + "body", "Content-Type: text/plain; name=\"log.txt\"\r\n\r\nlog",
                       "Content-Type: text/html; name=\"page.html\"\r\n\r\n<p>p</p>"})),
       "body",
       false,
       {"1 text/plain log.txt 3", "2 text/html page.html 8"}},
      {"unnamed inline text parts read on after the body",
       mail("Subject: s\r\n", multipart("mixed", {plain + "first", png, plain + "second"})),
       "first\n\nsecond",
       false,
       {"1 image/png - 7"}},
      {"an image in a multipart/related without HTML",
       mail("Subject: s\r\n", multipart("related", {plain + "see the logo", png})),
       "see the logo",
       false,
       {"1 image/png - 7"}},
      {"an image the HTML shows is not listed; one it does not name is",
       mail("Subject: s\r\n",
            multipart("related", {html + "<img src=\"cid:logo\">", png,
                                  "Content-Type: image/gif\r\nContent-ID: <x>\r\n\r\nGIF"})),
       std::nullopt,
       true,
       {"2 image/gif - 3"}},
      {"the other forms of an alternative are not listed",
       mail("Subject: s\r\n",
            multipart("alternative", {plain + "plain", html + "<p>html</p>",
                                      "Content-Type: text/enriched\r\n\r\nrich"})),
       "plain",
       true,
       {}},
      {"a second alternative group stands for itself",
       mail("Subject: s\r\n",
            multipart("mixed",
                      {multipart("alternative", {plain + "one", html + "<p>one</p>"}, "A1"),
                       multipart("alternative", {plain + "two", html + "<p>two</p>"}, "A2")})),
       "one",
       true,
       {"1.0 text/plain - 3"}},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeMessage message = parse_shape(c.raw);
    const MailBodyParts parts = extract_mail_body(message);
    EXPECT_EQ(parts.body_text, c.text);
    EXPECT_EQ(parts.body_html.has_value(), c.html);
    EXPECT_EQ(paths_of(parts), c.attachments);
    EXPECT_TRUE(parts.notes.empty());
    // Every listed part can be fetched by its path.
    for (const auto& a : parts.attachments) {
      auto part = part_at_path(message.root(), a.part_path);
      ASSERT_TRUE(part) << a.part_path;
      EXPECT_EQ(part->mime_type(), a.mime_type);
    }
  }
}

std::string nested(size_t depth, const std::string& leaf) {
  std::string raw = "From: a@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
  for (size_t i = 0; i < depth; ++i) {
    raw += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
           std::to_string(i) + "\r\n";
  }
  raw += leaf;
  for (size_t i = depth; i-- > 0;) raw += "\r\n--b" + std::to_string(i) + "--";
  return raw + "\r\n";
}

TEST(MailShapes, WhatCannotBeShownIsNamed) {
  // 70 files: the first 64 listed, the rest counted.
  std::vector<std::string> files;
  for (int i = 0; i < 70; ++i) {
    files.push_back("Content-Type: application/octet-stream; name=\"f" + std::to_string(i) +
                    "\"\r\n\r\nx");
  }
  MailBodyParts parts =
      extract_mail_body(parse_shape(mail("Subject: s\r\n", multipart("mixed", files))));
  EXPECT_EQ(parts.attachments.size(), kMaxAttachments);
  EXPECT_EQ(parts.notes, std::vector<std::string>{"附件过多，另有 6 个未列出"});

  // Nested past the depth that is read: the text down there is not lost silently.
  parts = extract_mail_body(parse_shape(nested(1500, "Content-Type: text/plain\r\n\r\ndeep text")));
  EXPECT_FALSE(parts.body_text);
  ASSERT_EQ(parts.notes.size(), 1u);
  EXPECT_TRUE(parts.notes[0].starts_with("邮件层级过深，第 1000 层以下的 ")) << parts.notes[0];
  // Within the depth, the same text is the body.
  parts = extract_mail_body(parse_shape(nested(900, "Content-Type: text/plain\r\n\r\ndeep text")));
  EXPECT_EQ(parts.body_text, "deep text");
  EXPECT_TRUE(parts.notes.empty());
}

TEST(MailShapes, FirstOfTwoContentTypesCounts) {
  const std::string raw =
      "From: a@example.com\r\nSubject: two types\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"X\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "--X\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--X\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n\r\n%PDF\r\n--X--\r\n";
  const MimeMessage message = parse_shape(raw);
  EXPECT_EQ(message.root().mime_type(), "multipart/mixed");
  // The headers the rest of the program reads are all still there.
  EXPECT_EQ(header_value(message.root(), "Subject"), "two types");
  const MailBodyParts parts = extract_mail_body(message);
  EXPECT_EQ(parts.body_text, "hello");
  EXPECT_EQ(paths_of(parts), std::vector<std::string>{"1 application/pdf a.pdf 4"});
}

// Below the top level too: a nested part with two Content-Type fields is read by its first,
// whichever of the two names a multipart, and the parts beside and below it stay whole.
TEST(MailShapes, FirstOfTwoContentTypesCountsInNestedParts) {
  struct Row {
    std::string name;
    std::string raw;
    std::string text;
    std::string html;
    std::vector<std::string> paths;
  };
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"Y\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "--Y\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\xE4\xBD\xA0\xE5\xA5\xBD\r\n"
      "--Y\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n--Y--\r\n";
  const std::string pdf = "Content-Type: application/pdf; name=\"a.pdf\"\r\n\r\n%PDF";
  const Row cases[] = {
      {"a multipart first, a text type second",
       mail("Subject: nested\r\n", multipart("mixed", {alternative, pdf}, "X")),
       "你好",
       "<p>hi</p>",
       {"1 application/pdf a.pdf 4"}},
      {"two levels down, under a related part",
       mail("Subject: nested\r\n",
            multipart("mixed",
                      {"Content-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\n" +
                           alternative + "\r\n--R--",
                       pdf},
                      "X")),
       "你好",
       "<p>hi</p>",
       {"1 application/pdf a.pdf 4"}},
      {"a text type first, a multipart second",
       mail("Subject: nested\r\n",
            multipart("mixed",
                      {"Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Type: multipart/alternative; boundary=\"Z\"\r\n\r\nplain words",
                       pdf},
                      "X")),
       "plain words",
       "",
       {"1 application/pdf a.pdf 4"}},
      {"the first type's parameters, not the second's",
       mail("Subject: nested\r\n",
            multipart("mixed",
                      {"Content-Type: text/plain; charset=gbk\r\n"
                       "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n\xC4\xE3\xBA\xC3",
                       pdf},
                      "X")),
       "你好",
       "",
       {"1 application/pdf a.pdf 4"}},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeMessage message = parse_shape(c.raw);
    const MailBodyParts parts = extract_mail_body(message);
    EXPECT_EQ(parts.body_text.value_or(""), c.text);
    EXPECT_EQ(parts.body_html.value_or(""), c.html);
    EXPECT_EQ(paths_of(parts), c.paths);
    EXPECT_EQ(header_value(message.root(), "Subject"), "nested");
  }
}

TEST(MailShapes, OldDateSyntaxKeepsItsTime) {
  struct Row {
    std::string date;
    std::string utc;
  };
  const Row cases[] = {
      {"Tue, 04 Mar 2025 09:30:00 +0800", "2025-03-04T01:30:00Z"},
      // RFC 5322 appendix A.6.3, and its kin.
      {"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600", "1997-11-21T15:55:06Z"},
      {"Thu,\r\n 13\r\n   Feb\r\n  1969\r\n 23:32\r\n  -0330 (Newfoundland Time)",
       "1969-02-14T03:02:00Z"},
      {"Tue, 04 Mar 2025 09:30:00 (CST) +0800", "2025-03-04T01:30:00Z"},
      {"Tue, 04 Mar 2025 09 : 30 : 00 +0800", "2025-03-04T01:30:00Z"},
      {"(day) Tue (x), 4 (y) Mar (z) 2025 09:30 (w) +0800", "2025-03-04T01:30:00Z"},
      {"Tue, 04 Mar 25 09:30:00 EST", "2025-03-04T14:30:00Z"},
      {"Tue, 04 Mar 99 09:30:00 GMT", "1999-03-04T09:30:00Z"},
      {"Tue, 04 Mar 2025 09:30:00.123 +0800", "2025-03-04T01:30:00Z"},
      {"Tue, 04 Mar 2025 09:30:00 GMT+0800", "2025-03-04T01:30:00Z"},
      {"Tue, 04 Mar 2025 09:30:00 +08:00", "2025-03-04T01:30:00Z"},
      {"Tue, 04 Mar 2025 09:30:00", "2025-03-04T09:30:00Z"},
      {"Tue Mar  4 09:30:00 2025", "2025-03-04T09:30:00Z"},  // asctime, read by GMime
  };
  for (const Row& c : cases) {
    const auto date = parse_mail_date(c.date);
    ASSERT_TRUE(date) << c.date;
    EXPECT_EQ(format_rfc3339(*date), c.utc) << c.date;
  }
  for (const char* bad :
       {"not a date", "Tue, 31 Feb 2025 09:30:00 +0800", "Tue, 04 Mar 2025 25:30:00 +0800"}) {
    EXPECT_FALSE(parse_mail_date(bad)) << bad;
  }
}

std::string repeated(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

TEST(MailShapes, BodiesKeepToTheirBudgets) {
  // A text body twice the budget: cut on a line, marked where, and named in a note.
  const std::string line = "第一行文字 line of text\r\n";
  MailBodyParts parts = extract_mail_body(
      parse_shape(mail("Subject: s\r\n", "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                                             repeated(line, 2 * kMaxBodyTextBytes))));
  ASSERT_TRUE(parts.body_text);
  EXPECT_LE(parts.body_text->size(), kMaxBodyTextBytes);
  EXPECT_GT(parts.body_text->size(), kMaxBodyTextBytes - 1024);
  EXPECT_TRUE(parts.body_text->ends_with(std::string("line of text") + std::string(kBodyCutMark)));
  EXPECT_TRUE(is_valid_utf8(*parts.body_text));
  EXPECT_EQ(parts.notes, std::vector<std::string>{"正文过长，只保存了前 2 MB 的文字"});
  ASSERT_TRUE(parts.preview_text);
  EXPECT_TRUE(parts.preview_text->ends_with("..."));

  // An HTML body past its budget, base64 on the wire: cut before a tag it would split.
  const std::string html = repeated("<p>段落 paragraph</p>", 2 * kMaxBodyHtmlBytes);
  std::string encoded;
  {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < html.size(); i += 3) {
      const uint32_t n = (uint8_t(html[i]) << 16) |
                         (i + 1 < html.size() ? uint8_t(html[i + 1]) << 8 : 0) |
                         (i + 2 < html.size() ? uint8_t(html[i + 2]) : 0);
      encoded += kAlphabet[(n >> 18) & 63];
      encoded += kAlphabet[(n >> 12) & 63];
      encoded += i + 1 < html.size() ? kAlphabet[(n >> 6) & 63] : '=';
      encoded += i + 2 < html.size() ? kAlphabet[n & 63] : '=';
      if (encoded.size() % 78 == 76) encoded += "\r\n";
    }
  }
  parts = extract_mail_body(parse_shape(mail("Subject: s\r\n",
                                             "Content-Type: text/html; charset=utf-8\r\n"
                                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                                                 encoded)));
  ASSERT_TRUE(parts.body_html);
  EXPECT_LE(parts.body_html->size(), kMaxBodyHtmlBytes);
  EXPECT_TRUE(parts.body_html->ends_with("</p>"));
  ASSERT_TRUE(parts.body_text);
  EXPECT_LE(parts.body_text->size(), kMaxBodyTextBytes);
  EXPECT_EQ(parts.notes, (std::vector<std::string>{"正文过长，只保存了前 2 MB 的文字",
                                                   "HTML 正文过长，只保存了前 4 MB"}));
}

TEST(MailShapes, ByteSizes) {
  EXPECT_EQ(format_byte_size(512), "512 B");
  EXPECT_EQ(format_byte_size(3584), "3.5 KB");
  EXPECT_EQ(format_byte_size(2 * 1024 * 1024), "2 MB");
  EXPECT_EQ(format_byte_size(76600000), "73.1 MB");
  EXPECT_EQ(utf8_prefix("中文", 4), "中");
  EXPECT_EQ(utf8_prefix("中文", 6), "中文");
}

}  // namespace
}  // namespace tandrel

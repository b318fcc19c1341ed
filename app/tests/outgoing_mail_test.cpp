// Outgoing drafts and the MIME text built for sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "app/mail/mail_service.h"
#include "app/mail/smtp/outgoing_mime.h"
#include "app/tests/service_test_support.h"
#include "core/time/utc_time.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// ---------------------------------------------------------------------------------------------
// Building the message

TEST(OutgoingMime, MessageIdPieces) {
  // The domain is the piece after the first at sign, up to a second one if there is one. With no
  // at sign, or nothing behind it, the fallback constant is used, so a Message-ID always gets a
  // right-hand side.
  struct Row {
    std::string from, domain;
  } rows[] = {{"a@example.com", "example.com"},
              {"a@b@c", "b"},
              {"nobody", std::string(kFallbackMessageIdDomain)},
              {"trailing@", std::string(kFallbackMessageIdDomain)}};
  for (const auto& r : rows) EXPECT_EQ(message_id_domain(r.from), r.domain) << r.from;
  // Blanks and repeated angle brackets are stripped, leaving the bare id; a value of brackets
  // alone becomes empty.
  EXPECT_EQ(normalize_message_id("  <<abc@x>>  "), "abc@x");
  EXPECT_EQ(normalize_message_id("<>"), "");
}

// A name written inside the address field wins over the separately supplied one, and a supplied
// name of blanks counts as none.
TEST(OutgoingMime, MailboxFieldParsing) {
  struct Row {
    std::string address;
    std::optional<std::string> name;
    std::string want_address;  // empty: an error is expected
    std::string want_text;     // the error text, or the display name
  } rows[] = {
      {"a@example.com", std::nullopt, "a@example.com", ""},
      {"a@example.com", "张三", "a@example.com", "张三"},
      {"a@example.com", "  ", "a@example.com", ""},
      {"李四 <b@example.com>", "张三", "b@example.com", "李四"},
      {"", std::nullopt, "", "收件人不能为空"},
      {"a@x.com, b@y.com", std::nullopt, "",
       "收件人地址格式错误：「a@x.com, b@y.com」里有不止一个地址"},
  };
  for (const auto& r : rows) {
    auto got = parse_mailbox_field(r.address, r.name, "收件人");
    if (r.want_address.empty()) {
      ASSERT_FALSE(got) << r.address;
      EXPECT_EQ(got.error().kind(), AppError::Kind::Validation);
      // Only the start is compared, because the full error text may go on with advice to the user.
      EXPECT_TRUE(got.error().detail().starts_with(r.want_text)) << got.error().detail();
    } else {
      ASSERT_TRUE(got) << r.address << ": " << got.error().to_string();
      EXPECT_EQ(got->address, r.want_address);
      EXPECT_EQ(got->display_name.value_or(""), r.want_text) << r.address;
    }
  }
}

// parse_recipient requires something on both sides of the at sign, but the domain may be a single
// label without a dot.
TEST(OutgoingMime, ARecipientNeedsADomain) {
  struct Row {
    std::string entry;
    // One column serves both outcomes. Error texts begin with the field label and the expected
    // addresses do not, so a row that ends the wrong way fails in either branch below.
    std::string want;  // the address, or the start of the error text
  } rows[] = {
      {"王磊 <wang@example.cn>", "wang@example.cn"},
      {"a@b", "a@b"},
      {"不是地址", "收件人地址格式错误：「不是地址」缺少 @ 和后面的域名"},
      {"王磊 <wang>", "收件人地址格式错误：「王磊 <wang>」缺少 @"},
      {"wang@", "收件人地址格式错误："},
      {"@example.com", "收件人地址格式错误："},
  };
  for (const auto& r : rows) {
    auto got = parse_recipient(r.entry, "收件人");
    if (got) {
      EXPECT_EQ(got->address, r.want) << r.entry;
    } else {
      EXPECT_TRUE(got.error().detail().starts_with(r.want))
          << r.entry << ": " << got.error().detail();
      EXPECT_TRUE(r.want.starts_with("收件人")) << r.entry << " refused";
    }
  }
}

// A full-width separator splits recipients where the page splits them, so an entry that still
// holds one is several mailboxes, never one mangled address; inside a quoted name, or in a name
// before the address, it is text.
TEST(OutgoingMime, FullWidthSeparatorsMakeSeveralMailboxes) {
  // Even a trailing separator with nothing after it refuses the entry. In the last row the quoted
  // name holds a backslash-escaped quote, so the separator after it is still inside the quotes,
  // and the name comes back without the backslash.
  struct Row {
    std::string entry;
    std::string address;  // empty: refused as more than one mailbox
    std::string name;
  } rows[] = {
      {"wanglei@huaxin-tech.test；zhaomin@huaxin-tech.test", "", ""},
      {"a@x.test，b@x.test", "", ""},
      {"a@x.test、b@x.test", "", ""},
      {"王磊 <wang@x.test>；赵敏 <zhao@x.test>", "", ""},
      {"<wang@x.test；zhao@x.test>", "", ""},
      {"wang@x.test；", "", ""},
      {"华信科技，王磊 <wang@x.test>", "wang@x.test", "华信科技，王磊"},
      {"\"王磊，市场部\" <wang@x.test>", "wang@x.test", "王磊，市场部"},
      {"\"Wang, Lei\" <wang@x.test>", "wang@x.test", "Wang, Lei"},
      {"\"a\\\"，b\" <wang@x.test>", "wang@x.test", "a\"，b"},
  };
  for (const auto& r : rows) {
    auto got = parse_recipient(r.entry, "收件人");
    if (r.address.empty()) {
      ASSERT_FALSE(got) << r.entry << " read as " << got->address;
      // The refusal is compared in full: it quotes the entry exactly as typed and tells the user
      // how to correct the draft.
      EXPECT_EQ(
          got.error().detail(),
          "收件人地址格式错误：「" + r.entry +
              "」里有不止一个地址：请在草稿里重新填写这一栏（多个地址用逗号分开）并保存后再发送");
    } else {
      ASSERT_TRUE(got) << r.entry << ": " << got.error().to_string();
      EXPECT_EQ(got->address, r.address) << r.entry;
      EXPECT_EQ(got->display_name.value_or(""), r.name) << r.entry;
    }
  }
}

// An entry typed with full-width forms of the address characters is read as the address it
// plainly is, or refused with a sentence naming the character; what the grammar has no place for
// never reaches the envelope.
TEST(OutgoingMime, FullWidthFormsOfAnAddress) {
  // Full-width letters, digits and address punctuation map to their ASCII forms; for example
  // U+FF57 becomes w, U+0077. The ideographic full stop becomes a dot in the domain. Full-width
  // angle brackets delimit the address only when no ASCII pair does, otherwise they stay in the
  // name. Letters of other scripts are accepted as they are.
  struct Row {
    std::string entry;
    std::string address;  // empty: refused
    std::string name;     // the display name, or the refusal's text
  } rows[] = {
      {"王磊＜wanglei@huaxin-tech.test＞", "wanglei@huaxin-tech.test", "王磊"},
      {"王磊＜wanglei@huaxin-tech.test>", "wanglei@huaxin-tech.test", "王磊"},
      {"wanglei＠huaxin-tech.test", "wanglei@huaxin-tech.test", ""},
      {"ｗａｎｇ＿ｌｅｉ０１＋ａ＠ｈｕａｘｉｎ－ｔｅｃｈ．ｔｅｓｔ",
       "wang_lei01+a@huaxin-tech.test", ""},
      {"王磊 <wanglei@huaxin-tech。test>", "wanglei@huaxin-tech.test", "王磊"},
      {"＜市场部＞王磊 <w@x.cn>", "w@x.cn", "＜市场部＞王磊"},
      {"\"王磊＜市场＞\" <w@x.cn>", "w@x.cn", "王磊＜市场＞"},
      {"用户@例子.中国", "用户@例子.中国", ""},
      {"wang–lei@x.cn", "",
       "收件人「wang–lei@x.cn」里的「–」（U+"
       "2013）不能用在邮件地址里：请改成半角字符或删掉它后再保存"},
      {"王磊 <wang＜lei@x.cn>", "",
       "收件人「王磊 "
       "<wang＜lei@x.cn>」里的「＜」（U+FF1C）不能用在邮件地址里：请改成半角字符或删掉它"
       "后再保存"},
      {"wang@x\u200b.cn", "",
       "收件人「wang@x\u200b.cn」里的「\u200b」（U+"
       "200B）不能用在邮件地址里：请改成半角字符或删掉它后"
       "再保存"},
      {"ｗａｎｇ＃ｌｅｉ＠x.cn", "",
       "收件人「ｗａｎｇ＃ｌｅｉ＠x.cn」里的「＃」（U+"
       "FF03）不能用在邮件地址里：请改成半角字符或删掉它"
       "后再保存"},
      {"a..b@x.cn", "", "收件人地址格式错误：「a..b@x.cn」"},
      {"a@x..cn", "", "收件人地址格式错误：「a@x..cn」"},
      {"a@-x.cn", "", "收件人地址格式错误：「a@-x.cn」的地址里有连续的点"},
      {"王磊＜wanglei@huaxin-tech.test＞；张伟 <z@x.cn>", "", "收件人地址格式错误："},
  };
  for (const auto& r : rows) {
    auto got = parse_recipient(r.entry, "收件人");
    if (r.address.empty()) {
      ASSERT_FALSE(got) << r.entry << " read as " << got->address;
      // A refused character is named with its code point, because some cannot be told apart by
      // eye: U+200B has no width at all, and U+2013 looks like a hyphen.
      EXPECT_TRUE(got.error().detail().starts_with(r.name))
          << r.entry << ": " << got.error().detail();
      // The check of a save names the character too, and says any other fault whole.
      auto checked = check_recipient_entries({r.entry}, "收件人");
      ASSERT_FALSE(checked) << r.entry;
      // The code point in the expected text marks the rows about one character. For those the save
      // check and the parser give the same sentence; for other faults the save check has its own
      // shorter wording.
      if (r.name.find("（U+") != std::string::npos) {
        EXPECT_EQ(checked.error().detail(), got.error().detail());
      } else {
        EXPECT_EQ(checked.error().detail(), "收件人「" + r.entry + "」不是有效的邮件地址");
      }
    } else {
      ASSERT_TRUE(got) << r.entry << ": " << got.error().to_string();
      EXPECT_EQ(got->address, r.address) << r.entry;
      EXPECT_EQ(got->display_name.value_or(""), r.name) << r.entry;
      EXPECT_TRUE(check_recipient_entries({r.entry}, "收件人")) << r.entry;
    }
  }
}

// The decoder accepts only complete, canonical base64 and reports where it stopped. Empty input is
// valid and decodes to nothing.
TEST(OutgoingMime, Base64IsStrict) {
  EXPECT_EQ(decode_base64_standard("aGVsbG8=").value(), "hello");
  EXPECT_EQ(decode_base64_standard("aGk=").value(), "hi");
  EXPECT_EQ(decode_base64_standard("").value(), "");
  EXPECT_EQ(decode_base64_standard("aGVsbG8").error(), "invalid length 7 (not a multiple of 4)");
  // Byte 33 is the exclamation mark, the fourth symbol, so its offset counted from zero is 3.
  EXPECT_EQ(decode_base64_standard("aGV!bG8=").error(), "invalid byte 33 at offset 3");
  // Byte 61 is the = sign: padding ends the data, so a second encoded run after it is refused
  // rather than joined on.
  EXPECT_EQ(decode_base64_standard("aGk=aGk=").error(), "invalid byte 61 at offset 3");
  // Before a single =, the last symbol carries four data bits and two that must be zero. The k of
  // the valid text has value 36, binary 100100; l has 37, binary 100101, so a stray bit is set.
  EXPECT_EQ(decode_base64_standard("aGl=").error(), "invalid last symbol 108 at offset 2");
}

// Nearly every field needs tidying: a line break followed by header-like text in the subject,
// padded recipients and HTML, doubled brackets, a blank reference and a content type that is no
// type. The attachment's declared size, 5, does match its decoded bytes.
OutgoingMessage sample_message() {
  OutgoingMessage m;
  m.id = "outgoing_1";
  m.mailbox_id = "mailbox_1";
  m.subject = "  周报\r\nBcc: evil@x.com  ";
  m.body_text = "第一行\n第二行";
  m.body_html = "  <p>你好</p> ";
  m.recipients_to = {" to@example.com "};
  m.recipients_cc = {"cc@example.com"};
  m.recipients_bcc = {"hidden@example.com"};
  m.in_reply_to = "<<parent@example.com>>";
  m.references = {"<r1@example.com>", "  ", "r2@example.com"};
  m.attachments = {OutgoingAttachment{"att_1", "报告.txt", "not a type", 5, "aGVsbG8="}};
  return m;
}

// The headers end at the first empty line, and the CRLF of the last header is cut off with it. If
// there is no empty line, the whole text is returned.
std::string header_block(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n")); }

// Lists the header names in the order written. A line starting with a blank or a tab continues a
// folded header and therefore adds no name.
std::vector<std::string> header_names(const std::string& raw) {
  std::vector<std::string> names;
  const std::string headers = header_block(raw);
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    // The last header has no CRLF left after header_block(), so the end of the text closes it; pos
    // then moves past the end and the loop stops.
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(pos, end - pos);
    if (!line.empty() && line[0] != ' ' && line[0] != '\t')
      names.push_back(line.substr(0, line.find(':')));
    pos = end + 2;
  }
  return names;
}

TEST(OutgoingMime, BuildsHeadersBodyAndEnvelope) {
  ManualClock clock(UtcTime{1767225600, 0});  // 2026-01-01T00:00:00Z
  ScopedClock scoped(clock);
  auto mail = build_outgoing_mail(sample_message(), "zhang@example.com", "张三");
  ASSERT_TRUE(mail) << mail.error().to_string();
  // The id joins the stored message id with the domain of the sender's address, so building the
  // same message again gives the same Message-ID.
  EXPECT_EQ(mail->message_id, "<outgoing_1@example.com>");
  EXPECT_EQ(mail->envelope_from, "zhang@example.com");
  // The envelope lists To, then Cc, then Bcc, trimmed. The Bcc recipient appears here only: a Bcc
  // header or its address in the header block would reveal it to the others.
  EXPECT_EQ(mail->envelope_recipients,
            (std::vector<std::string>{"to@example.com", "cc@example.com", "hidden@example.com"}));
  const std::vector<std::string> want = {"From",         "Subject",     "Date",        "Message-ID",
                                         "To",           "Cc",          "In-Reply-To", "References",
                                         "MIME-Version", "Content-Type"};
  // Comparing the whole list pins the order and also shows that the line break in the subject
  // created no extra header.
  EXPECT_EQ(header_names(mail->raw), want);
  EXPECT_EQ(header_block(mail->raw).find("hidden@example.com"), std::string::npos);
  // Every line ends in CRLF.
  for (size_t i = 0; i < mail->raw.size(); ++i) {
    if (mail->raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && mail->raw[i - 1] == '\r') << "bare LF at " << i;
    }
  }

  // The remaining checks read the message back through the MIME parser, so they test what a
  // receiver would see and not how the text was encoded or folded.
  auto parsed = MimeMessage::parse(mail->raw);
  ASSERT_TRUE(parsed) << parsed.error();
  const MimePart root = parsed->root();
  EXPECT_EQ(header_value(root, "From").value_or(""), "张三 <zhang@example.com>");
  // The line break in the subject is removed without a blank in its place, so the header-like text
  // stays part of the subject.
  EXPECT_EQ(header_value(root, "Subject").value_or(""), "周报Bcc: evil@x.com");
  EXPECT_EQ(header_value(root, "In-Reply-To").value_or(""), "<parent@example.com>");
  // Each reference gets exactly one pair of angle brackets, whether or not it had one, and the
  // blank entry disappears.
  EXPECT_EQ(header_value(root, "References").value_or(""), "<r1@example.com> <r2@example.com>");
  EXPECT_EQ(header_value(root, "Message-ID").value_or(""), "<outgoing_1@example.com>");
  EXPECT_EQ(header_value(root, "Date").value_or(""), "Thu, 01 Jan 2026 00:00:00 +0000");

  EXPECT_EQ(root.mime_type(), "multipart/mixed");
  const auto top = root.children();
  ASSERT_EQ(top.size(), 2u);
  // The outer part holds the text alternatives first and the attachments after them; within the
  // alternatives, plain text comes before HTML.
  EXPECT_EQ(top[0].mime_type(), "multipart/alternative");
  const auto alt = top[0].children();
  ASSERT_EQ(alt.size(), 2u);
  EXPECT_EQ(alt[0].mime_type(), "text/plain");
  EXPECT_EQ(alt[0].content_type_param("charset").value_or(""), "utf-8");
  std::string plain = alt[0].decoded_text().value_or("");
  // The decoded text may carry CRLF line ends from the wire, so the carriage returns are dropped
  // before it is compared with the draft's plain line feeds.
  plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
  EXPECT_EQ(plain, "第一行\n第二行");
  EXPECT_EQ(alt[1].mime_type(), "text/html");
  EXPECT_EQ(alt[1].decoded_text().value_or(""), "<p>你好</p>");
  // A declared type that cannot be read as one falls back to the generic binary type instead of
  // stopping the message.
  EXPECT_EQ(top[1].mime_type(), "application/octet-stream");
  EXPECT_EQ(top[1].disposition(), DispositionKind::Attachment);
  EXPECT_EQ(part_file_name(top[1]).value_or(""), "报告.txt");
  EXPECT_EQ(top[1].decoded_bytes().value(), "hello");
  EXPECT_TRUE(top[1].header_values("Content-ID").empty());
}

TEST(OutgoingMime, PlainMessageWithoutThreadHeaders) {
  OutgoingMessage m;
  m.id = "outgoing_2";
  m.subject = "Hi";
  m.body_text = "text";
  m.body_html = "   ";
  m.recipients_to = {"to@example.com"};
  m.attachments = {OutgoingAttachment{"a", "x.pdf", " application/pdf ", 2, "aGk="}};
  // The sender has no at sign here: the Message-ID takes the fallback domain, and the From header
  // shows the bare text.
  auto mail = build_outgoing_mail(m, "nobody", std::nullopt);
  ASSERT_TRUE(mail) << mail.error().to_string();
  EXPECT_EQ(mail->message_id, "<outgoing_2@tandrel.local>");
  const auto names = header_names(mail->raw);
  // Without a parent message both thread headers are left out entirely, not written empty.
  EXPECT_EQ(std::count(names.begin(), names.end(), "In-Reply-To"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "References"), 0);
  auto parsed = MimeMessage::parse(mail->raw);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(header_value(parsed->root(), "From").value_or(""), "nobody");
  const auto top = parsed->root().children();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].child_count(), 1u);  // no HTML alternative for a blank HTML body
  EXPECT_EQ(top[1].mime_type(), "application/pdf");
}

// What a page sends is read again when the message is built: the envelope holds only addresses
// of the grammar, and the headers keep the names the user typed.
TEST(OutgoingMime, TheEnvelopeAndHeadersOfTypedRecipients) {
  OutgoingMessage m;
  m.id = "outgoing_3";
  m.subject = "周会";
  m.body_text = "纪要";
  // The second entry uses full-width brackets, at sign and dot. The envelope gets the ASCII
  // address, and the header keeps the typed name with a normal pair of brackets.
  m.recipients_to = {"张伟 <zhang.wei@huaxin-tech.test>", "王磊＜wanglei＠huaxin-tech．test＞"};
  m.recipients_cc = {"\"赵敏，市场部\" <zhao@example.cn>"};
  auto mail = build_outgoing_mail(m, "me@example.cn", std::nullopt);
  ASSERT_TRUE(mail) << mail.error().to_string();
  EXPECT_EQ(mail->envelope_recipients,
            (std::vector<std::string>{"zhang.wei@huaxin-tech.test", "wanglei@huaxin-tech.test",
                                      "zhao@example.cn"}));
  // No 8-bit byte in the header block: the names travel as encoded words.
  for (unsigned char c : header_block(mail->raw)) ASSERT_LT(c, 0x80) << mail->raw;
  auto parsed = MimeMessage::parse(mail->raw);
  ASSERT_TRUE(parsed) << parsed.error();
  // Decoded, with the folding white space made one blank.
  const auto unfolded = [&](const char* name) {
    // Decoding leaves a tab where a long header was folded; turning it into a blank lets the
    // expected text be written on one line.
    std::string text = header_value(parsed->root(), name).value_or("");
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
  };
  EXPECT_EQ(unfolded("To"), "张伟 <zhang.wei@huaxin-tech.test>, 王磊 <wanglei@huaxin-tech.test>");
  EXPECT_EQ(unfolded("Cc"), "赵敏，市场部 <zhao@example.cn>");

  // The same message, with only Cc replaced, is now refused as a whole, and the error starts with
  // the label of the field at fault.
  m.recipients_cc = {"wang–lei@x.cn"};
  auto refused = build_outgoing_mail(m, "me@example.cn", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().detail().starts_with("抄送「wang–lei@x.cn」里的「–」（U+2013）"))
      << refused.error().detail();
}

TEST(OutgoingMime, RefusalsBeforeAnythingIsSent) {
  // Each row starts from a message that would build and changes one thing, so the refusal can only
  // come from that change.
  auto with = [](auto change) {
    OutgoingMessage m;
    m.id = "outgoing_3";
    m.subject = "s";
    m.body_text = "b";
    m.recipients_to = {"to@example.com"};
    change(m);
    return m;
  };
  struct Row {
    OutgoingMessage message;
    std::string text;
  } rows[] = {
      {with([](OutgoingMessage& m) { m.recipients_to.clear(); }), "至少需要一个收件人"},
      {with([](OutgoingMessage& m) {
         m.attachments = {{"a", " ", "text/plain", 1, "YQ=="}};
       }),
       "附件文件名不能为空"},
      {with([](OutgoingMessage& m) {
         // The data decodes to one byte while the size says two; the mismatch stops the message
         // instead of one number being trusted over the other.
         m.attachments = {{"a", "f.txt", "text/plain", 2, "YQ=="}};
       }),
       "附件「f.txt」大小与内容不一致"},
      {with([](OutgoingMessage& m) {
         m.attachments = {{"a", "f.txt", "text/plain", 1, "YQ="}};
       }),
       "附件「f.txt」内容不是合法 base64：invalid length 3 (not a multiple of 4)"},
      {with([](OutgoingMessage& m) { m.recipients_cc = {"a@x.com, b@y.com"}; }),
       "抄送地址格式错误：「a@x.com, "
       "b@y.com」里有不止一个地址：请在草稿里重新填写这一栏（多个地址用逗号分开）并保存后再发送"},
      // A stored list holding one unreadable entry is never sent to the readable rest.
      {with([](OutgoingMessage& m) {
         m.recipients_to = {"王磊 <wang@example.cn>", "不是地址"};
       }),
       "收件人地址格式错误：「不是地址」缺少 @ 和后面的域名"},
      {with([](OutgoingMessage& m) {
         // A line break in the file name is replaced, one blank for each character, which gives
         // the two blanks in the error text. A line break in the content type is not repaired but
         // refused.
         m.attachments = {
             {"a", "f\r\n.txt", "text/plain; name=\"x\r\nBcc: evil@x.com\"", 1, "YQ=="}};
       }),
       "附件「f  .txt」的 Content-Type 不能包含换行符或空字符"},
      {with([](OutgoingMessage& m) {
         // The explicit length of 16 keeps the zero byte inside the string; built from the literal
         // alone it would end before that byte.
         m.attachments = {{"a", "f.txt", std::string("text/plain; a=\0b", 16), 1, "YQ=="}};
       }),
       "附件「f.txt」的 Content-Type 不能包含换行符或空字符"},
  };
  for (const auto& r : rows) {
    auto got = build_outgoing_mail(r.message, "me@example.com", std::nullopt);
    ASSERT_FALSE(got) << r.text;
    // to_string() puts the error kind in front of the detail, so this checks the kind and the full
    // sentence together.
    EXPECT_EQ(got.error().to_string(), "validation: " + r.text);
  }
}

// The author's file name is outside text too: whatever it holds, every part keeps exactly the
// headers the builder wrote.
TEST(OutgoingMime, LineBreaksInFileNamesBecomeSpaces) {
  OutgoingMessage m;
  m.id = "outgoing_4";
  m.subject = "s";
  m.body_text = "b";
  m.recipients_to = {"to@example.com"};
  // The second name is given with its length, 32, so that its embedded zero byte is kept; it also
  // ends in a line break.
  m.attachments = {
      {"a", "a\r\nBcc: evil@x.com.txt", "text/plain", 1, "YQ=="},
      {"b", std::string("b\nContent-Type: text/html\0.pdf\r\n", 32), "application/pdf", 1, "Yg=="},
      {"c", "报告\r\n\r\n<script>.doc", "application/msword", 1, "Yw=="},
  };
  auto mail = build_outgoing_mail(m, "me@example.com", std::nullopt);
  ASSERT_TRUE(mail) << mail.error().to_string();
  // No line of the whole message starts a header the builder did not write.
  size_t pos = 0;
  // Walks the lines of the whole raw message, part headers and bodies included, since the names
  // are written into the headers of the parts and not into the top block.
  while (pos < mail->raw.size()) {
    size_t end = mail->raw.find("\r\n", pos);
    if (end == std::string::npos) end = mail->raw.size();
    const std::string line = mail->raw.substr(pos, end - pos);
    EXPECT_FALSE(line.starts_with("Bcc") || line.starts_with("<script>")) << line;
    pos = end + 2;
  }
  // The zero byte must be gone from the raw text as well: a program that treats the header as a C
  // string would stop reading there.
  EXPECT_EQ(mail->raw.find('\0'), std::string::npos);

  auto parsed = MimeMessage::parse(mail->raw);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto top = parsed->root().children();
  ASSERT_EQ(top.size(), 4u);
  // Each CR, LF or zero byte becomes one blank, so two line breaks in a row give four, and blanks
  // left at the end are trimmed: the second name ends at .pdf.
  const std::pair<std::string, std::string> want[] = {
      {"a  Bcc: evil@x.com.txt", "text/plain"},
      {"b Content-Type: text/html .pdf", "application/pdf"},
      {"报告    <script>.doc", "application/msword"},
  };
  for (size_t i = 0; i < 3; ++i) {
    // Part 0 is the message text, so attachment i sits at i + 1; that is also why three
    // attachments make four parts.
    const MimePart& part = top[i + 1];
    EXPECT_EQ(part_file_name(part), want[i].first);
    EXPECT_EQ(part.mime_type(), want[i].second);
    // Exactly one Content-Type shows that the header-like text in the second file name stayed
    // inside the name.
    EXPECT_EQ(part.header_values("Content-Type").size(), 1u);
    EXPECT_TRUE(part.header_values("Bcc").empty());
  }
  EXPECT_TRUE(parsed->root().header_values("Bcc").empty());
}

// ---------------------------------------------------------------------------------------------
// Drafts

class OutgoingDrafts : public ::testing::Test {
 protected:
  // Every test gets a new service with an in-memory credential store and two accounts. The second
  // account exists for the test where a form names a mailbox other than the message's own.
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    add_account("mailbox_a", "a@example.com");
    add_account("mailbox_b", "b@example.com");
  }

  // Goes to the store directly, past the rules of the mail service. Tests use it to put a message
  // into a state, such as sent or failed, without sending anything.
  SqliteStore& db() { return *service_->core->store(); }

  void add_account(const std::string& id, const std::string& email) {
    MailboxAccount a;
    a.id = id;
    a.email = email;
    a.created_at = a.updated_at = now_utc();
    ASSERT_TRUE(db().upsert_mailbox_account(a));
  }

  // A form that saves as it stands; tests change single fields. Without an id the service creates
  // a new draft, with one it writes to that id.
  static OutgoingDraftInputDto input(std::optional<std::string> id = std::nullopt) {
    OutgoingDraftInputDto in;
    in.id = std::move(id);
    in.mailbox_id = "mailbox_a";
    in.subject = "Subject";
    in.body_text = "Body";
    in.recipients_to = {"to@example.com"};
    return in;
  }

  // Reading has two layers: the outer result says whether the query worked, the inner optional
  // whether the row exists. If either is empty the test is marked failed and gets a blank message,
  // so the caller never dereferences nothing.
  OutgoingMessage stored(const std::string& id) {
    auto m = db().get_outgoing_message(id);
    EXPECT_TRUE(m && *m);
    return m && *m ? **m : OutgoingMessage{};
  }

  std::shared_ptr<TestApp> service_;
};

TEST_F(OutgoingDrafts, SaveRefusesBadInputAndStoresNothing) {
  // Each row alters one part of a valid form, so the error it expects cannot come from another
  // field.
  auto with = [](auto change) {
    auto in = input();
    change(in);
    return in;
  };
  // The sizes are 10 and 8 times 1,048,576. The attachments carry no data, so the limits are
  // checked against the declared size_bytes.
  const OutgoingAttachmentDto ten{"a", "big.bin", "application/octet-stream", 10'485'760, ""};
  const OutgoingAttachmentDto eight{"a", "m.bin", "application/octet-stream", 8'388'608, ""};
  struct Row {
    OutgoingDraftInputDto in;
    std::string text;
  } rows[] = {
      {with([](auto& in) { in.subject = " \n"; }), "validation: 邮件主题不能为空"},
      {with([](auto& in) { in.body_text = "  "; }), "validation: 邮件正文不能为空"},
      {with([](auto& in) {
         in.recipients_to = {" ", ""};
       }),
       "validation: 至少需要一个收件人"},
      // An entry that is not an address refuses the whole draft: it is never kept as the
      // addresses that could be read.
      {with([](auto& in) {
         // The error quotes the bad entry with its surrounding blanks trimmed, and it names the
         // first entry that fails, not the readable one before it.
         in.recipients_to = {"王磊 <wang@example.cn>", " 不是地址 "};
       }),
       "validation: 收件人「不是地址」不是有效的邮件地址"},
      {with([](auto& in) { in.recipients_to = {"no-at-sign"}; }),
       "validation: 收件人「no-at-sign」不是有效的邮件地址"},
      {with([](auto& in) {
         in.recipients_to = {"wanglei@huaxin-tech.test；zhaomin@huaxin-tech.test"};
       }),
       "validation: "
       "收件人「wanglei@huaxin-tech.test；zhaomin@huaxin-tech.test」不是有效的邮件地址"},
      {with([](auto& in) {
         in.recipients_cc = {"cc@example.com", "trailing@"};
       }),
       "validation: 抄送「trailing@」不是有效的邮件地址"},
      {with([](auto& in) { in.recipients_bcc = {"a@x.cn, b@y.cn"}; }),
       "validation: 密送「a@x.cn, b@y.cn」不是有效的邮件地址"},
      {with([](auto& in) {
         in.attachments = {{"a", "  ", "text/plain", 1, ""}};
       }),
       "validation: 附件文件名不能为空"},
      {with([&](auto& in) {
         auto big = ten;
         big.filename = " big.bin";
         // One byte over the limit for a single file; the draft at the end of the test shows that
         // exactly the limit still passes.
         big.size_bytes += 1;
         in.attachments = {big};
       }),
       "validation: 附件「 big.bin」超过 10MB 限制"},
      {with([&](auto& in) {
         // Three times 8 MiB is 24 MiB: each file is within its own limit, so only the limit on
         // the total can refuse this.
         in.attachments = {eight, eight, eight};
       }),
       "validation: 附件总大小不能超过 20MB"},
      {with([](auto& in) {
         in.attachments = {{"a", "n.txt", "text/plain;\r\n x=y", 1, ""}};
       }),
       "validation: 附件「n.txt」的 Content-Type 不能包含换行符或空字符"},
      {with([](auto& in) { in.mailbox_id = "mailbox_missing"; }),
       "not found: mailbox mailbox_missing"},
  };
  for (const auto& r : rows) {
    auto got = service_->mail().save_outgoing_draft(r.in);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().to_string(), r.text);
  }
  // Checked once after all rows: a refusal that had already written something would leave a
  // message here.
  EXPECT_TRUE(db().list_outgoing_messages(std::nullopt)->empty());

  // Exactly 20 MiB in two attachments of exactly 10 MiB is allowed.
  auto ok = service_->mail().save_outgoing_draft(with([&](auto& in) {
    in.attachments = {ten, ten};
  }));
  EXPECT_TRUE(ok) << ok.error().to_string();
}

TEST_F(OutgoingDrafts, NewDraftIsNormalised) {
  auto in = input("outgoing_custom");
  in.subject = "  Hello  ";
  // Only the end of the body is trimmed. The leading line break and indentation are content and
  // stay, while the subject is trimmed on both sides.
  in.body_text = "\n  indented\n\n \t";
  in.body_html = "   ";
  // Duplicates are found without regard to case and the first spelling is kept, so two spellings
  // and an empty entry leave one recipient.
  in.recipients_to = {" To@Example.com ", "to@example.com", ""};
  in.recipients_cc = {"cc@example.com"};
  in.language = "zh";
  auto saved = service_->mail().save_outgoing_draft(in);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->id, "outgoing_custom");
  EXPECT_EQ(saved->mailbox_email, "a@example.com");
  EXPECT_EQ(enum_name(saved->status), "draft");
  EXPECT_EQ(enum_name(saved->sent_archive_status), "not_attempted");
  const auto m = stored("outgoing_custom");
  EXPECT_EQ(m.subject, "Hello");
  EXPECT_EQ(m.body_text, "\n  indented");
  EXPECT_EQ(m.body_html, std::nullopt);
  EXPECT_EQ(m.recipients_to, std::vector<std::string>{"To@Example.com"});
  // A new draft gets one time for both fields.
  EXPECT_EQ(m.created_at, m.updated_at);
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"新建发件草稿", "Hello", "outgoing_custom"}));

  // An empty id makes a fresh one; a blank entry beside an address is dropped.
  auto fresh = input("");
  fresh.recipients_to = {" ", "王磊 <wang@example.cn>"};
  auto second = service_->mail().save_outgoing_draft(fresh);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->id.starts_with("outgoing_")) << second->id;
  // The generated id is the prefix followed by 32 characters; the test leaves open what they are.
  EXPECT_EQ(second->id.size(), std::string("outgoing_").size() + 32);
  EXPECT_EQ(second->recipients_to, std::vector<std::string>{"王磊 <wang@example.cn>"});

  // Typed the full-width way, an address is stored as it goes out; a repeat of it is dropped.
  auto wide = input();
  // The entries differ only in full-width characters and become equal once converted, so
  // conversion has to come before the search for duplicates.
  wide.recipients_to = {"王磊＜wang＠example．cn＞", "王磊＜wang@example.cn＞"};
  auto third = service_->mail().save_outgoing_draft(wide);
  ASSERT_TRUE(third) << third.error().to_string();
  // Only the characters change: no blank is put between name and bracket, because the user typed
  // none.
  EXPECT_EQ(third->recipients_to, std::vector<std::string>{"王磊<wang@example.cn>"});
}

TEST_F(OutgoingDrafts, RewriteOfFailedMessageKeepsItsMailboxAndHistory) {
  auto first = input("outgoing_x");
  first.language = "en";
  first.in_reply_to = "<p@x>";
  first.source_event_id = "event_1";
  ASSERT_TRUE(service_->mail().save_outgoing_draft(first));
  // Sets up a message whose sending and archiving both failed by writing the fields straight to
  // the store.
  auto m = stored("outgoing_x");
  m.status = OutgoingStatus::Failed;
  m.last_error = "validation: SMTP 发送失败：x";
  m.retry_count = 2;
  m.sent_archive_status = SentArchiveStatus::Failed;
  m.sent_archive_mailbox = "Sent";
  m.sent_archive_error = "e";
  ASSERT_TRUE(db().upsert_outgoing_message(m));

  auto again = input("outgoing_x");
  again.mailbox_id = "mailbox_b";  // the form names another mailbox; the message keeps its own
  again.subject = "New subject";
  auto saved = service_->mail().save_outgoing_draft(again);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->mailbox_id, "mailbox_a");
  EXPECT_EQ(saved->mailbox_email, "a@example.com");
  const auto r = stored("outgoing_x");
  // Saving a failed message makes it a draft again and clears the send and archive errors, which
  // described the earlier attempt.
  EXPECT_EQ(r.status, OutgoingStatus::Draft);
  // The count of attempts is history and survives the edit, unlike the error texts.
  EXPECT_EQ(r.retry_count, 2u);
  EXPECT_EQ(r.last_error, std::nullopt);
  EXPECT_EQ(r.sent_archive_status, SentArchiveStatus::NotAttempted);
  EXPECT_EQ(r.sent_archive_mailbox, std::nullopt);
  EXPECT_EQ(r.sent_archive_error, std::nullopt);
  EXPECT_EQ(r.language, "en");             // absent in the form: kept
  EXPECT_EQ(r.in_reply_to, std::nullopt);  // absent in the form: cleared
  // The form carries no source event here, and the link from the first save is kept.
  EXPECT_EQ(r.source_event_id, "event_1");
  EXPECT_EQ(r.created_at, m.created_at);
  // The audit note tells a rewrite from a first save: a new draft is logged under a different
  // title.
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"保存发件草稿", "New subject", "outgoing_x"}));

  // Sending and sent messages can be neither rewritten nor deleted.
  for (auto status : {OutgoingStatus::Sending, OutgoingStatus::Sent}) {
    // The message is read again on each pass and only its status is changed, so the status alone
    // decides the refusal.
    auto locked = stored("outgoing_x");
    locked.status = status;
    ASSERT_TRUE(db().upsert_outgoing_message(locked));
    auto refused = service_->mail().save_outgoing_draft(input("outgoing_x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "validation: 该邮件已发送或正在发送，不能再编辑");
    auto del = service_->mail().delete_outgoing_message("outgoing_x");
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().to_string(), "validation: 已发送或正在发送中的邮件不能删除");
  }
}

// A save names the version of the draft its edit began from: a draft changed since, by another
// page, is never overwritten, and of two pages saving from one version at once exactly one wins.
TEST_F(OutgoingDrafts, AnEditOfAnOlderVersionIsRefused) {
  ManualClock clock(UtcTime{1767225600, 0});
  ScopedClock scoped(clock);
  auto first = service_->mail().save_outgoing_draft(input("shared"));
  ASSERT_TRUE(first);
  // The version a page holds is the draft's updated_at as RFC 3339 text, which it hands back when
  // saving.
  const std::string opened = format_rfc3339(first->updated_at);

  clock.advance_seconds(5);
  auto a = input("shared");
  a.body_text = "Body\n这一页加的一行";
  auto saved_a = service_->mail().save_outgoing_draft_since(a, opened);
  ASSERT_TRUE(saved_a) << saved_a.error().to_string();

  clock.advance_seconds(5);
  auto b = input("shared");
  b.body_text = "Body\n另一页加的一行";
  // This page still names the first version although the save above has moved the draft on, so it
  // is refused and the stored body stays that of the other page.
  auto refused = service_->mail().save_outgoing_draft_since(b, opened);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: " + std::string(kDraftChangedElsewhere));
  EXPECT_EQ(stored("shared").body_text, a.body_text);
  // From the version that page now holds, it saves; so does a save that names none.
  EXPECT_TRUE(service_->mail().save_outgoing_draft_since(b, format_rfc3339(saved_a->updated_at)));
  EXPECT_EQ(stored("shared").body_text, b.body_text);
  // Passing no version skips the comparison, and the save overwrites whatever is stored.
  EXPECT_TRUE(service_->mail().save_outgoing_draft_since(a, std::nullopt));
  // A draft deleted meanwhile comes back with the edit rather than losing it.
  ASSERT_TRUE(service_->mail().delete_outgoing_message("shared"));
  // With no stored draft there is nothing to conflict with, so even the old version is accepted
  // and the draft is created again under its id.
  EXPECT_TRUE(service_->mail().save_outgoing_draft_since(b, opened));
  EXPECT_EQ(stored("shared").body_text, b.body_text);

  // A version that cannot be read as a time is an error. Treating it as no version would silently
  // switch the comparison off.
  auto unreadable = service_->mail().save_outgoing_draft_since(b, std::string("昨天"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().to_string().starts_with("validation: 草稿的修改时间无法识别："))
      << unreadable.error().to_string();
}

TEST_F(OutgoingDrafts, ASaveAtTheSameClockReadingIsStillANewVersion) {
  // The nanoseconds are at their highest value, so the smallest step forward has to carry into the
  // next second; adding to the nanoseconds alone would give an invalid time.
  ManualClock clock(UtcTime{1767225600, 999'999'999});
  ScopedClock scoped(clock);
  auto first = service_->mail().save_outgoing_draft(input("still"));
  ASSERT_TRUE(first);
  const std::string opened = format_rfc3339(first->updated_at);
  auto a = input("still");
  a.body_text = "Body\n这一页加的一行";
  auto saved_a = service_->mail().save_outgoing_draft_since(a, opened);
  ASSERT_TRUE(saved_a) << saved_a.error().to_string();
  // Two saves at one clock reading must still differ in updated_at. With equal times the second
  // page's stale version would look current and overwrite this edit.
  EXPECT_TRUE(saved_a->updated_at > first->updated_at) << format_rfc3339(saved_a->updated_at);
  auto b = input("still");
  b.body_text = "Body\n另一页加的一行";
  EXPECT_FALSE(service_->mail().save_outgoing_draft_since(b, opened));
  EXPECT_EQ(stored("still").body_text, a.body_text);
  // The clock stepped back: still a version of its own.
  clock.set(UtcTime{1767225000, 0});
  auto saved_b = service_->mail().save_outgoing_draft_since(b, format_rfc3339(saved_a->updated_at));
  ASSERT_TRUE(saved_b) << saved_b.error().to_string();
  EXPECT_TRUE(saved_b->updated_at > saved_a->updated_at) << format_rfc3339(saved_b->updated_at);
}

TEST_F(OutgoingDrafts, TwoPagesSavingFromOneVersionAtOnceLoseNothingSilently) {
  // Which thread goes first varies, so the race is repeated, each time with a draft of its own.
  for (int round = 0; round < 40; ++round) {
    const std::string id = "race_" + std::to_string(round);
    auto first = service_->mail().save_outgoing_draft(input(id));
    ASSERT_TRUE(first);
    const std::string opened = format_rfc3339(first->updated_at);
    // The result type needs a starting value, so both slots begin as errors. Each thread writes
    // only its own slot, which is why no lock is needed.
    std::array<AppResult<OutgoingMessageDto>, 2> results{unexpected(AppError::Validation("")),
                                                         unexpected(AppError::Validation(""))};
    std::array<std::string, 2> bodies{"Body\n第一页", "Body\n第二页"};
    {
      // The enclosing block matters: std::jthread joins when destroyed, so both saves have
      // finished before the results are read below.
      std::vector<std::jthread> pages;
      for (size_t p = 0; p < 2; ++p) {
        // p is captured by value because the loop changes it while the threads run; everything
        // else is captured by reference and outlives them.
        pages.emplace_back([&, p] {
          auto in = input(id);
          in.body_text = bodies[p];
          results[p] = service_->mail().save_outgoing_draft_since(in, opened);
        });
      }
    }
    // One page saved; the other was told. What is stored is the one that saved.
    ASSERT_NE(results[0].has_value(), results[1].has_value()) << "round " << round;
    const size_t won = results[0] ? 0 : 1;
    // 1 - won is the index of the loser, who must learn that the draft changed and not get some
    // other error.
    EXPECT_EQ(results[1 - won].error().detail(), kDraftChangedElsewhere);
    EXPECT_EQ(stored(id).body_text, bodies[won]) << "round " << round;
  }
}

TEST_F(OutgoingDrafts, ListGetAndDelete) {
  ManualClock clock(UtcTime{1767225600, 0});
  ScopedClock scoped(clock);
  for (const char* id : {"o1", "o2", "o3"}) {
    ASSERT_TRUE(service_->mail().save_outgoing_draft(input(id)));
    // The ten seconds between saves give each draft its own time, which makes the newest-first
    // order in the table definite.
    clock.advance_seconds(10);
  }
  auto sent = stored("o2");
  sent.status = OutgoingStatus::Sent;
  ASSERT_TRUE(db().upsert_outgoing_message(sent));

  // Filters are trimmed and compared without regard to case. None, blank, all and an unknown word
  // each list everything, so a wrong filter hides no message.
  struct Row {
    std::optional<std::string> filter;
    std::vector<std::string> ids;
  } rows[] = {{std::nullopt, {"o3", "o2", "o1"}},
              {"ALL", {"o3", "o2", "o1"}},
              {" all ", {"o3", "o2", "o1"}},
              {"bogus", {"o3", "o2", "o1"}},
              {"  ", {"o3", "o2", "o1"}},
              {" sent ", {"o2"}},
              {"Draft", {"o3", "o1"}}};
  for (const auto& r : rows) {
    auto list = service_->mail().list_outgoing_messages(r.filter);
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    for (const auto& dto : *list) ids.push_back(dto.id);
    EXPECT_EQ(ids, r.ids) << r.filter.value_or("(none)");
  }

  auto missing = service_->mail().get_outgoing_message("nope");
  ASSERT_TRUE(missing);
  // An unknown id is a successful call with an empty optional when reading, while deleting one,
  // tested at the end, is a not-found error.
  EXPECT_FALSE(*missing);

  // A message whose account is gone shows the placeholder address.
  ASSERT_TRUE(db().delete_mailbox_account("mailbox_a"));
  // Deleting the account leaves its messages in place, so both the single view and the list must
  // cope with a mailbox that no longer exists.
  auto orphan = service_->mail().get_outgoing_message("o1");
  ASSERT_TRUE(orphan && *orphan);
  EXPECT_EQ((*orphan)->mailbox_email, "未知邮箱");
  EXPECT_EQ(service_->mail().list_outgoing_messages(std::nullopt)->front().mailbox_email,
            "未知邮箱");

  auto failed = stored("o1");
  // A failed message can be deleted like a draft; only sending and sent ones are locked.
  failed.status = OutgoingStatus::Failed;
  ASSERT_TRUE(db().upsert_outgoing_message(failed));
  ASSERT_TRUE(service_->mail().delete_outgoing_message("o1"));
  EXPECT_FALSE(*db().get_outgoing_message("o1"));
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"删除发件草稿", "Subject", "o1"}));
  auto gone = service_->mail().delete_outgoing_message("o1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "not found: outgoing o1");
}

TEST_F(OutgoingDrafts, ViewJson) {
  auto saved = service_->mail().save_outgoing_draft(input("o9"));
  ASSERT_TRUE(saved);
  const JsonValue v = saved->to_json_value();
  // Unset optional fields are written as null instead of being left out, so a page can rely on the
  // keys being there.
  for (const char* key : {"sentAt", "sentArchiveMailbox", "sentArchiveError", "sentArchivedAt"}) {
    ASSERT_TRUE(v.find(key)) << key;
    EXPECT_TRUE(v.find(key)->is_null()) << key;
  }
  ASSERT_TRUE(v.find("attachments") && v.find("attachments")->as_array());
  EXPECT_TRUE(v.find("attachments")->as_array()->empty());
  auto text = saved->to_json();
  ASSERT_TRUE(text);
  // Comparing the beginning of the text also pins the order of the first fields, which a lookup by
  // key would not show.
  EXPECT_TRUE(
      text->starts_with(R"({"id":"o9","mailboxId":"mailbox_a","mailboxEmail":"a@example.com",)"))
      << *text;

  // The form leaves out the id and the Cc list: a missing id is read as none and a missing list as
  // empty, not as errors.
  auto form = OutgoingDraftInputDto::from_json(
      R"({"mailboxId":"m","subject":"s","bodyText":"b","recipientsTo":["x@y"],
          "attachments":[{"id":"a","filename":"f","contentType":"t","sizeBytes":3,"dataBase64":"YWJj"}]})");
  ASSERT_TRUE(form) << form.error().to_string();
  EXPECT_EQ(form->id, std::nullopt);
  EXPECT_TRUE(form->recipients_cc.empty());
  ASSERT_EQ(form->attachments.size(), 1u);
  EXPECT_EQ(form->attachments[0].size_bytes, 3u);
}

}  // namespace
}  // namespace tandrel

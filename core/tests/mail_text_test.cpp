// The mail text utilities (noise-aware previews, address lists, domains) and what an AI task may
// read of a stored mail event at each access level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/mail_event_view.h"
#include "core/records/mail_preview.h"
#include "core/store/event_preview_provider.h"
#include "core/store/sqlite_store.h"
#include "core/text/address.h"

namespace tandrel {
namespace {

// Here n counts copies of s, not bytes: "字" repeated 240 times gives 240 characters but 720 bytes
// of UTF-8. A count of zero or less gives an empty string.
std::string mail_text_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The score adds up markers rather than measuring length. The first text reaches 3 through the
// opening style tag, the closing one and an upper-case FONT-SIZE, so matching has to ignore case.
// The third mixes five different markers, one hit each.
TEST(MailText, CssNoiseScore) {
  struct Row {
    std::string text;
    int score;
  };
  const Row cases[] = {
      {"<style>p{}</style> FONT-SIZE:12px", 3},
      {"a{font-family:x}", 2},  // "{font-family:" also counts as "font-family:"
      {"@media screen{-webkit-text:x !important; line-height:1} ._email_template_style_wrapper", 5},
      {"plain words", 0},
  };
  for (const Row& c : cases) EXPECT_EQ(css_noise_score(c.text), c.score) << c.text;
}

TEST(MailText, BodyPreviewSkipsStyleNoise) {
  // On its own this prefix holds more than three markers, so a body that starts with it is noise
  // at its first letter. It ends in a space, which the last case relies on to see that the subject
  // is trimmed.
  const std::string css = "<style>td{font-size:12px;line-height:1.5;font-family:Arial}</style> ";
  struct Row {
    std::string name;
    std::string text;
    std::string fallback;
    std::optional<std::string> preview;
  };
  // In the English case the preview starts at "ine-height", because dropping the "l" breaks that
  // marker and leaves only "font-family:" and the closing style tag, two in all. The text from
  // there up to the first "moved" is 53 characters long, so 240 - 53 = 187 characters of the
  // repeated words fill the limit before the dots. The Chinese case starts at the first Chinese
  // character instead, leaving no style text in front of it.
  const Row cases[] = {
      {"clean", "  Hello\n world ", "subj", "Hello world"},
      {"noise then Chinese", css + "\n你好，\n  会议改到三点。", "subj", "你好， 会议改到三点。"},
      // The first letter from which 160 characters are clean: here inside the style sheet,
      // once fewer than three markers lie ahead.
      {"noise then English", css + "Dear Team, " + mail_text_repeat("moved ", 50), "subj",
       "ine-height:1.5;font-family:Arial}</style> Dear Team, " +
           mail_text_repeat("moved ", 50).substr(0, 240 - 53) + "..."},
      // Clean within 160 characters only thanks to white space that collapsing removes.
      {"noise after collapsing", "<style>a" + std::string(170, ' ') + "font-size:1;line-height:2",
       " Re:  Notice ", "Re: Notice"},
      {"blank body", " \n ", "  Re:\tHello  ", "Re: Hello"},
      {"both blank", "", " ", std::nullopt},
      // The subject is never tested for noise.
      {"noisy subject", "", css, std::string(collapse_whitespace(css))},
  };
  // Comparing optionals keeps "no preview at all" apart from an empty string: a blank body with a
  // blank subject has to give nullopt.
  for (const Row& c : cases) EXPECT_EQ(body_preview(c.text, c.fallback), c.preview) << c.name;
}

// The limit is 240 characters, not bytes. Exactly 240 pass through untouched, while the 241st is
// replaced by three dots that come on top of the 240, so a cut preview is 243 characters long.
// Counting bytes would cut this three-byte character after 80 copies.
TEST(MailText, TruncatePreviewCountsCharacters) {
  EXPECT_EQ(truncate_preview(mail_text_repeat("字", 240)), mail_text_repeat("字", 240));
  EXPECT_EQ(truncate_preview(mail_text_repeat("字", 241)), mail_text_repeat("字", 240) + "...");
}

// Only a comma outside quotes and angle brackets separates addresses. A semicolon does not split,
// empty pieces are dropped, and an unclosed quote keeps the rest of the text together as one entry
// instead of yielding fragments.
TEST(MailText, SplitAddressList) {
  struct Row {
    std::string text;
    std::vector<std::string> addresses;
  };
  const Row cases[] = {
      {R"("Wang, Wu" <wang@example.com>, li@example.com)",
       {R"("Wang, Wu" <wang@example.com>)", "li@example.com"}},
      {"a@x.com,, ,b@x.com ,", {"a@x.com", "b@x.com"}},
      {"<odd,one@x.com>, c@x.com", {"<odd,one@x.com>", "c@x.com"}},
      {"a@x.com; b@x.com", {"a@x.com; b@x.com"}},
      {R"("unclosed, quote <q@x.com>, d@x.com)", {R"("unclosed, quote <q@x.com>, d@x.com)"}},
      {"  ", {}},
  };
  for (const Row& c : cases) EXPECT_EQ(split_address_list(c.text), c.addresses) << c.text;
}

// The domain comes back in lower case and without the closing angle bracket. With two "@" signs it
// is the part between them, and a blank remainder after "@" counts as no domain.
TEST(MailText, EmailDomain) {
  struct Row {
    std::string address;
    std::optional<std::string> domain;
  };
  const Row cases[] = {
      {"Zhang San <Zhang@Example.COM>", "example.com"},
      {"a@b.com@c.com", "b.com"},
      {"no address", std::nullopt},
      {"user@   ", std::nullopt},
  };
  for (const Row& c : cases) EXPECT_EQ(email_domain(c.address), c.domain) << c.address;
}

// The name shown for a sender is the parsed display name, or the address when there is none;
// never a name cut at the address's "@".
TEST(MailText, SenderDisplayName) {
  struct Row {
    std::string sender;
    std::string shown;
  };
  // An angle bracket inside quotes belongs to the name, and escaped quotes are unescaped. An empty
  // quoted name falls back to the bare address, an unclosed bracket still leaves the name usable,
  // and "<>", with neither name nor address, is shown as it stands.
  const Row cases[] = {
      {"王小明 <xiaoming@corp.example>", "王小明"},
      {" \"Wang, Xiaoming\" <wang@corp.example> ", "Wang, Xiaoming"},
      {R"("say \"hi\" <now>" <q@x.com>)", R"(say "hi" <now>)"},
      {"xiaoming@corp.example", "xiaoming@corp.example"},
      {" <xiaoming@corp.example> ", "xiaoming@corp.example"},
      {"\"\" <xiaoming@corp.example>", "xiaoming@corp.example"},
      {"王小明 <xiaoming@corp", "王小明"},
      {"  @corp.example ", "@corp.example"},
      {" plain ", "plain"},
      {"<>", "<>"},
      {"", ""},
  };
  for (const Row& c : cases) EXPECT_EQ(sender_display_name(c.sender), c.shown) << c.sender;
}

MailEvent event_with_body(std::optional<std::string> preview, std::optional<std::string> text) {
  IncomingMessage m;
  m.mailbox_id = "mailbox_1";
  m.message_uid = "7";
  m.sender = "a@example.com";
  m.subject = "s";
  // The body fields are set after create, so a test decides exactly what is stored, including a
  // body without a preview. The image and the attachment are always present, which lets the lower
  // access levels prove that they hold content back.
  MailEvent e = MailEvent::create(m);
  e.body_preview = std::move(preview);
  e.body_text = std::move(text);
  e.body_images = {MailImage{"image_1", std::nullopt, "image/png", "iVBO"}};
  e.body_attachments = {MailAttachment{"attachment_1", "a.pdf", "application/pdf", 3, "1"}};
  return e;
}

// Each step up reveals more: nothing for Metadata and Header, then the preview, then the text,
// then the images. The unpreviewed event shows that a missing preview is built from the body on
// reading: 300 letters become 240 plus dots, while the full text itself stays hidden at that
// level.
TEST(MailText, ViewForAccessLevel) {
  const std::string long_text = mail_text_repeat("b", 300);
  const MailEvent stored = event_with_body("stored preview", long_text);
  const MailEvent unpreviewed = event_with_body(std::nullopt, long_text);
  const MailEventView empty;
  const MailEventView summary{{}, std::nullopt, "stored preview"};
  const MailEventView body{{}, long_text, "stored preview"};
  const MailEventView full{stored.body_images, long_text, "stored preview"};
  struct Row {
    const MailEvent* event;
    AccessLevel level;
    MailEventView view;
  };
  const Row cases[] = {
      {&stored, AccessLevel::Metadata, empty},
      {&stored, AccessLevel::Header, empty},
      {&stored, AccessLevel::SanitizedSummary, summary},
      {&stored, AccessLevel::Body, body},
      {&stored, AccessLevel::Attachment, full},
      {&unpreviewed, AccessLevel::SanitizedSummary,
       MailEventView{{}, std::nullopt, mail_text_repeat("b", 240) + "..."}},
  };
  for (const Row& c : cases) {
    EXPECT_EQ(c.event->view_for_access_level(c.level), c.view) << enum_name(c.level);
  }
}

// The provider has to apply the same access rules as the event itself: at Body level the text and
// preview come back, but the stored image does not.
TEST(MailText, StorePreviewProviderReadsOneEvent) {
  auto store = SqliteStore::open_in_memory();
  ASSERT_TRUE(store) << store.error().to_string();
  const MailEvent e = event_with_body("p", "text");
  ASSERT_TRUE((*store)->insert_mail_event(e));
  StoreEventPreviewProvider provider(*store);

  auto found = provider.preview_event(e.id, AccessLevel::Body);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, (MailEventView{{}, "text", "p"}));

  auto missing = provider.preview_event("event_missing", AccessLevel::Body);
  // There are two layers to the answer. An unknown id is a successful lookup holding nullopt, so
  // callers must check the outer result for failure and the inner one for absence.
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

}  // namespace
}  // namespace tandrel

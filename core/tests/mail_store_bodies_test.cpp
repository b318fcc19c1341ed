// The store's read of every mail event without its bodies, for the views that show none, against
// the whole read of the same rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

MailEvent event(std::string id, int64_t received) {
  MailEvent e;
  e.id = id;
  e.mailbox_id = "mb1";
  e.message_uid = id;
  e.sender = "Li Na <li.na@corp.example>";
  e.subject = "预算 \"Q3\"";
  e.received_at = UtcTime{1'700'000'000 + received, 0};
  e.created_at = e.received_at;
  e.updated_at = e.received_at;
  return e;
}

// Events of every body shape: whole bodies with images and attachments, a text with no preview
// (its text is the feed's preview), HTML alone, a preview alone, no body at all, and texts with
// escapes and characters of every UTF-8 length.
std::vector<MailEvent> varied_events() {
  std::vector<MailEvent> out;
  MailEvent whole = event("e_whole", 5);
  whole.body_preview = "请在周五前确认";
  whole.body_text = "请在周五前确认 Q3 预算。\n\"引用\" \\ tab\t é 😀";
  whole.body_html = "<p style=\"x\">请在周五前确认</p>";
  whole.body_images = {{"img1", "a.png", "image/png", "iVBORw0KGgo="}};
  whole.body_attachments = {{"attachment_1", "报价.pdf", "application/pdf", 12345, "2"}};
  whole.ai_summary = "李娜请你确认预算";
  whole.recipients_to = {"me@corp.example"};
  out.push_back(whole);
  MailEvent text_only = event("e_text_no_preview", 4);
  text_only.body_text = "只有正文，没有预览";
  text_only.body_html = "<b>只有正文</b>";
  text_only.body_images = {{"img2", std::nullopt, "image/gif", "R0lGOD=="}};
  out.push_back(text_only);
  MailEvent html_only = event("e_html", 3);
  html_only.body_preview = "html";
  html_only.body_html = "<div>html</div>";
  out.push_back(html_only);
  MailEvent preview_only = event("e_preview", 2);
  preview_only.body_preview = "预览";
  out.push_back(preview_only);
  MailEvent bare = event("e_headers", 1);
  bare.body_attachments = {{"attachment_2", std::nullopt, "text/plain", 0, "1.0"}};
  out.push_back(bare);
  return out;
}

TEST(MailStoreWithoutBodies, EqualsTheWholeReadLessItsBodies) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  for (const MailEvent& e : varied_events()) ASSERT_TRUE(store.insert_mail_event(e));

  auto whole = store.list_mail_events();
  ASSERT_TRUE(whole) << whole.error().to_string();
  auto light = store.list_mail_events_without_bodies();
  ASSERT_TRUE(light) << light.error().to_string();
  std::vector<MailEvent> expected = *whole;
  for (MailEvent& e : expected) {
    if (e.body_preview) e.body_text.reset();
    e.body_html.reset();
    e.body_images.clear();
  }
  EXPECT_EQ(*light, expected);
  // The text with no preview is kept: the feed shows it in the preview's place.
  ASSERT_EQ(light->size(), 5u);
  EXPECT_EQ((*light)[1].id, "e_text_no_preview");
  EXPECT_EQ((*light)[1].body_text, "只有正文，没有预览");
}

TEST(MailStoreWithoutBodies, AnUnreadablePayloadFailsAsTheWholeReadDoes) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  for (const MailEvent& e : varied_events()) ASSERT_TRUE(store.insert_mail_event(e));
  // A header field of the wrong type, and one missing behind a body: neither row is passed over.
  for (const char* payload : {R"({"id": 1})", R"({"id":"e_whole","body_html":"<p>"})"}) {
    SCOPED_TRACE(payload);
    const std::string sql =
        std::string("UPDATE mail_event SET payload = '") + payload + "' WHERE id = 'e_whole'";
    ASSERT_TRUE(store.with_connection_for_testing(
        [&](const sqlite::Database& db) { return db.exec(sql.c_str()); }));
    auto whole = store.list_mail_events();
    auto light = store.list_mail_events_without_bodies();
    ASSERT_FALSE(whole);
    ASSERT_FALSE(light);
    EXPECT_EQ(light.error().to_string(), whole.error().to_string());
  }
}

}  // namespace
}  // namespace tandrel

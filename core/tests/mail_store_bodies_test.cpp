// Mail bodies kept apart from the rest of each event (mail_event_body): every write and read of
// an event carries them, and the read of every event without its bodies, for the views that show
// none, equals the whole read of the same rows less them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/store/sqlite.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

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
  whole.message_id = "<q3-budget@corp.example>";
  whole.references = {"<q3-plan@corp.example>", "<q3-draft@corp.example>"};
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

// The events whose row of mail_event holds a body, and those with a row of mail_event_body.
constexpr const char* kHeadsWithBodies =
    "SELECT id FROM mail_event WHERE coalesce(json_type(payload, '$.body_text'), 'null') <> "
    "'null' OR coalesce(json_type(payload, '$.body_html'), 'null') <> 'null' OR "
    "json_array_length(payload, '$.body_images') > 0 ORDER BY id";
constexpr const char* kBodyRows = "SELECT event_id FROM mail_event_body ORDER BY event_id";

TEST(MailStoreBodies, LiveInRowsOfTheirOwnAndFollowEveryWrite) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  const std::vector<MailEvent> events = varied_events();
  for (const MailEvent& e : events) ASSERT_TRUE(store.insert_mail_event(e));
  EXPECT_EQ(store_test::query(store, kHeadsWithBodies), "");
  EXPECT_EQ(store_test::query(store, kBodyRows), "e_html\ne_text_no_preview\ne_whole");

  // Every read of one event, and the whole list, has them back.
  auto got = store.get_mail_event("e_whole");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, events[0]);
  auto found = store.find_mail_event_by_message("mb1", "e_text_no_preview", std::nullopt);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, events[1]);
  auto hits = store.search_mail_events("请在周五前确认", 10);
  ASSERT_TRUE(hits) << hits.error().to_string();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front(), events[0]);

  // A change sees the bodies and keeps them; an update without them removes their row.
  auto changed = store.modify_mail_event("e_html", [](MailEvent& e) -> CoreResult<ChangeAction> {
    EXPECT_EQ(e.body_html, "<div>html</div>");
    e.subject = "renamed";
    return ChangeAction::Write;
  });
  ASSERT_TRUE(changed && *changed);
  got = store.get_mail_event("e_html");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->subject, "renamed");
  EXPECT_EQ((*got)->body_html, "<div>html</div>");
  MailEvent cleared = events[0];
  cleared.body_text.reset();
  cleared.body_html.reset();
  cleared.body_images.clear();
  ASSERT_TRUE(store.update_mail_event(cleared));
  EXPECT_EQ(store_test::query(store, kBodyRows), "e_html\ne_text_no_preview");
  got = store.get_mail_event("e_whole");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, cleared);
  // An update of an event that is not stored writes no bodies either.
  MailEvent stranger = events[0];
  stranger.id = "e_stranger";
  EXPECT_EQ(store.update_mail_event(stranger).error().to_string(),
            "not found: mail event e_stranger");
  EXPECT_EQ(store_test::query(store, kBodyRows), "e_html\ne_text_no_preview");

  // The bodies go with their event, by whichever way it leaves.
  auto removed = store.modify_mail_event(
      "e_html", [](MailEvent&) -> CoreResult<ChangeAction> { return ChangeAction::Delete; });
  ASSERT_TRUE(removed);
  EXPECT_EQ(store_test::query(store, kBodyRows), "e_text_no_preview");
  auto purged = store.purge_mailbox_data("mb1");
  ASSERT_TRUE(purged);
  EXPECT_EQ(store_test::query(store, kBodyRows), "");
  ASSERT_TRUE(store.insert_mail_event(events[0]));
  ASSERT_TRUE(store.reset_all_data());
  EXPECT_EQ(store_test::query(store, kBodyRows), "");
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

TEST(MailStoreWithoutBodies, AnUnreadableBodyFailsTheReadsOfItsEventAlone) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  for (const MailEvent& e : varied_events()) ASSERT_TRUE(store.insert_mail_event(e));
  ASSERT_TRUE(store.with_connection_for_testing([](const sqlite::Database& db) {
    return db.exec(
        "UPDATE mail_event_body SET payload = '{\"body_text\": 7}' WHERE event_id = 'e_whole'");
  }));
  const std::string expected =
      "storage error: Conversion error from type Text at index: 1, invalid type: integer `7`, "
      "expected a string at line 1 column 15";
  auto one = store.get_mail_event("e_whole");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string(), expected);
  auto whole = store.list_mail_events();
  ASSERT_FALSE(whole);
  // A listing without bodies reads none of them: it shows the mail, and opening it fails.
  auto light = store.list_mail_events_without_bodies();
  ASSERT_TRUE(light) << light.error().to_string();
  EXPECT_EQ(light->size(), 5u);
}

}  // namespace
}  // namespace tandrel

namespace tandrel {
namespace {

// A listing as the shared heads hold it: without the Message-IDs and references, which no reader
// of the heads takes from them.
std::vector<MailEvent> as_heads(std::vector<MailEvent> events) {
  for (MailEvent& e : events) {
    e.message_id.reset();
    e.references.clear();
  }
  return events;
}

// The shared heads are read again after any write to the mail, whichever call makes it, and
// only then: after each change they equal a fresh read, and with no change they are the same
// list, not a new one.
TEST(MailStoreSharedHeads, FollowEveryWriteToTheMailAndNothingElse) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  for (const MailEvent& e : varied_events()) ASSERT_TRUE(store.insert_mail_event(e));

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a new mail", [&] { ASSERT_TRUE(store.insert_mail_event(event("e_new", 9))); }},
      {"an ingested mail",
       [&] { ASSERT_TRUE(store.store_ingested_mail(event("e_ingested", 8), {}, {}, {})); }},
      {"an update of a head",
       [&] {
         auto e = store.get_mail_event("e_preview");
         ASSERT_TRUE(e && *e);
         (*e)->subject = "改过的主题";
         ASSERT_TRUE(store.update_mail_event(**e));
       }},
      {"a body alone",
       [&] {
         ASSERT_TRUE(store.modify_mail_event("e_text_no_preview",
                                             [](MailEvent& e) -> CoreResult<ChangeAction> {
                                               e.body_text = "新的正文";
                                               return ChangeAction::Write;
                                             }));
       }},
      {"a mail deleted",
       [&] {
         ASSERT_TRUE(store.modify_mail_event("e_html", [](MailEvent&) -> CoreResult<ChangeAction> {
           return ChangeAction::Delete;
         }));
       }},
      {"a mailbox purged", [&] { ASSERT_TRUE(store.purge_mailbox_data("mb1")); }},
      {"a mail again", [&] { ASSERT_TRUE(store.insert_mail_event(event("e_after", 10))); }},
      {"everything reset", [&] { ASSERT_TRUE(store.reset_all_data()); }},
  };

  auto held = store.shared_mail_event_heads();
  ASSERT_TRUE(held) << held.error().to_string();
  auto listed = store.list_mail_events_without_bodies();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*held)->events(), as_heads(*listed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes to other tables leave the list as it is.
    MailboxAccount account;
    account.id = "mb1";
    account.email = "me@corp.example";
    ASSERT_TRUE(store.upsert_mailbox_account(account));
    auto same = store.shared_mail_event_heads();
    ASSERT_TRUE(same);
    EXPECT_EQ(same->get(), held->get());

    c.change();
    auto now = store.shared_mail_event_heads();
    ASSERT_TRUE(now);
    EXPECT_NE(now->get(), held->get());
    auto fresh = store.list_mail_events_without_bodies();
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*now)->events(), as_heads(*fresh));
    held = std::move(now);
  }
}

// What MailHeads::diff tells of two lists, against what it must tell: the heads of the older list
// that the newer one does not hold, and those of the newer one that the older did not.
void expect_diff_is_the_set_difference(const MailHeads& older, const MailHeads& newer) {
  const std::set<const StoredHead*> a(older.rows().begin(), older.rows().end());
  const std::set<const StoredHead*> b(newer.rows().begin(), newer.rows().end());
  std::set<const StoredHead*> want_gone, want_came;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(),
                      std::inserter(want_gone, want_gone.end()));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(),
                      std::inserter(want_came, want_came.end()));
  std::vector<const StoredHead*> gone, came;
  MailHeads::diff(
      older, newer, [&](const StoredHead& h) { gone.push_back(&h); },
      [&](const StoredHead& h) { came.push_back(&h); });
  EXPECT_EQ(std::set<const StoredHead*>(gone.begin(), gone.end()), want_gone);
  EXPECT_EQ(std::set<const StoredHead*>(came.begin(), came.end()), want_came);
  EXPECT_EQ(gone.size(), want_gone.size()) << "a head told twice";
  EXPECT_EQ(came.size(), want_came.size()) << "a head told twice";
}

// A reader keeps lists of the heads across many changes (new mail, changed mail, deletions, in
// steps of one mail and of many): the diff from any kept list to any later one is what changed,
// whether the record of steps still reaches back or was cut, and across the times the owners of
// the heads are gathered again; and every kept list still holds its mail as it was.
TEST(MailStoreSharedHeads, DiffFromAnyKeptListIsWhatChanged) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    ids.push_back("m" + std::to_string(i));
    ASSERT_TRUE(store.insert_mail_event(event(ids.back(), i % 7)));
  }
  std::mt19937 random(80'300);
  struct Kept {
    std::shared_ptr<const MailHeads> heads;
    std::vector<MailEvent> events;
  };
  std::vector<Kept> kept;
  auto keep = [&] {
    auto heads = store.shared_mail_event_heads();
    ASSERT_TRUE(heads) << heads.error().to_string();
    kept.push_back({*heads, (*heads)->events()});
  };
  keep();
  int next_id = 60;
  // More than 4096 names of changed heads in all, and more than 1024 heads that came.
  for (int step = 0; step < 90; ++step) {
    const int changes = step % 3 == 0 ? 1 : 35;
    for (int k = 0; k < changes; ++k) {
      const size_t pick = random() % ids.size();
      switch (random() % 6) {
        case 0:
          ids.push_back("m" + std::to_string(next_id));
          ASSERT_TRUE(store.insert_mail_event(event(ids.back(), next_id % 11)));
          ++next_id;
          break;
        case 1:
          if (ids.size() < 20) break;
          ASSERT_TRUE(store.modify_mail_event(
              ids[pick],
              [](MailEvent&) -> CoreResult<ChangeAction> { return ChangeAction::Delete; }));
          ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pick));
          break;
        default:
          ASSERT_TRUE(
              store.modify_mail_event(ids[pick], [&](MailEvent& e) -> CoreResult<ChangeAction> {
                e.ai_summary = "第 " + std::to_string(step) + " 步";
                // Some change where the mail stands in the list.
                if (random() % 4 == 0) e.received_at.seconds += 3;
                return ChangeAction::Write;
              }));
      }
    }
    keep();
  }
  const auto fresh = store.list_mail_events_without_bodies();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(kept.back().heads->events(), *fresh);
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE("kept list " + std::to_string(i));
    EXPECT_EQ(kept[i].heads->events(), kept[i].events);
    for (const size_t j : {i + 1, i + 2, i + 7, kept.size() - 1}) {
      if (j >= kept.size() || j <= i) continue;
      SCOPED_TRACE("to list " + std::to_string(j));
      expect_diff_is_the_set_difference(*kept[i].heads, *kept[j].heads);
    }
  }
}

}  // namespace
}  // namespace tandrel

// The page's re-read of the snapshot (ViewService::snapshot_update): the rows of the answer the
// page holds are named instead of written again. What the page puts together from an answer must
// be the whole snapshot's rows, byte for byte, after a change to anything a row is made of; only
// the rows that changed are written out; and a tag the service does not hold gets every row.
#include "app/views/snapshot_update.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_dto.h"
#include "app/tests/service_test_support.h"
#include "app/views/view_service.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/records/audit_log.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/records/reminder_task.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

using testing_support::ServiceTest;

int64_t number(const JsonValue& v) {
  if (const uint64_t* u = v.as_u64()) return static_cast<int64_t>(*u);
  if (const int64_t* i = v.as_i64()) return *i;
  ADD_FAILURE() << "not a whole number: " << v.dump();
  return 0;
}

// The snapshot as a page holds it: its tag and the text of each of its rows.
struct Held {
  std::string tag;
  std::vector<std::string> rows;
};

class SnapshotUpdateTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      MailboxAccount a;
      a.id = "mbx_" + std::to_string(i);
      a.email = "me" + std::to_string(i) + "@corp.example";
      a.imap_host = "127.0.0.1";
      a.imap_port = 993;
      a.status = MailboxStatus::Connected;
      ASSERT_TRUE(store().upsert_mailbox_account(a));
    }
    for (int i = 0; i < 6; ++i) add_event("e" + std::to_string(i), i % 2, 1'700'000'000 + i * 60);
  }

  MailEvent add_event(std::string id, int mailbox, int64_t received) {
    IncomingMessage m;
    m.mailbox_id = "mbx_" + std::to_string(mailbox);
    m.message_uid = id;
    m.sender = "Li Na <li.na@corp.example>";
    m.subject = "subject " + id;
    m.received_at = UtcTime{received, 0};
    MailEvent e = MailEvent::create(m);
    e.id = std::move(id);
    e.body_preview = "preview of " + e.id;
    e.body_text = "the body of " + e.id;
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  // The update for a page holding `since`, parsed.
  JsonValue update(const std::optional<std::string>& since) {
    auto u = views().snapshot_update(since);
    EXPECT_TRUE(u) << u.error().to_string();
    if (!u) return JsonValue();
    auto text = u->to_json();
    EXPECT_TRUE(text) << text.error().to_string();
    auto parsed = parse_json_value(text ? *text : "null");
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : JsonValue();
  }

  // The whole snapshot, as cmd_snapshot writes it, parsed.
  JsonValue whole() {
    auto snap = views().build_snapshot();
    EXPECT_TRUE(snap) << snap.error().to_string();
    auto text = snap ? snap->to_json() : JsonResult<std::string>(std::string("null"));
    EXPECT_TRUE(text);
    auto parsed = parse_json_value(*text);
    EXPECT_TRUE(parsed);
    return *parsed;
  }

  // The rows a page puts together from an answer and the rows it held, as the page's store
  // does; `written` receives how many rows the answer wrote out.
  static std::vector<std::string> assemble(const JsonValue& answer, const Held& held,
                                           size_t& written) {
    std::vector<std::string> out;
    const auto& fresh = *answer.find("snapshot")->find("decisions")->as_array();
    written = fresh.size();
    const auto& runs = *answer.find("rows")->as_array();
    EXPECT_EQ(runs.size() % 2, 0u);
    size_t next = 0;
    for (size_t i = 0; i + 1 < runs.size(); i += 2) {
      const int64_t from = number(runs[i]);
      const int64_t count = number(runs[i + 1]);
      EXPECT_GT(count, 0);
      for (int64_t k = 0; k < count; ++k) {
        if (from < 0) {
          EXPECT_LT(next, fresh.size());
          if (next < fresh.size()) out.push_back(fresh[next++].dump());
        } else {
          const size_t at = static_cast<size_t>(from + k);
          EXPECT_LT(at, held.rows.size());
          if (at < held.rows.size()) out.push_back(held.rows[at]);
        }
      }
    }
    EXPECT_EQ(next, fresh.size()) << "rows written out but never placed";
    return out;
  }

  static std::vector<std::string> rows_of(const JsonValue& snapshot) {
    std::vector<std::string> out;
    for (const JsonValue& row : *snapshot.find("decisions")->as_array()) out.push_back(row.dump());
    return out;
  }

  // Everything but the rows, as text.
  static std::string without_rows(JsonValue snapshot) {
    snapshot.as_object()->erase("decisions");
    return snapshot.dump();
  }

  // The first read of a page: every row written out, under a tag.
  Held first_read() {
    const JsonValue answer = update(std::nullopt);
    EXPECT_TRUE(answer.find("base")->is_null());
    Held held{*answer.find("tag")->as_string(), {}};
    size_t written = 0;
    held.rows = assemble(answer, held, written);
    EXPECT_EQ(held.rows, rows_of(whole()));
    EXPECT_EQ(written, held.rows.size());
    return held;
  }

  ManualClock clock{UtcTime{1'778'832'000, 0}};
  ScopedClock scoped{clock};
};

TEST_F(SnapshotUpdateTest, AChangeToAnythingARowIsMadeOfIsSeenAndOnlyChangedRowsAreWritten) {
  struct Case {
    const char* name;
    std::function<void()> change;
    // Rows written out by the answer after the change.
    size_t written;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, 0},
      {"the mail itself",
       [this] {
         ASSERT_TRUE(store().modify_mail_event("e2", [](MailEvent& e) -> CoreResult<ChangeAction> {
           e.ai_summary = "李娜请你确认";
           return ChangeAction::Write;
         }));
       },
       1},
      {"its mailbox's address",
       [this] {
         auto a = store().get_mailbox_account("mbx_1");
         ASSERT_TRUE(a && *a);
         (*a)->email = "renamed@corp.example";
         ASSERT_TRUE(store().upsert_mailbox_account(**a));
       },
       3},
      {"a reminder of it",
       [this] {
         ASSERT_TRUE(store().insert_reminder_task(
             ReminderTask::create("e4", ReminderDraft::bubble_now("重要邮件", "请确认"))));
       },
       1},
      {"a memory item it gave",
       [this] {
         MemoryItem item;
         item.id = "memory_todo";
         item.kind = MemoryKind::Todo;
         item.title = "周五前确认";
         item.source_event_id = "e1";
         item.created_at = item.updated_at = now_utc();
         ASSERT_TRUE(store().insert_memory_item(item));
       },
       1},
      {"the memory its classification used",
       [this] {
         MemoryItem item;
         item.id = "memory_contact";
         item.kind = MemoryKind::Contact;
         item.title = "李娜";
         item.source_event_id = "e_gone";
         item.created_at = item.updated_at = now_utc();
         ASSERT_TRUE(store().insert_memory_item(item));
         JsonValue used = JsonValue::array();
         used.as_array()->push_back(JsonValue("memory_contact"));
         JsonValue metadata = JsonValue::object();
         metadata.set("event_id", JsonValue("e3"));
         metadata.set("task_type", JsonValue("classify_importance"));
         metadata.set("used_memory_ids", std::move(used));
         ASSERT_TRUE(store().insert_audit_log(AuditLog::create(
             AuditAction::AiCall, AuditTargetType::Event, "e3", std::move(metadata))));
       },
       1},
      {"the title of that memory",
       [this] {
         auto item = store().get_memory_item("memory_contact");
         ASSERT_TRUE(item && *item);
         (*item)->title = "李娜（财务）";
         ASSERT_TRUE(store().update_memory_item(**item));
       },
       1},
      {"a new mail", [this] { add_event("e_new", 0, 1'700'100'000); }, 1},
      {"a mail gone",
       [this] {
         ASSERT_TRUE(store().modify_mail_event(
             "e0", [](MailEvent&) -> CoreResult<ChangeAction> { return ChangeAction::Delete; }));
       },
       0},
  };

  Held held = first_read();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    clock.advance_seconds(60);
    const JsonValue answer = update(held.tag);
    ASSERT_TRUE(answer.find("base")->is_string());
    EXPECT_EQ(*answer.find("base")->as_string(), held.tag);
    size_t written = 0;
    std::vector<std::string> rows = assemble(answer, held, written);
    const JsonValue expected = whole();
    EXPECT_EQ(rows, rows_of(expected));
    EXPECT_EQ(written, c.written);
    // The rest of the answer is the whole snapshot's.
    EXPECT_EQ(without_rows(*answer.find("snapshot")), without_rows(expected));
    held = Held{*answer.find("tag")->as_string(), std::move(rows)};
  }
}

TEST_F(SnapshotUpdateTest, ATagTheServiceDoesNotHoldGetsEveryRow) {
  const Held first = first_read();
  // An older answer stays named while no more than a few came after it.
  for (size_t i = 1; i < SentRowsLedger::kKept; ++i) update(std::nullopt);
  JsonValue answer = update(first.tag);
  ASSERT_TRUE(answer.find("base")->is_string());
  Held held{*answer.find("tag")->as_string(), {}};
  size_t written = 0;
  held.rows = assemble(answer, first, written);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(held.rows, first.rows);

  for (const std::string& tag : {first.tag, std::string("unknown"), std::string()}) {
    SCOPED_TRACE(tag);
    answer = update(tag);
    EXPECT_TRUE(answer.find("base")->is_null());
    std::vector<std::string> rows = assemble(answer, Held{}, written);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(rows, first.rows);
  }
  EXPECT_NE(*answer.find("tag")->as_string(), held.tag);
}

// A first read of much mail writes the rows in view and leaves the others for pieces, which the
// page reads next: together they are every row of the whole snapshot, and the answer's tag names
// rows only once the last piece went out.
TEST_F(SnapshotUpdateTest, AFirstReadOfMuchMailWritesTheRowsInViewAndTheRestInPieces) {
  for (int i = 0; i < 1'000; ++i) add_event("m" + std::to_string(i), i % 2, 1'700'000'500 + i);
  const std::vector<std::string> expected = rows_of(whole());
  ASSERT_EQ(expected.size(), 1'006u);

  JsonValue answer = update(std::nullopt);
  Held held{*answer.find("tag")->as_string(), {}};
  size_t written = 0;
  held.rows = assemble(answer, Held{}, written);
  EXPECT_EQ(written, SnapshotRows::kFirstRows);
  EXPECT_EQ(number(*answer.find("rest")), 606);
  // Until its rows are all out, the tag names none.
  answer = update(held.tag);
  EXPECT_TRUE(answer.find("base")->is_null());
  held = Held{*answer.find("tag")->as_string(), assemble(answer, Held{}, written)};
  EXPECT_EQ(held.rows, std::vector<std::string>(expected.begin(),
                                                expected.begin() + SnapshotRows::kFirstRows));

  while (held.rows.size() < expected.size()) {
    auto piece = views().snapshot_rows(held.tag, held.rows.size());
    ASSERT_TRUE(piece) << piece.error().to_string();
    auto text = piece->to_json();
    ASSERT_TRUE(text) << text.error().to_string();
    auto parsed = parse_json_value(*text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->find("tag")->as_string(), held.tag);
    EXPECT_EQ(static_cast<size_t>(number(*parsed->find("from"))), held.rows.size());
    const auto& rows = *parsed->find("rows")->as_array();
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), SnapshotRows::kPieceRows);
    for (const JsonValue& row : rows) held.rows.push_back(row.dump());
  }
  EXPECT_EQ(held.rows, expected);

  answer = update(held.tag);
  ASSERT_TRUE(answer.find("base")->is_string());
  EXPECT_EQ(assemble(answer, held, written), expected);
  EXPECT_EQ(written, 0u);

  // The pieces of an answer whose rows all went out, of one never given, or past its end.
  auto gone = views().snapshot_rows(held.tag, 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "validation: 快照的邮件行已不在，请重新读取快照");
  EXPECT_FALSE(views().snapshot_rows("unknown", 0));
  answer = update(std::nullopt);
  auto past = views().snapshot_rows(*answer.find("tag")->as_string(), 2'000);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "validation: 快照只有 1006 行邮件，没有第 2000 行以后的行");
}

// An answer that leaves in pieces while it is written is the same text in sum, and keeps its
// rows' digests only when it was written to its end.
TEST_F(SnapshotUpdateTest, AnAnswerWrittenThroughADrainIsTheWholeTextInPieces) {
  for (int i = 0; i < 300; ++i) add_event("m" + std::to_string(i), i % 2, 1'700'000'500 + i);
  std::vector<std::string> pieces;
  bool reader_there = true;
  const JsonDrain drain{[&](std::string_view piece) {
                          pieces.emplace_back(piece);
                          return reader_there;
                        },
                        1};
  const auto joined = [&](const JsonResult<std::string>& rest) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    pieces.clear();
    return text + (rest ? *rest : "(failed)");
  };

  auto snap = views().build_snapshot();
  ASSERT_TRUE(snap);
  const auto whole_text = snap->to_json();
  ASSERT_TRUE(whole_text);
  const auto drained = snap->to_json(&drain);
  EXPECT_FALSE(pieces.empty());
  EXPECT_TRUE(joined(drained) == *whole_text);

  auto first = views().snapshot_update(std::nullopt);
  ASSERT_TRUE(first);
  const auto first_text = first->to_json(&drain);
  ASSERT_TRUE(first_text);
  EXPECT_TRUE(parse_json_value(joined(first_text)));
  // Its rows all went out (fewer than a first read writes): the next read names them against it.
  const std::string tag = first->tag;
  auto again = views().snapshot_update(tag);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->base, tag);
  const auto again_whole = again->to_json();
  ASSERT_TRUE(again_whole);
  EXPECT_TRUE(joined(again->to_json(&drain)) == *again_whole);

  // A reader gone mid-answer fails it, and its tag names no rows.
  add_event("m-new", 0, 1'700'009'000);
  auto cut = views().snapshot_update(std::nullopt);
  ASSERT_TRUE(cut);
  reader_there = false;
  const auto cut_text = cut->to_json(&drain);
  ASSERT_FALSE(cut_text);
  EXPECT_NE(cut_text.error().to_string().find("the answer's reader is gone"), std::string::npos)
      << cut_text.error().to_string();
  pieces.clear();
  auto after_cut = views().snapshot_update(cut->tag);
  ASSERT_TRUE(after_cut);
  EXPECT_EQ(after_cut->base, std::nullopt);
}

// A re-read for a page that holds the settings view its save returned builds no settings view,
// and names its rows as any re-read does; one without it carries the live view.
TEST_F(SnapshotUpdateTest, AReadForAPageHoldingItsSettingsLeavesThemOut) {
  service->user_settings.write([](UserSettings& s) { s.email = "saved@corp.example"; });
  auto first = views().snapshot_update(std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->to_json());
  EXPECT_EQ(first->snapshot.settings.email, "saved@corp.example");

  auto held = views().snapshot_update(first->tag, true);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->base, first->tag);
  EXPECT_EQ(held->snapshot.settings.email, SettingsDto{}.email);
  EXPECT_EQ(held->snapshot.decisions.size(), first->snapshot.decisions.size());

  auto whole = views().snapshot_update(first->tag);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->snapshot.settings.email, "saved@corp.example");
}

TEST(SnapshotUpdateRows, RunsOfNamedAndWrittenRows) {
  // A store with no mail: no rows at all.
  auto opened = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
  ASSERT_TRUE(opened);
  auto u = opened->views().snapshot_update(std::nullopt);
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_TRUE(u->rows.empty());
  auto text = u->to_json();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"base":null,"tag":")")) << *text;
  EXPECT_NE(text->find(R"(","rows":[],"rest":0,"snapshot":{"account":)"), std::string::npos);
}

// `rows` mails of one mailbox, the 7,001st (where there is one) under `changed_subject`.
std::vector<MailEvent> long_feed_events(size_t rows, const std::string& changed_subject) {
  std::vector<MailEvent> events;
  events.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    IncomingMessage m;
    m.mailbox_id = "mbx_0";
    m.message_uid = std::to_string(i);
    m.sender = "Li Na <li.na@corp.example>";
    m.subject = i == 7'000 ? changed_subject : "subject " + std::to_string(i);
    m.received_at = UtcTime{1'700'000'000 + static_cast<int64_t>(i), 0};
    MailEvent e = MailEvent::create(m);
    e.id = "e" + std::to_string(i);
    e.created_at = m.received_at;
    e.body_preview = "preview " + std::to_string(i % 7);
    events.push_back(std::move(e));
  }
  return events;
}

// A long feed is hashed in shares on several threads: each digest is still that of its own row's
// text, wherever its share starts, and a change to one row late in the feed changes its digest
// alone.
TEST(SnapshotUpdateRows, EveryRowOfALongFeedHasTheDigestOfItsOwnText) {
  constexpr size_t kRows = 9'000;
  auto events_with = [](const std::string& changed_subject) {
    return long_feed_events(kRows, changed_subject);
  };
  const DecisionRowFeed feed(events_with("subject 7000"), {}, {}, {}, {});
  const DecisionRowFeed changed(events_with("主题已改"), {}, {}, {}, {});
  auto digests = feed.row_digests();
  auto changed_digests = changed.row_digests();
  ASSERT_TRUE(digests && changed_digests);
  ASSERT_EQ(digests->size(), kRows);
  ASSERT_EQ(changed_digests->size(), kRows);

  for (uint32_t at : {0u, 2'999u, 4'500u, 6'750u, 8'999u}) {
    SCOPED_TRACE(at);
    JsonWriter w;
    const uint32_t one[] = {at};
    feed.write_rows(w, one);
    const std::string text = w.text().substr(1, w.text().size() - 2);
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), full, &length, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(std::memcmp((*digests)[at].data(), full, (*digests)[at].size()), 0);
  }
  std::vector<size_t> differing;
  for (size_t i = 0; i < kRows; ++i) {
    if ((*digests)[i] != (*changed_digests)[i]) differing.push_back(i);
  }
  const std::vector<size_t> newest_first_position = {kRows - 1 - 7'000};
  EXPECT_EQ(differing, newest_first_position);
}

// A feed long enough to be written in shares on several threads is every row in the order asked,
// each exactly as written alone, with the digests a feed hashed on its own gives.
TEST(SnapshotUpdateRows, ALongFeedWrittenInSharesIsEveryRowInTheOrderAsked) {
  constexpr size_t kRows = 33'000;  // three shares of written rows
  const DecisionRowFeed feed(long_feed_events(kRows, "subject 7000"), {}, {}, {}, {});
  std::vector<std::string> alone(kRows);
  for (uint32_t at = 0; at < kRows; ++at) {
    JsonWriter w;
    const uint32_t one[] = {at};
    feed.write_rows(w, one);
    alone[at] = w.text().substr(1, w.text().size() - 2);
  }
  auto joined = [&](const std::vector<uint32_t>& order) {
    std::string text = "[";
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0) text += ',';
      text += alone[order[i]];
    }
    return text + "]";
  };
  std::vector<uint32_t> in_order(kRows);
  std::iota(in_order.begin(), in_order.end(), 0u);
  std::vector<uint32_t> reversed(in_order.rbegin(), in_order.rend());

  JsonWriter whole;
  feed.write(whole);
  EXPECT_TRUE(whole.text() == joined(in_order));
  // Through a drain, the rows leave round by round and share by share, the same text in sum.
  std::vector<std::string> pieces;
  const JsonDrain drain{[&](std::string_view piece) {
                          pieces.emplace_back(piece);
                          return true;
                        },
                        1};
  JsonWriter drained;
  drained.drain_to(&drain);
  feed.write(drained);
  EXPECT_GE(pieces.size(), 6u);
  pieces.push_back(drained.text());
  std::string in_pieces;
  for (const std::string& piece : pieces) in_pieces += piece;
  EXPECT_TRUE(in_pieces == joined(in_order));
  // Too few rows to share out: drained, they still leave round by round, not as one piece.
  const DecisionRowFeed short_feed(long_feed_events(10'000, "subject 7000"), {}, {}, {}, {});
  JsonWriter short_whole;
  short_feed.write(short_whole);
  pieces.clear();
  JsonWriter short_drained;
  short_drained.drain_to(&drain);
  short_feed.write(short_drained);
  EXPECT_GE(pieces.size(), 3u);
  pieces.push_back(short_drained.text());
  in_pieces.clear();
  for (const std::string& piece : pieces) in_pieces += piece;
  EXPECT_TRUE(in_pieces == short_whole.text());

  std::vector<DecisionRowFeed::RowDigest> digests(kRows);
  JsonWriter named;
  EXPECT_TRUE(feed.write_rows(named, reversed, &digests));
  EXPECT_TRUE(named.text() == joined(reversed));
  auto hashed = feed.row_digests();
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(digests == *hashed);
}

// Lists of several chunks: the rows of chunks the base shares are named where the base holds
// them, whatever came or went before, and only rows of changed chunks are looked at one by one;
// every row of the answer is the row it names.
TEST(SnapshotUpdateRows, RowsOfSharedChunksAreNamedWhereTheBaseHoldsThem) {
  using RowDigest = RowDigestList::RowDigest;
  constexpr size_t kC = RowDigestList::kChunkRows;
  constexpr size_t kRows = 3 * kC + 100;
  const DecisionRowFeed feed(long_feed_events(kRows, "subject 7000"), {}, {}, {}, {});
  const auto made = feed.row_digests();
  ASSERT_TRUE(made);
  const auto base = std::make_shared<const RowDigestList>(std::span<const RowDigest>(*made));
  RowDigest other{};
  other[0] = 7;
  struct Case {
    const char* what;
    std::function<RowDigestList(const RowDigestList&)> change;
    size_t written;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const RowDigestList& l) { return l; }, 0},
      {"one row of the third chunk changed",
       [&](const RowDigestList& l) {
         RowDigestList out = l;
         out.set(2 * kC + 5, other);
         return out;
       },
       1},
      {"a new row first",
       [&](const RowDigestList& l) {
         const size_t at[] = {0};
         RowDigestList out = l.spliced({}, at);
         out.set(0, other);
         return out;
       },
       1},
      {"rows of the second chunk gone",
       [](const RowDigestList& l) {
         const size_t gone[] = {kC + 1, kC + 2, kC + 900};
         return l.spliced(gone, {});
       },
       0},
      {"the last row moved first",
       [&](const RowDigestList& l) {
         const size_t gone[] = {kRows - 1}, came[] = {0};
         RowDigestList out = l.spliced(gone, came);
         out.set(0, (*made)[kRows - 1]);
         return out;
       },
       1},
      {"no chunk shared", [&](const RowDigestList& l) { return RowDigestList(l.size()); }, kRows},
  };
  const auto ledger = std::make_shared<SentRowsLedger>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = std::make_shared<const RowDigestList>(c.change(*base));
    AppSnapshot snapshot;
    snapshot.decisions = DecisionRowFeed(long_feed_events(now->size(), "-"), {}, {}, {}, {});
    snapshot.decisions.set_known_digests(now);
    const SnapshotUpdate update =
        make_snapshot_update(std::move(snapshot), base, std::string("held"), ledger);
    ASSERT_EQ(update.base, std::optional<std::string>("held"));
    std::vector<RowDigest> named;
    size_t w = 0;
    for (size_t i = 0; i + 1 < update.rows.size(); i += 2) {
      for (int64_t k = 0; k < update.rows[i + 1]; ++k) {
        if (update.rows[i] >= 0) {
          named.push_back((*base)[static_cast<size_t>(update.rows[i] + k)]);
        } else {
          ASSERT_LT(w, update.written_rows.size());
          EXPECT_EQ(update.written_rows[w], named.size());
          named.push_back((*now)[update.written_rows[w++]]);
        }
      }
    }
    EXPECT_EQ(w, update.written_rows.size());
    EXPECT_TRUE(named == now->to_vector());
    EXPECT_EQ(update.written_rows.size(), c.written);
  }
}

}  // namespace
}  // namespace tandrel

// What the snapshot keeps of the mail between reads (app/views/mail_views_cache.h) never makes an
// answer differ from a full build: after each of many random changes, the page's re-read, put
// together from the rows it holds, is byte for byte the snapshot a second run over the same file
// builds from every stored record; and a re-read after a change to one mail writes that one row.
#include <gtest/gtest.h>

#include <string>

#include "app/credentials/credential_store.h"
#include "app/tests/service_test_support.h"
#include "testing/snapshot_changes.h"
#include "testing/test_folder.h"

namespace tandrel {
namespace {

using testing_support::full_build_text;
using testing_support::ReadingPage;
using testing_support::SnapshotChanges;
using testing_support::SnapshotText;

// Two runs over one file with one credential store, opened at one instant, so that everything
// but what the snapshot keeps is the same in both.
struct TwoRuns {
  explicit TwoRuns(const std::filesystem::path& file) {
    testing_support::clear_ai_env();
    auto credentials = std::make_shared<MemoryCredentialStore>();
    for (AppServices* run : {&kept, &mirror}) {
      ServiceOptions options;
      options.database_path = file;
      options.credential_store = credentials;
      auto opened = AppServices::open(std::move(options));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
      if (opened) *run = std::move(*opened);
    }
  }
  AppServices kept;
  AppServices mirror;
};

TEST(SnapshotKeptViews, EveryReReadAfterRandomChangesIsTheFullBuild) {
  ManualClock clock(UtcTime{1'760'000'000, 0});
  ScopedClock scoped(clock);
  testing::TestFolder folder("snapshot_kept_views");
  TwoRuns runs(folder.path() / "tandrel.sqlite3");
  ASSERT_TRUE(runs.kept.views && runs.mirror.views);
  SnapshotChanges changes(runs.kept, runs.mirror, 20'240'501);
  changes.start();
  ReadingPage page;
  for (int step = 0; step < 120; ++step) {
    const std::string what = step == 0 ? std::string("start") : changes.apply_one();
    // Time moves on, now and then over a UTC midnight and out of the spark's hours.
    clock.advance_seconds(step % 17 == 0 ? 86'400 : 611 * (step % 7));
    SCOPED_TRACE(::testing::Message() << "step " << step << ": " << what);
    SnapshotText reread;
    const auto refused = page.reread(*runs.kept.views, reread);
    ASSERT_FALSE(refused) << *refused;
    auto full = full_build_text(runs.mirror);
    ASSERT_TRUE(full) << full.error().to_string();
    ASSERT_EQ(reread.rest, full->rest);
    ASSERT_EQ(reread.rows.size(), full->rows.size());
    for (size_t i = 0; i < full->rows.size(); ++i) ASSERT_EQ(reread.rows[i], full->rows[i]) << i;
  }
}

// At a few hundred mails, a re-read after a change to one mail writes that row alone, and one
// after no change writes none.
TEST(SnapshotKeptViews, AReReadWritesOnlyTheRowsThatChanged) {
  ManualClock clock(UtcTime{1'760'000'000, 0});
  ScopedClock scoped(clock);
  testing::TestFolder folder("snapshot_kept_rows");
  TwoRuns runs(folder.path() / "tandrel.sqlite3");
  ASSERT_TRUE(runs.kept.views);
  SnapshotChanges changes(runs.kept, runs.mirror, 7);
  changes.start();
  for (int i = 0; i < 10; ++i) changes.apply_one();
  SqliteStore& store = *runs.kept.context->core->store();
  for (int i = 0; i < 300; ++i) {
    IncomingMessage m;
    m.mailbox_id = "mbx_0";
    m.message_uid = "u" + std::to_string(i);
    m.sender = "Li Na <li.na@corp.example>";
    m.subject = "subject " + std::to_string(i);
    m.received_at = UtcTime{1'759'000'000 + i, 0};
    ASSERT_TRUE(store.insert_mail_event(MailEvent::create(m)));
  }
  ReadingPage page;
  SnapshotText text;
  ASSERT_FALSE(page.reread(*runs.kept.views, text));
  const size_t rows = text.rows.size();
  EXPECT_EQ(page.written(), rows);
  ASSERT_FALSE(page.reread(*runs.kept.views, text));
  EXPECT_EQ(page.written(), 0u);

  auto events = store.list_mail_events_without_bodies();
  ASSERT_TRUE(events && events->size() > 150);
  const std::string id = (*events)[150].id;
  ASSERT_TRUE(store.modify_mail_event(id, [](MailEvent& e) -> CoreResult<ChangeAction> {
    e.ai_summary = "新的摘要";
    return ChangeAction::Write;
  }));
  ASSERT_FALSE(page.reread(*runs.kept.views, text));
  EXPECT_EQ(page.written(), 1u);
  EXPECT_NE(text.rows[150].find("新的摘要"), std::string::npos);

  ASSERT_TRUE(store.modify_mail_event(
      id, [](MailEvent&) -> CoreResult<ChangeAction> { return ChangeAction::Delete; }));
  ASSERT_FALSE(page.reread(*runs.kept.views, text));
  EXPECT_EQ(page.written(), 0u);
  EXPECT_EQ(text.rows.size(), rows - 1);
}

}  // namespace
}  // namespace tandrel

// Clearing a mailbox's stored mail, or deleting the mailbox, while the background tick syncs it,
// round after round against a scripted IMAP server whose inbox keeps the same 30 messages. The
// clear lands while the sync stores the messages it fetched: a sync that goes on afterwards
// would store the rest and move the last seen UID back up over the cleared one, so that the
// messages cleared before it are never fetched again; a delete would leave mail of a mailbox
// that is gone. Each test counts what was lost. The ThreadSanitizer build runs this file on its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/agent/agent_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/scripted_imap_fixture.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

constexpr uint32_t kInboxSize = 30;
constexpr int kRounds = 40;

std::string purge_threads_raw_mail(uint32_t uid) {
  const std::string n = std::to_string(uid);
  return "From: s" + n + "@example.com\r\nSubject: Mail " + n + "\r\nMessage-ID: <p" + n +
         "@example.com>\r\nDate: Wed, 05 Mar 2025 10:00:00 +0800\r\n\r\nBody " + n + "\r\n";
}

std::string purge_threads_fetch_answer(uint32_t uid) {
  const std::string body = purge_threads_raw_mail(uid);
  return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
         std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
}

class MailboxPurgeThreads : public ScriptedImap {
 protected:
  void SetUp() override {
    ScriptedImap::SetUp();
    if (IsSkipped()) return;
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    // SEARCH answers the UIDs of the 30 messages in the range asked for; FETCH sends each
    // message asked for.
    serve(testing::simple_imap_script(
        [](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
          if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
            uint32_t from = 1;
            if (const size_t at = cmd.args.find("UID "); at != std::string::npos) {
              from = static_cast<uint32_t>(std::stoul(cmd.args.substr(at + 4)));
            }
            std::string line = "* SEARCH";
            for (uint32_t u = std::max(from, 1u); u <= kInboxSize; ++u) {
              line += " " + std::to_string(u);
            }
            c.send(line + "\r\n");
          } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
            const std::string set = cmd.args.substr(6, cmd.args.find(' ', 6) - 6);
            size_t start = 0;
            while (start < set.size()) {
              size_t comma = set.find(',', start);
              if (comma == std::string::npos) comma = set.size();
              c.send(purge_threads_fetch_answer(
                  static_cast<uint32_t>(std::stoul(set.substr(start, comma - start)))));
              start = comma + 1;
            }
          }
          c.reply(cmd, "OK done");
          return true;
        }));
  }

  void TearDown() override {
    service_.reset();
    ScriptedImap::TearDown();
  }

  void add(const std::string& id) {
    MailboxAccount a = account(id + "@example.com");
    a.id = id;
    a.status = MailboxStatus::Connected;
    ASSERT_TRUE(store().upsert_mailbox_account(a));
  }

  size_t mails_of(const std::string& mailbox_id) {
    auto events = store().list_mail_events();
    EXPECT_TRUE(events) << events.error().to_string();
    if (!events) return 0;
    return static_cast<size_t>(std::count_if(
        events->begin(), events->end(), [&](const auto& e) { return e.mailbox_id == mailbox_id; }));
  }

  // Runs the background tick on one thread and `purge` on another, once the tick's sync has
  // stored a part of the inbox (more each round) or the tick has ended.
  template <class Purge>
  void tick_beside(int round, const std::string& mailbox_id, Purge purge) {
    const size_t stored_first = 1 + static_cast<size_t>(round) % (kInboxSize - 1);
    std::atomic<bool> ticked{false};
    std::string tick_error;
    std::thread ticking([&] {
      auto r = service_->agent().background_tick();
      if (!r) tick_error = r.error().to_string();
      ticked = true;
    });
    std::thread purging([&] {
      while (!ticked && mails_of(mailbox_id) < stored_first) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      purge();
    });
    ticking.join();
    purging.join();
    EXPECT_EQ(tick_error, "");
  }

  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<TestApp> service_;
};

// Each round starts with nothing stored, so the tick's sync brings in the whole inbox; after the
// clear beside it, one more sync must bring every message back.
TEST_F(MailboxPurgeThreads, ClearingTheCacheBesideTheTicksSyncLosesNoMail) {
  add("mailbox_1");
  size_t lost = 0;
  int rounds_losing = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(service_->mail().clear_mailbox_cache("mailbox_1"));
    ASSERT_EQ(mails_of("mailbox_1"), 0u);
    tick_beside(round, "mailbox_1", [&] {
      auto cleared = service_->mail().clear_mailbox_cache("mailbox_1");
      EXPECT_TRUE(cleared) << cleared.error().to_string();
    });
    auto again = service_->mail().sync_mailbox_account_by_id("mailbox_1", {});
    ASSERT_TRUE(again && again->ok) << (again ? again->message : again.error().to_string());
    const size_t kept = mails_of("mailbox_1");
    if (kept < kInboxSize) {
      lost += kInboxSize - kept;
      ++rounds_losing;
    }
  }
  std::printf("clear beside the tick's sync: lost %zu of %u mails, in %d of %d rounds\n", lost,
              kInboxSize * kRounds, rounds_losing, kRounds);
  EXPECT_EQ(lost, 0u) << "in " << rounds_losing << " of " << kRounds << " rounds";
}

// A deleted mailbox keeps no mail, whatever its sync was doing.
TEST_F(MailboxPurgeThreads, DeletingTheMailboxBesideTheTicksSyncLeavesNoMailOfIt) {
  size_t left = 0;
  int rounds_leaving = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "mailbox_r" + std::to_string(round);
    add(id);
    tick_beside(round, id, [&] {
      auto deleted = service_->mail().delete_mailbox_account(id);
      EXPECT_TRUE(deleted) << deleted.error().to_string();
    });
    EXPECT_FALSE(store().get_mailbox_account(id).value().has_value());
    if (const size_t kept = mails_of(id); kept > 0) {
      left += kept;
      ++rounds_leaving;
    }
  }
  std::printf(
      "delete beside the tick's sync: left %zu mails of deleted mailboxes, in %d of %d "
      "rounds\n",
      left, rounds_leaving, kRounds);
  EXPECT_EQ(left, 0u) << "in " << rounds_leaving << " of " << kRounds << " rounds";
}

}  // namespace
}  // namespace tandrel

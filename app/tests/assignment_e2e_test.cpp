// End to end: the standing instruction "remind me if Zhang has not replied by Friday", saved as a
// user assignment, watches mail synced from Dovecot. With only someone else's mail in by Friday
// its due check finds it unmet and asks the user once; once Zhang's reply is synced, the next
// check completes it and clears its wake-ups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"
#include "testing/dovecot_peer.h"

namespace tandrel {
namespace {

// Monday 2025-03-03T09:00:00Z, when the instruction is given.
constexpr UtcTime kMonday{1'740'992'400, 0};
// Friday 2025-03-07T18:00:00Z, the deadline.
constexpr UtcTime kFriday{1'741'370'400, 0};

std::string message(const std::string& from, const std::string& subject, const std::string& id,
                    const std::string& date) {
  return "From: " + from + "\nTo: me@example.com\nSubject: " + subject + "\nMessage-ID: <" + id +
         ">\nDate: " + date + "\n\n报价的事情我们再确认一下。\n";
}

TEST(AssignmentE2e, ReminderIfZhangHasNotRepliedByFriday) {
  testing_support::clear_ai_env();
  std::string why;
  auto dovecot = testing::DovecotPeer::start(why);
  if (!dovecot) GTEST_SKIP() << "no Dovecot: " << why;
  ASSERT_TRUE(dovecot->add_user("me@example.com", "pw-me", testing::SentLayout::SpecialUse, why))
      << why;
  testing_support::ScopedEnv cert("SSL_CERT_FILE", dovecot->ca().ca_pem);
  ManualClock clock{kMonday};
  ScopedClock scoped{clock};

  auto service = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
  ASSERT_TRUE(service);
  SqliteStore& store = *service->core->store();
  MailboxAccount account;
  account.id = "mailbox_me";
  account.email = "me@example.com";
  account.imap_host = dovecot->host();
  account.imap_port = dovecot->port();
  account.credential_ref = "pw-me";
  account.status = MailboxStatus::Paused;
  ASSERT_TRUE(store.upsert_mailbox_account(account));
  auto sync = [&] {
    auto synced = service->mail().sync_mailbox_account_by_id(account.id, SyncProgressSink{});
    ASSERT_TRUE(synced) << synced.error().to_string();
    ASSERT_TRUE(synced->ok) << synced->message;
    EXPECT_EQ(synced->imported, 1u);
  };

  UserAssignmentInputDto input;
  input.title = "张总周五前没回复就提醒我";
  input.instruction = "如果张总到周五还没回复报价邮件，提醒我跟进";
  input.trigger = AssignmentTrigger{AssignmentTrigger::Before{kFriday, 0}};
  input.watch_scope = WatchScope{WatchScope::FromSender{"zhang@partner.com"}};
  input.success_condition = SuccessCondition{SuccessCondition::ReplyReceived{}};
  input.on_unmet_actions = {UnmetAction{UnmetAction::NotifyUser{AskUrgency::Today, std::nullopt}}};
  input.linked_mailbox_id = account.id;
  auto saved = service->assignments().save_user_assignment(input);
  ASSERT_TRUE(saved) << saved.error().to_string();
  const std::string id = saved->id;

  // Tuesday: only Li writes.
  ASSERT_TRUE(dovecot->seed(
      "me@example.com",
      message("Li <li@other.com>", "周会安排", "li-1@other.com", "Tue, 04 Mar 2025 10:00:00 +0000"),
      why))
      << why;
  sync();

  // Friday: the trigger's wake-up is due, and its check finds no reply from Zhang.
  clock.set(kFriday);
  auto due = store.list_due_agent_wakeups(kFriday, 50);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->front().kind, WakeupKind::AssignmentCheck);
  EXPECT_EQ(due->front().target_id, id);
  auto unmet = service->assignments().check_assignment(id, kFriday);
  ASSERT_TRUE(unmet) << unmet.error().to_string();
  EXPECT_EQ(unmet->status, AssignmentStatus::AwaitingUserResponse);

  auto asks = store.list_agent_asks(std::nullopt);
  ASSERT_TRUE(asks);
  ASSERT_EQ(asks->size(), 1u);
  EXPECT_EQ(asks->front().question,
            "嘱托「张总周五前没回复就提醒我」还没有看到达成信号，要处理一下吗？");
  EXPECT_EQ(asks->front().urgency, AskUrgency::Today);
  EXPECT_EQ(asks->front().status, AskStatus::Pending);

  // Saturday: Zhang's reply arrives; the user asks for a review and the assignment is done.
  clock.set(UtcTime{kFriday.seconds + 86'400, 0});
  ASSERT_TRUE(dovecot->seed("me@example.com",
                            message("张总 <Zhang@Partner.com>", "Re: 报价", "zhang-1@partner.com",
                                    "Sat, 08 Mar 2025 08:00:00 +0000"),
                            why))
      << why;
  sync();
  auto met = service->assignments().review_user_assignment(id);
  ASSERT_TRUE(met) << met.error().to_string();
  EXPECT_EQ(met->status, AssignmentStatus::Completed);

  asks = store.list_agent_asks(std::nullopt);
  ASSERT_TRUE(asks);
  ASSERT_EQ(asks->size(), 2u);
  EXPECT_EQ((*asks)[0].question, "嘱托「张总周五前没回复就提醒我」已判定完成。");
  // The reminder is answered by the completion: it no longer stands open.
  EXPECT_EQ((*asks)[1].status, AskStatus::Superseded);
  auto pending =
      store.list_agent_wakeups_for_target(WakeupTargetKind::Assignment, id, WakeupStatus::Pending);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

}  // namespace
}  // namespace tandrel

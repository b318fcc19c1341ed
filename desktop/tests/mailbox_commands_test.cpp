/*
 * Takes the mailbox commands through their refusals, the case of no accounts and one account's
 * life from adding to deletion, all without a mail server. Calls go straight to the command core,
 * and the events it sends are read from the fixture's record, which grows over a whole test. The
 * lifecycle test is one chain: each step relies on the account state that the previous one left.
 */
#include <gtest/gtest.h>

#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::CommandTest;
using testing_support::keys_of;

using MailboxCommandsTest = CommandTest;

// Without an imapHost the account can be stored but a sync of it can only fail, which is what the
// lifecycle test needs. The refusal table also sends it to the update command, which wants its
// data under `input` and not `draft`.
constexpr const char* kDraftWithoutServer =
    R"({"draft":{"provider":"imap","email":"ann@example.com","authType":"password"}})";

TEST_F(MailboxCommandsTest, ArgumentDateAndLookupErrorsSendNoProgress) {
  // The dates fail at different depths: 2024-02-30 has the right shape but February 2024 ends on
  // the 29th, a leading blank is not trimmed, and a time after a good date is refused as extra
  // text. Only the last row, with a valid date, gets as far as the account lookup.
  expect_failures({
      {"cmd_add_mailbox_account", R"({"draft":{"provider":"imap"}})",
       "invalid args `draft` for command `cmd_add_mailbox_account`: missing field `email`"},
      {"cmd_update_mailbox_account", kDraftWithoutServer,
       "invalid args `input` for command `cmd_update_mailbox_account`: command "
       "cmd_update_mailbox_account missing required key input"},
      {"cmd_toggle_mailbox_account", R"({"id":"mailbox_none"})", "not found: mailbox mailbox_none"},
      {"cmd_delete_mailbox_account", R"({"id":"mailbox_none"})", "not found: mailbox mailbox_none"},
      {"cmd_clear_mailbox_cache", R"({"id":"mailbox_none"})", "not found: mailbox mailbox_none"},
      {"cmd_sync_mailbox_account", R"({"id":"mailbox_none"})", "not found: mailbox mailbox_none"},
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none"})",
       "invalid args `since` for command `cmd_sync_mailbox_since`: command "
       "cmd_sync_mailbox_since missing required key since"},
      // The date is read before the account is looked up.
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none","since":"2024/01/02"})",
       "日期格式无效：`2024/01/02` is not three numbers joined by hyphens（需要 YYYY-MM-DD）"},
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none","since":"2024-02-30"})",
       "日期格式无效：`2024-02-30` is not a day of the calendar（需要 YYYY-MM-DD）"},
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none","since":""})",
       "日期格式无效：the text is empty（需要 YYYY-MM-DD）"},
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none","since":" 2024-01-02"})",
       "日期格式无效：` 2024-01-02` is not three numbers joined by hyphens（需要 YYYY-MM-DD）"},
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none","since":"2024-01-02T00:00"})",
       "日期格式无效：`2024-01-02T00:00` has text after the date（需要 YYYY-MM-DD）"},
      {"cmd_sync_mailbox_since", R"({"id":"mailbox_none","since":"2024-01-02"})",
       "not found: mailbox mailbox_none"},
  });
  EXPECT_TRUE(events().empty());
}

TEST_F(MailboxCommandsTest, WithoutAccountsSyncAllIsEmptyAndTheScanSaysSo) {
  EXPECT_EQ(ok("cmd_sync_all_mailboxes"), JsonValue(JsonValue::Array{}));
  EXPECT_EQ(ok("cmd_run_manual_scan"), JsonValue("没有可同步的邮箱账户"));
  EXPECT_TRUE(events().empty());
}

TEST_F(MailboxCommandsTest, AccountLifecycleWithoutAServer) {
  const JsonValue added = ok("cmd_add_mailbox_account", kDraftWithoutServer);
  // The whole key list is compared, so a field added to or dropped from the account's view must be
  // changed here too.
  EXPECT_EQ(keys_of(added), (std::vector<std::string>{
                                "authType", "bodyCachePolicy", "credentialRef", "displayName",
                                "email", "id", "imapHost", "imapPort", "lastSeenUid",
                                "mailLeftOnServer", "provider", "smtpHasDedicatedCredential",
                                "smtpHost", "smtpPort", "smtpSecurity", "status", "updatedAt"}));
  // A new account without a server starts paused; the toggle below makes it connected, and a
  // second one pauses it again.
  EXPECT_EQ(*added.find("status"), JsonValue("paused"));
  const std::string id_args = R"({"id":")" + *added.find("id")->as_string() + R"("})";
  EXPECT_EQ(*ok("cmd_toggle_mailbox_account", id_args).find("status"), JsonValue("connected"));
  // Syncing all accounts gives one result for the connected account, even though that account has
  // no server.
  const JsonValue all = ok("cmd_sync_all_mailboxes");
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.as_array()->size(), 1u);
  EXPECT_EQ(*ok("cmd_toggle_mailbox_account", id_args).find("status"), JsonValue("paused"));

  // An account without a server is a sync result with ok false, its progress sent first and the
  // end of its intake, with the failure's text, after it.
  const size_t before = events().size();
  // The account is paused again by now, yet a sync that names it still gives a result instead of a
  // refusal.
  const JsonValue synced = ok("cmd_sync_mailbox_account", id_args);
  EXPECT_EQ(*synced.find("ok"), JsonValue(false));
  const std::string message = *synced.find("message")->as_string();
  EXPECT_FALSE(message.empty());
  auto sent = events();
  // At least one progress event and the closing mail_changed; back() and pop_back() below rely on
  // both being there.
  ASSERT_GE(sent.size(), before + 2);
  // Drops what earlier steps sent, such as the sync of all accounts, so that only this sync's
  // events remain.
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(sent.back().name, "mail_changed");
  // Compared as text, so the order of the keys counts as well. The error must be the very message
  // the command answered with; dump() adds its quotes and escapes.
  EXPECT_EQ(sent.back().payload, R"({"mailboxId":)" + added.find("id")->dump() + R"(,"error":)" +
                                     JsonValue(message).dump() +
                                     R"(,"cause":"sync","eventId":null})");
  // With mail_changed taken off, the last event left is the one that ends the progress.
  sent.pop_back();
  for (const auto& e : sent) EXPECT_EQ(e.name, "sync_progress");
  auto last = parse_json_value(sent.back().payload);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last->find("done"), JsonValue(true));
  EXPECT_EQ(*last->find("ok"), JsonValue(false));

  const JsonValue summary = ok("cmd_first_scan_summary");
  // The failed syncs scanned nothing, so the summary names no account and counts zero.
  EXPECT_EQ(*summary.find("accountId"), JsonValue());
  EXPECT_EQ(*summary.find("scannedCount"), JsonValue(uint64_t{0}));

  // dump() writes the id with its quotes, which is why none stand around it here.
  std::string update = R"({"input":{"id":)" + added.find("id")->dump() +
                       R"(,"provider":"imap","email":"ann@example.com","displayName":"Ann",)"
                       R"("authType":"password"}})";
  EXPECT_EQ(*ok("cmd_update_mailbox_account", update).find("displayName"), JsonValue("Ann"));
  // Both calls answer with a count, zero here because no mail was ever imported.
  EXPECT_EQ(ok("cmd_clear_mailbox_cache", id_args), JsonValue(uint64_t{0}));
  EXPECT_EQ(ok("cmd_delete_mailbox_account", id_args), JsonValue(uint64_t{0}));
  // The empty list shows that the deletion removed the account itself.
  EXPECT_EQ(ok("cmd_sync_all_mailboxes"), JsonValue(JsonValue::Array{}));
}

}  // namespace
}  // namespace tandrel::desktop

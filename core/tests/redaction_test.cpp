// The secret registry: what it replaces and what it leaves, the worst shape of text for its
// search, and the store's write paths that pass their error texts through it.
#include "core/text/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/audit_log.h"
#include "core/records/harness_run.h"
#include "core/records/outgoing_message.h"
#include "core/records/reminder_task.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"
#include "core/text/encoding.h"

namespace tandrel {
namespace {

TEST(SecretRegistry, ReplacesEveryKnownSecretAndNothingElse) {
  const struct {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string want;
  } cases[] = {
      {"every occurrence",
       {"sk-live-123456"},
       "Bearer sk-live-123456 / sk-live-123456.",
       "Bearer *** / ***."},
      {"the longer secret first", {"abcdef", "xxabcdefyy"}, "[xxabcdefyy] [abcdef]", "[***] [***]"},
      {"back to back", {"secret"}, "secretsecretsecre", "******secre"},
      {"overlapping tries", {"aabaab"}, "aabaabaab aaabaab", "***aab a***"},
      {"the trimmed form too",
       {"  hunter22\n"},
       "password hunter22 refused",
       "password *** refused"},
      {"five characters are too short", {"12345", "pw"}, "uid 12345 pw", "uid 12345 pw"},
      {"six characters count, in characters", {"密码是六个字"}, "说：密码是六个字。", "说：***。"},
      // A robot or server may echo a token in another case or broken into groups.
      {"any case, any blanks",
       {"Token-ABCDEF"},
       "token-abcdef / TOKEN-ABCDEF / Tok en-ABC\r\nDEF.",
       "*** / *** / ***."},
      {"blanks around it stay", {"a1b2c3d4"}, "key: A1B2C3D4 ok", "key: *** ok"},
      {"a secret with blanks of its own", {"my pass word"}, "got mypassword", "got ***"},
      {"nothing known", {}, "Bearer sk-live-123456", "Bearer sk-live-123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretRegistry registry;
    for (const auto& s : c.secrets) registry.add(s);
    std::string text = c.text;
    EXPECT_EQ(registry.redact(text), c.want != c.text);
    EXPECT_EQ(text, c.want);
  }
}

// A mail server that echoes the login quotes its base64 lines: the whole AUTH PLAIN response and
// the AUTH LOGIN password line, padded or not, in one line or broken.
TEST(SecretRegistry, KnowsTheBase64FormsOfALogin) {
  SecretRegistry registry;
  const std::string user = "sender@example.test";
  const std::string password = "s3cret-pass";
  registry.add_login(user, password);
  const std::string plain = base64_standard(std::string("\0", 1) + user + '\0' + password);
  const std::string login = base64_standard(password);
  std::string text = "535 5.7.8 Authentication failed: AUTH PLAIN " + plain + " / " + login +
                     " / " + plain.substr(0, 10) + "\r\n " + plain.substr(10) + " / " + password;
  ASSERT_TRUE(registry.redact(text));
  EXPECT_EQ(text.find(plain.substr(0, plain.find('='))), std::string::npos) << text;
  EXPECT_EQ(text.find(login.substr(0, login.find('='))), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("535 5.7.8 Authentication failed: AUTH PLAIN ***")) << text;
  // The user name alone is no secret.
  std::string named = "user " + base64_standard(user) + " " + user;
  EXPECT_FALSE(registry.redact(named));
}

// A search that starts over after every partial match would take time quadratic in this text.
TEST(SecretRegistry, WorstShapeTextIsSearchedInOnePass) {
  SecretRegistry registry;
  const std::string secret = std::string(64, 'a') + "b";
  registry.add(secret);
  std::string text(4u << 20, 'a');
  EXPECT_FALSE(registry.redact(text));
  text += "b";
  EXPECT_TRUE(registry.redact(text));
  EXPECT_EQ(text.size(), (4u << 20) - 64 + 3);
  EXPECT_EQ(text.substr(text.size() - 4), "a***");
}

// Every write path that keeps an outside error text stores it cleaned: audit metadata at any
// depth (member names too), the codes of a harness run, a reminder's and an outgoing message's
// errors.
TEST(StoreRedaction, ErrorTextsAreCleanedBeforeTheyAreWritten) {
  auto opened = SqliteStore::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  const std::string key = "sk-proj-0123456789";
  store.secrets()->add(key);
  const std::string echoed = "HTTP 401: invalid Authorization: Bearer " + key;

  JsonValue metadata = JsonValue::object();
  metadata.set("emphasis", echoed);
  JsonValue nested = JsonValue::array();
  nested.push(JsonValue(key));
  nested.push(JsonValue(7));
  metadata.set(key, std::move(nested));
  ASSERT_TRUE(store.insert_audit_log(AuditLog::create(
      AuditAction::AiCall, AuditTargetType::HarnessRun, "run_1", std::move(metadata))));

  HarnessRequest request;
  request.event_id = "event_1";
  HarnessRun run = HarnessRun::create(request);
  run.error_code = key;
  ASSERT_TRUE(store.insert_harness_run(run));
  run.cost.degrade_reason = echoed;
  ASSERT_TRUE(store.update_harness_run(run));

  ReminderTask reminder =
      ReminderTask::create("event_1", ReminderDraft::bubble_now("回复合同", "今天下班前"));
  reminder.last_error = echoed;
  ASSERT_TRUE(store.insert_reminder_task(reminder));
  reminder.last_error = "webhook: " + key;
  ASSERT_TRUE(store.update_reminder_task(reminder));

  OutgoingMessage message;
  message.id = "outgoing_1";
  message.mailbox_id = "mailbox_1";
  message.body_text = "正文";
  message.last_error = "535 auth failed for " + key;
  message.sent_archive_error = key;
  ASSERT_TRUE(store.upsert_outgoing_message(message));

  const std::string rows = store_test::query(store, "SELECT payload FROM audit_log") + "\n" +
                           store_test::query(store, "SELECT payload FROM harness_run") + "\n" +
                           store_test::query(store, "SELECT payload FROM reminder_task") + "\n" +
                           store_test::query(store, "SELECT payload FROM outgoing_message");
  EXPECT_EQ(rows.find(key), std::string::npos) << rows;

  auto audit = store.list_audit_logs(10);
  ASSERT_TRUE(audit && audit->size() == 1u);
  EXPECT_EQ(*audit->front().metadata.find("emphasis")->as_string(),
            std::string("HTTP 401: invalid Authorization: Bearer ***"));
  ASSERT_NE(audit->front().metadata.find("***"), nullptr);
  EXPECT_EQ(audit->front().metadata.find("***")->dump(), R"(["***",7])");
  auto runs = store.list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs && runs->size() == 1u);
  EXPECT_EQ(runs->front().error_code, "***");
  EXPECT_EQ(runs->front().cost.degrade_reason, "HTTP 401: invalid Authorization: Bearer ***");
  auto reminders = store.list_reminder_tasks();
  ASSERT_TRUE(reminders && reminders->size() == 1u);
  EXPECT_EQ(reminders->front().last_error, "webhook: ***");
  auto sent = store.get_outgoing_message("outgoing_1");
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ((*sent)->last_error, "535 auth failed for ***");
  EXPECT_EQ((*sent)->sent_archive_error, "***");
  EXPECT_EQ((*sent)->body_text, "正文");
}

}  // namespace
}  // namespace tandrel

// Opening the service on a database file with a memory credential store: the demonstration
// wipe, the move of plain IMAP passwords into the credential store, the seeded user settings,
// the AI runtime from the environment and the adapters of each mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/ai/routed_classifier.h"
#include "app/chat/chat_service.h"
#include "app/notify/notify_service.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/tests/service_test_support.h"
#include "core/store/sqlite_store.h"
#include "core/time/utc_time.h"
#include "testing/secret_service_peer.h"

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::audit_notes;
using testing_support::FailingCredentialStore;
using testing_support::Note;

// The seeding time lies well before the opening time, so a row's updated_at shows whether opening
// rewrote it: kCreated means untouched, kOpened means changed under the test's clock.
constexpr UtcTime kCreated{1700000000, 0};
constexpr UtcTime kOpened{1709280000, 0};

// Fields not set here keep the record's defaults. The reference goes in exactly as given, blanks
// included, because several tests depend on how opening treats surrounding spaces.
MailboxAccount service_open_account(std::string id, std::string email,
                                    std::optional<std::string> ref) {
  MailboxAccount a;
  a.id = std::move(id);
  a.email = std::move(email);
  a.credential_ref = std::move(ref);
  a.created_at = kCreated;
  a.updated_at = kCreated;
  return a;
}

// GoogleTest builds a new fixture object per test, so neither the database directory nor the
// memory credential store carries over from one test to the next. Within a test both outlive a
// service, which lets a second opening find what the first one left.
class ServiceOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    // The process id keeps two concurrent runs of the binary apart. It also gives the re-executed
    // child of the keyring tests a directory of its own, since that child runs SetUp again under a
    // new id.
    dir_ = std::filesystem::temp_directory_path() /
           ("tandrel_service_open_" + std::to_string(::getpid()));
    // Clears what a process with the same id may have left behind without reaching TearDown; a
    // leftover database would add accounts to the seeded ones.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "tandrel.sqlite3";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes through the bare store, not through the service, so the rows are in place before the
  // opening steps under test run. The store handle is released on return, ahead of the service's
  // own opening. A failed ASSERT leaves just this helper, not the calling test.
  void seed(const std::vector<MailboxAccount>& accounts) {
    auto store = SqliteStore::open(path_);
    ASSERT_TRUE(store) << store.error().to_string();
    for (const auto& a : accounts) ASSERT_TRUE((*store)->upsert_mailbox_account(a));
  }

  // A null store selects real mode, as the database path is always set here; any other store is
  // handed to the service as it is. Failures are returned, not asserted, so that a test can print
  // the error.
  AppResult<std::shared_ptr<TestApp>> open(std::shared_ptr<CredentialStore> credentials) {
    ServiceOptions options;
    options.database_path = path_;
    options.credential_store = std::move(credentials);
    return testing_support::open_app_service(std::move(options));
  }

  // A failed read gives an empty list, which looks like a wiped store, so the failure is also
  // recorded here and a test that expects emptiness cannot pass on it.
  std::vector<MailboxAccount> accounts(TestApp& s) {
    auto list = s.core->store()->list_mailbox_accounts();
    EXPECT_TRUE(list);
    return list ? *list : std::vector<MailboxAccount>{};
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
};

// Three kinds of reference go in: a plain password, a keychain reference and none at all. Just the
// first may change. "  pw  " is trimmed to "pw", stored under the account's id and replaced by a
// reference, while the padded reference of mailbox_b keeps even its spaces and its old updated_at.
TEST_F(ServiceOpen, PlainPasswordMovesIntoTheCredentialStore) {
  seed({service_open_account("mailbox_a", "a@example.com", "  pw  "),
        service_open_account("mailbox_b", "b@example.com", "  keychain://tandrel/imap/mailbox_b "),
        service_open_account("mailbox_c", "c@example.com", std::nullopt)});
  // The clock has to be installed before opening, because the move stamps updated_at during the
  // opening. It is declared ahead of its scope guard and of the service, so it is destroyed after
  // both.
  ManualClock clock(kOpened);
  ScopedClock scoped(clock);
  auto s = open(credentials_);
  ASSERT_TRUE(s) << s.error().to_string();
  const auto list = accounts(**s);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].credential_ref, "keychain://tandrel/imap/mailbox_a");
  EXPECT_EQ(list[0].updated_at, kOpened);
  EXPECT_EQ(list[1].credential_ref, "  keychain://tandrel/imap/mailbox_b ");
  EXPECT_EQ(list[1].updated_at, kCreated);
  EXPECT_FALSE(list[2].credential_ref);
  // The read yields a result holding an optional: the assertion shows that the read worked, and
  // the comparison with "pw" is what proves a secret is there.
  auto stored = credentials_->read(CredentialKey::make(CredentialKind::Imap, "mailbox_a"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "pw");
  // The note names the address and the account id. The exact match also shows that the two
  // accounts left alone produced no note.
  EXPECT_THAT(audit_notes(**s),
              ElementsAre(Note{"迁移邮箱凭据到钥匙串", "a@example.com", "mailbox_a"}));

  // Once moved, a later start changes nothing.
  s->reset();
  // The first service was released just above, so this is a real second start on the same file and
  // the same credential store. The reference now has the keychain form, and the count stays at the
  // one note of the first start.
  auto again = open(credentials_);
  ASSERT_TRUE(again);
  EXPECT_EQ(audit_notes(**again).size(), 1u);
}

// The first flag makes writes fail, the second leaves reads working. With the write refused, the
// row must keep "pw": replacing it with a reference would lose the sole copy of the password.
TEST_F(ServiceOpen, RefusedWriteIsNotedAndOpeningSucceeds) {
  seed({service_open_account("mailbox_a", "a@example.com", "pw")});
  auto s = open(std::make_shared<FailingCredentialStore>(true, false));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(accounts(**s)[0].credential_ref, "pw");
  EXPECT_THAT(audit_notes(**s),
              ElementsAre(Note{"邮箱凭据迁移失败", "adapter error: keychain write failed: refused",
                               "mailbox_a"}));
  // The note is built from the error text, so this guards against the secret itself slipping into
  // the audit log.
  for (const auto& n : audit_notes(**s)) EXPECT_EQ(n.emphasis.find("pw"), std::string::npos);
}

TEST_F(ServiceOpen, OnlyDemonstrationStoresAreEmptied) {
  // A store is emptied when all its accounts look like demonstration ones, by a known id or by a
  // keychain reference containing "demo". One real account beside them keeps the whole store. The
  // match is case-sensitive, so "DEMO" does not count, and it looks at references only: the plain
  // password "pandemonium" contains "demo" but must not cost the user any data.
  const struct {
    std::string name;
    std::vector<MailboxAccount> accounts;
    bool wiped;
  } cases[] = {
      {"demo id", {service_open_account("mailbox-demo", "demo@example.com", std::nullopt)}, true},
      {"personal id", {service_open_account("mailbox-personal", "p@example.com", "pw")}, true},
      {"demo references",
       {service_open_account("m1", "x@example.com", "keychain://tandrel/imap/demo-1"),
        service_open_account("m2", "y@example.com", " keychain://tandrel/imap/m2-demo")},
       true},
      {"demo beside a real account",
       {service_open_account("mailbox-demo", "demo@example.com", std::nullopt),
        service_open_account("m2", "y@example.com", "keychain://tandrel/imap/m2")},
       false},
      {"password containing demo",
       {service_open_account("m1", "x@example.com", "pandemonium")},
       false},
      {"reference of another case",
       {service_open_account("m1", "x@example.com", "keychain://tandrel/imap/DEMO")},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service of the previous case is gone by the end of its iteration, so the file can be
    // deleted; otherwise its accounts would mix with this case's and change the verdict.
    std::filesystem::remove(path_);
    seed(c.accounts);
    // A fresh store per case keeps the passwords moved by earlier cases, such as "pw" of
    // mailbox-personal, out of this one.
    auto memory = std::make_shared<MemoryCredentialStore>();
    auto s = open(memory);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(accounts(**s).empty(), c.wiped);
  }
  // The real account keeps its data and its password was moved, not lost.
  std::filesystem::remove(path_);
  seed({service_open_account("m1", "x@example.com", "pandemonium")});
  auto s = open(credentials_);
  ASSERT_TRUE(s);
  EXPECT_EQ(accounts(**s)[0].credential_ref, "keychain://tandrel/imap/m1");
  EXPECT_EQ(*credentials_->read(CredentialKey::make(CredentialKind::Imap, "m1")), "pandemonium");
}

// The account of zed is inserted first, so getting amy's address cannot come from insertion order.
// The empty host shows that values are taken from that one account and not filled in from the
// next, which does have a host. Settings an account does not carry, such as the polling interval,
// keep their defaults.
TEST_F(ServiceOpen, SeedsUserSettingsFromTheFirstAccountInAddressOrder) {
  auto late = service_open_account("m2", "zed@example.com", std::nullopt);
  late.imap_host = "imap.zed.example";
  auto early = service_open_account("m1", "amy@example.com", std::nullopt);
  early.body_cache_policy = BodyCachePolicy::StoreHeadersOnly;
  seed({late, early});
  auto s = open(credentials_);
  ASSERT_TRUE(s);
  const auto u = (*s)->user_settings.copy();
  EXPECT_EQ(u.email, "amy@example.com");
  EXPECT_EQ(u.imap_host, "");
  EXPECT_EQ(u.imap_port, 993);
  EXPECT_EQ(u.body_cache_policy, BodyCachePolicy::StoreHeadersOnly);
  EXPECT_EQ(u.poll_seconds, UserSettings{}.poll_seconds);
}

// A given store keeps the opening away from the desktop and the network even though a database
// path is set: toasts, webhooks, sent-mail archiving and bubbles all get adapters that do nothing.
// The mail sender is the exception and is the SMTP one here too. Each dynamic_cast gives null for
// another type, which fails the expectation.
TEST_F(ServiceOpen, GivenStoreUsesTheDoingNothingAdapters) {
  auto s = open(credentials_);
  ASSERT_TRUE(s);
  TestApp& svc = **s;
  EXPECT_EQ(svc.credentials, credentials_);
  EXPECT_TRUE(dynamic_cast<NoopToastNotifier*>(svc.toast_notifier.get()));
  EXPECT_TRUE(dynamic_cast<NoopWebhookSender*>(svc.webhook_sender.get()));
  EXPECT_TRUE(dynamic_cast<NoopSentArchiver*>(svc.sent_archiver.get()));
  EXPECT_TRUE(dynamic_cast<SmtpMailSender*>(svc.mail_sender.get()));
  EXPECT_TRUE(dynamic_cast<NoopBubbleSink*>(svc.bubble_sink.get()));
  // No version was put in the options, so this is the built-in default; the in-memory test below
  // passes its own.
  EXPECT_EQ(svc.app_version, "0.2.1");
  EXPECT_FALSE(svc.last_tick_at.copy());
  EXPECT_FALSE(svc.cloud_on.copy());
  EXPECT_THAT(svc.chat().body_access_grants().copy(), IsEmpty());
  EXPECT_EQ(svc.core->options(), (CoreOptions{60000, 3, ReminderChannel::System, true}));
  EXPECT_EQ(svc.core->classifier()->name(), "routed");
}

// Real mode: a database path and no store given. The keychain is a private Secret Service, so
// the user's own keyring is never touched. The checks run in a fresh process: the Secret Service
// client keeps its session bus connection for the life of a process, and an earlier suite's
// private bus may already be gone.
TEST_F(ServiceOpen, RealModeUsesTheKeychainAndTheRealAdapters) {
  {
    // This probe has to run outside the child, since a skip is reported by the test itself. The
    // probed peer is a temporary and is gone again before the checks start their own.
    std::string why;
    if (!testing::SecretServicePeer::start(why)) {
      GTEST_SKIP() << "no private Secret Service: " << why;
    }
  }
  // In this style the child re-executes the binary and runs this test from its start, so it
  // inherits no bus connection. A merely forked child would carry over the state of earlier
  // suites. GoogleTest restores the flag after the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An ASSERT in the lambda returns from the lambda alone, so the caller still reaches its look at
  // HasFailure and turns the failure into an exit code.
  const auto checks = [&] {
    std::string why;
    auto peer = testing::SecretServicePeer::start(why);
    if (!peer) {
      ADD_FAILURE() << why;
      return;
    }
    seed({service_open_account("mailbox_a", "a@example.com", "pw")});
    auto s = open(nullptr);
    ASSERT_TRUE(s) << s.error().to_string();
    TestApp& svc = **s;
    EXPECT_TRUE(dynamic_cast<KeychainCredentialStore*>(svc.credentials.get()));
    EXPECT_TRUE(dynamic_cast<OsToastNotifier*>(svc.toast_notifier.get()));
    auto* sender = dynamic_cast<HttpWebhookSender*>(svc.webhook_sender.get());
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->client().timeout_seconds, 15u);
    EXPECT_TRUE(dynamic_cast<ImapSentArchiver*>(svc.sent_archiver.get()));
    EXPECT_THAT(audit_notes(svc),
                ElementsAre(Note{"迁移邮箱凭据到钥匙串", "a@example.com", "mailbox_a"}));
    // A second store object, apart from the service's own, shows that the password reached the
    // Secret Service and is not merely held in the service's memory.
    KeychainCredentialStore keychain;
    auto stored = keychain.read(CredentialKey::make(CredentialKind::Imap, "mailbox_a"));
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(*stored, "pw");
  };
  // Expectations that fail in the child are not counted by the parent, so the exit code carries
  // the verdict: 1 after any failure, 0 otherwise. By then checks() has returned and released the
  // service and the peer, and _Exit skips the static destructors.
  EXPECT_EXIT(
      {
        checks();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A start on a keyring that stays locked (its password mistyped): not a fresh start. The
// service runs, says why its settings are missing, writes nothing over them while they cannot
// be read, and loads them once the keyring opens. In a fresh process, as above.
TEST_F(ServiceOpen, LockedKeyringIsNotAFreshStart) {
  {
    // The same probe as in the test above, for the same reason.
    std::string why;
    if (!testing::SecretServicePeer::start(why)) {
      GTEST_SKIP() << "no private Secret Service: " << why;
    }
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto checks = [&] {
    std::string why;
    auto peer = testing::SecretServicePeer::start(why);
    if (!peer) {
      ADD_FAILURE() << why;
      return;
    }
    // The saved values differ from the defaults on purpose: an address, 300 seconds instead of 60,
    // the AI on and the desktop channel off. After the retry, none of them can be mistaken for a
    // default.
    UserSettings saved_user;
    saved_user.email = "me@example.com";
    saved_user.poll_seconds = 300;
    AiRuntime saved_ai = AiRuntime::local_heuristic();
    saved_ai.enabled = true;
    auto blob = settings_blob_text(saved_user, ai_settings_section(saved_ai), {"desktop"});
    ASSERT_TRUE(blob) << blob.error().to_string();
    KeychainCredentialStore keychain;
    const auto settings_key = CredentialKey::make(CredentialKind::AppSettings, "default");
    ASSERT_TRUE(keychain.write(settings_key, *blob));
    // The model key has an entry of its own beside the settings record, so the locked keyring
    // makes two separate reads fail, and both have to be made good by the retry.
    ASSERT_TRUE(keychain.write(CredentialKey::make(CredentialKind::AiFast, "default"),
                               "sk-stored-fast-0123456789"));
    // Started again with a password other than the keyring's own, the keyring stays locked.
    ASSERT_TRUE(peer->restart("not-the-password", why)) << why;

    auto s = open(nullptr);
    ASSERT_TRUE(s) << s.error().to_string();
    TestApp& svc = **s;
    const std::string reason =
        "adapter error: keychain read failed: " + std::string(kKeychainLockedText);
    // Exactly two notes in this order, the key first and the settings second, with the same
    // reason. An entry that was simply absent would be a fresh start and no failure.
    EXPECT_THAT(audit_notes(svc), ElementsAre(Note{"读取 AI 钥匙串失败", reason, "ai_fast"},
                                              Note{"读取应用设置失败", reason, "app_settings"}));
    auto notice = svc.settings().settings_unreadable_notice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with("无法读取钥匙串中保存的设置：" + reason + "。")) << *notice;
    // Until the settings load, the service works with plain defaults: no address, the AI off and
    // the desktop channel, second in the list, on although the record switches it off.
    EXPECT_EQ(svc.user_settings.copy(), UserSettings{});
    EXPECT_FALSE(svc.ai_runtime->copy().enabled);
    EXPECT_TRUE(svc.notify().list_channels()[1].on);
    // The keyring is still locked, so a retry reports false and leaves the notice and the defaults
    // in force.
    EXPECT_FALSE(svc.settings().retry_unreadable_settings());

    // Unlocked behind the service's back: still nothing is written until the settings loaded.
    ASSERT_TRUE(peer->restart(testing::SecretServicePeer::kPassword, why)) << why;
    auto refused =
        svc.settings().update_user_preference("self_introduction", JsonValue("我是小明"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "validation: 钥匙串暂时无法读取，为免覆盖已保存的设置和密钥，暂不写入：" + reason);
    // Channel switches live in the same record, so toggling must be refused too; it reports this
    // by returning false.
    EXPECT_FALSE(svc.notify().toggle_channel("bubble"));
    auto stored = keychain.read(settings_key);
    ASSERT_TRUE(stored) << stored.error().to_string();
    // The stored text is compared whole with what was written at the start, so neither refused
    // change may have touched any part of it.
    EXPECT_EQ(*stored, *blob);

    // One successful retry clears the notice and brings back all parts together: user settings, AI
    // runtime, the separately stored key and the channel switches.
    EXPECT_TRUE(svc.settings().retry_unreadable_settings());
    EXPECT_EQ(svc.settings().settings_unreadable_notice(), std::nullopt);
    EXPECT_EQ(svc.user_settings.copy().email, "me@example.com");
    EXPECT_EQ(svc.user_settings.copy().poll_seconds, 300u);
    EXPECT_TRUE(svc.ai_runtime->copy().enabled);
    EXPECT_TRUE(svc.ai_runtime->copy().fast_api_key_set);
    EXPECT_FALSE(svc.notify().list_channels()[1].on);
  };
  EXPECT_EXIT(
      {
        checks();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// These tests have no fixture, so each clears the AI variables itself; values set by one would
// otherwise stay in the process for the next. With neither path nor store given, credentials stay
// in memory and the AI falls back to the local heuristic, whose classifier reports itself as off.
TEST(ServiceOpenInMemory, NoPathMeansMemoryStoresAndGivenVersion) {
  testing_support::clear_ai_env();
  ServiceOptions options;
  options.app_version = "0.2.2-rc1";
  auto s = testing_support::open_app_service(options);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(dynamic_cast<MemoryCredentialStore*>((*s)->credentials.get()));
  EXPECT_TRUE(dynamic_cast<NoopWebhookSender*>((*s)->webhook_sender.get()));
  EXPECT_EQ((*s)->app_version, "0.2.2-rc1");
  const auto ai = (*s)->ai_runtime->copy();
  EXPECT_EQ(ai, AiRuntime::local_heuristic());
  EXPECT_EQ(ai.provider, "local_heuristic");
  EXPECT_EQ(ai.capable_model, "rule-parser-heuristic-v1");
  EXPECT_FALSE((*s)->core->classifier()->enabled());
  // The count and both ends pin the order of the channel list, which other tests rely on when they
  // pick a channel by index.
  const auto channels = (*s)->channels.copy();
  ASSERT_EQ(channels.size(), 7u);
  EXPECT_EQ(channels.front().id, "bubble");
  EXPECT_EQ(channels.back().id, "retry");
  EXPECT_EQ(enum_name(channels.back().status), "未启用");
}

// A variable holding just blanks counts as unset, so the lookup falls through from
// TANDREL_OPENAI_API_KEY to OPENAI_API_KEY, whose value is trimmed. The one model name given,
// "m-1", also serves as the vision model, as no vision model is set.
TEST(ServiceOpenInMemory, RuntimeFromTheEnvironmentReachesTheClassifier) {
  testing_support::clear_ai_env();
  setenv("TANDREL_OPENAI_API_KEY", "   ", 1);
  setenv("OPENAI_API_KEY", " sk-env-abcdefghijkl ", 1);
  setenv("TANDREL_OPENAI_MODEL", "m-1", 1);
  setenv("TANDREL_OPENAI_VISION_API_KEY", "short", 1);
  ServiceOptions options;
  options.credential_store = std::make_shared<MemoryCredentialStore>();
  auto s = testing_support::open_app_service(options);
  ASSERT_TRUE(s) << s.error().to_string();
  auto ai = (*s)->ai_runtime->copy();
  EXPECT_EQ(ai.provider, "openai_compatible");
  EXPECT_EQ(ai.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(ai.fast_model, "m-1");
  EXPECT_EQ(ai.vision_model, "m-1");
  EXPECT_EQ(ai.fast_api_key, "sk-env-abcdefghijkl");
  // The mask shows four characters at either end. The key has 19, so 11 are hidden, yet more stars
  // than that are printed and the length does not show. A key as short as "short" shows none of
  // its characters.
  EXPECT_EQ(ai.api_key_masked, "sk-e************************ijkl");
  EXPECT_EQ(ai.vision_api_key_masked, "********");
  EXPECT_TRUE(ai.enabled && ai.image_recognition_enabled && ai.vision_api_key_set);
  EXPECT_TRUE((*s)->core->classifier()->enabled());
  // A change under the runtime's write lock is seen by the core's classifier at once.
  (*s)->ai_runtime->write([](AiRuntime& r) { r.enabled = false; });
  EXPECT_FALSE((*s)->core->classifier()->enabled());
}

// A malformed number stops the opening with an error that names the variable, instead of quietly
// running on a default. The minus sign alone makes "-1" unacceptable, as the value must be
// unsigned.
TEST(ServiceOpenInMemory, BadNumericVariableFailsOpening) {
  testing_support::clear_ai_env();
  setenv("OPENAI_API_KEY", "sk-1", 1);
  setenv("TANDREL_OPENAI_MAX_IMAGES", "-1", 1);
  auto s = testing_support::open_app_service(ServiceOptions{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(),
            "core: validation error: TANDREL_OPENAI_MAX_IMAGES must be an unsigned integer");
}

}  // namespace
}  // namespace tandrel

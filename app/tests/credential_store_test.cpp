// The credential store: keys and references, the memory store, and the Secret Service store
// against a private gnome-keyring on its own bus.
#include "app/credentials/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/tests/secret_service_test_support.h"

namespace tandrel {
namespace {

TEST(CredentialRef, ParsesBackToItsKey) {
  struct Case {
    std::string ref;
    std::string want;  // "kind/account" of the key, or the error text
  };
  const Case cases[] = {
      {"keychain://tandrel/imap/mailbox_1", "imap/mailbox_1"},
      {"  keychain://tandrel/app_settings/default \n", "app_settings/default"},
      {"keychain://tandrel/imap_password/mb", "imap/mb"},
      {"keychain://tandrel/app_settings_blob/default", "app_settings/default"},
      {"keychain://tandrel/ smtp /mb", "smtp/mb"},
      {"keychain://tandrel/ai_fast/ default ", "ai_fast/default"},
      {"keychain://tandrel/IMAP/mb", "validation error: unknown credential category: IMAP"},
      {"KEYCHAIN://tandrel/imap/mb",
       "validation error: credential ref must start with keychain://"},
      {"keychain:/", "validation error: credential ref must start with keychain://"},
      {"keychain://tandrel/imap",
       "validation error: credential ref must be keychain://service/category/account"},
      {"keychain://tandrel/imap/a/b",
       "validation error: credential ref must be keychain://service/category/account"},
      {"keychain://Tandrel/imap/mb", "validation error: unsupported credential service: Tandrel"},
      {"keychain://tandrel/nope/  ", "validation error: credential account is required"},
  };
  for (const auto& c : cases) {
    auto key = parse_credential_ref(c.ref);
    EXPECT_EQ(key ? key->user_name() : key.error().to_string(), c.want) << c.ref;
  }
  for (int k = 0; k < 9; ++k) {
    const auto key = CredentialKey::make(static_cast<CredentialKind>(k), "mailbox_x");
    auto back = parse_credential_ref(key.to_ref());
    ASSERT_TRUE(back) << key.to_ref();
    EXPECT_EQ(*back, key);
  }
  EXPECT_EQ(CredentialKey::make(CredentialKind::AppSettings, "default").to_ref(),
            "keychain://tandrel/app_settings/default");
}

TEST(CredentialSize, CountsUtf16Units) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("ab"), 2u);
  EXPECT_EQ(utf16_length("邮件"), 2u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // outside the BMP: a surrogate pair
}

// Both stores must behave the same; the Secret Service one runs the same checks below.
void exercise_store(CredentialStore& store, const std::string& account) {
  const auto key = CredentialKey::make(CredentialKind::Imap, account);
  auto none = store.read(key);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(*none);
  EXPECT_TRUE(store.remove(key));  // nothing there: still success

  ASSERT_TRUE(store.write(key, "first"));
  ASSERT_TRUE(store.write(key, "密码 second"));
  auto got = store.read(key);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "密码 second");

  // Another kind under the same account is another entry.
  const auto smtp = CredentialKey::make(CredentialKind::Smtp, account);
  ASSERT_TRUE(store.write(smtp, ""));
  got = store.read(smtp);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "");

  // The size limit is checked before anything is written: the old secret stays.
  const std::string at_limit(kCredentialSecretUtf16Limit, 'x');
  std::string over = std::string(kCredentialSecretUtf16Limit - 1, 'x') + "\xF0\x9F\x98\x80";
  EXPECT_TRUE(store.write(key, at_limit));
  auto refused = store.write(key, over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "adapter error: keychain write failed: Attribute 'password encoded as UTF-16' is "
            "longer than platform limit of 2560 chars");
  got = store.read(key);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, at_limit);

  ASSERT_TRUE(store.remove(key));
  got = store.read(key);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  got = store.read(smtp);
  ASSERT_TRUE(got && *got);  // the other entry is untouched
  EXPECT_TRUE(store.remove(smtp));
}

TEST(MemoryCredentialStore, WritesReadsAndDeletes) {
  MemoryCredentialStore store;
  exercise_store(store, "mailbox_1");
  exercise_store(store, "with/slash");  // written and read through its key all the same
}

class KeychainCredentialStoreTest : public testing_support::SecretServiceTest {};

TEST_F(KeychainCredentialStoreTest, WritesReadsAndDeletesThroughTheSecretService) {
  KeychainCredentialStore store;
  exercise_store(store, "mailbox_2");

  const auto long_user = CredentialKey::make(CredentialKind::Imap, std::string(600, 'a'));
  auto r = store.read(long_user);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "adapter error: keychain entry error: Attribute 'user' is longer than platform limit "
            "of 513 chars");
}

// Without any Secret Service on the bus every call fails clearly; nothing falls back to a file.
// Runs in a fresh process, since a process keeps its first session bus connection.
TEST(KeychainCredentialStoreUnreachable, FailsWithAnAdapterError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrel-bus", 1);
        KeychainCredentialStore store;
        const auto key = CredentialKey::make(CredentialKind::AiFast, "default");
        auto w = store.write(key, "secret");
        auto rd = store.read(key);
        const bool ok = !w && !rd &&
                        w.error().to_string().starts_with(
                            "adapter error: keychain write failed: Couldn't access platform "
                            "secure storage: ") &&
                        rd.error().to_string().starts_with("adapter error: keychain read failed: ");
        if (!ok)
          fprintf(stderr, "%s | %s\n", w ? "ok" : w.error().to_string().c_str(),
                  rd ? "ok" : rd.error().to_string().c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tandrel

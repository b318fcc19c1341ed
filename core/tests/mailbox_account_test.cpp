// Mailbox accounts: the stored JSON form and its strict reader with the defaults of older
// payloads.
#include "core/records/mailbox_account.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {
namespace {

// The text has to be a valid RFC 3339 time, because the parse result is dereferenced without a
// check.
UtcTime mailbox_account_at(std::string_view text) { return *parse_rfc3339(text); }

// Success is turned into "ok" so that a text accepted by mistake shows up as an ordinary mismatch
// in the error table.
std::string mailbox_account_read_error(std::string_view text) {
  auto v = MailboxAccount::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// For errors that are noticed only at the last character. The column is the text's size in bytes,
// counted from 1, so the text must be a single line: "{}" would give column 2.
std::string mailbox_account_at_end(std::string message, std::string_view text) {
  return message + " at line 1 column " + std::to_string(text.size());
}

struct MailboxAccountCase {
  std::string text;
  std::string expected;
};

// Sets just the seven fields that the reader insists on in an object and leaves the others at the
// type's own defaults. The tests compare it with what is read from required-only payloads, so
// setting an optional field here would break them.
MailboxAccount minimal_account() {
  MailboxAccount a;
  a.id = "mailbox_1";
  a.provider = MailProvider::Imap;
  a.email = "me@x.org";
  a.auth_type = AuthType::Password;
  a.status = MailboxStatus::Connected;
  a.created_at = mailbox_account_at("2024-03-01T08:00:00Z");
  a.updated_at = mailbox_account_at("2024-03-01T08:00:00Z");
  return a;
}

// Gives every field that the minimal account leaves at its default a value of its own, so one lost
// in writing or reading is noticed. The ports sit at both ends of the 16-bit range, 65535 and 0,
// and the UID validity is above 2147483647, so it would not fit a signed 32-bit integer.
MailboxAccount full_account() {
  MailboxAccount a = minimal_account();
  a.provider = MailProvider::Custom;
  a.display_name = "我";
  a.imap_host = "imap.x.org";
  a.imap_port = 65535;
  a.auth_type = AuthType::OAuth;
  a.credential_ref = "keychain://tandrel/imap/me@x.org";
  a.status = MailboxStatus::Paused;
  a.last_seen_uid = "4711";
  a.body_cache_policy = BodyCachePolicy::StoreHeadersOnly;
  a.smtp_host = "smtp.x.org";
  a.smtp_port = 0;
  a.smtp_security = SmtpSecurity::None;
  a.smtp_credential_ref = "keychain://tandrel/smtp/me@x.org";
  a.updated_at = mailbox_account_at("2024-03-02T08:00:00.001Z");
  a.uid_validity = 3857529045u;
  a.mail_left_on_server = 120;
  return a;
}

// Comparing the whole string pins the order of the keys and the spelling of the enums, such as
// "o_auth", as well as the values. It also shows that a time carries a fraction only when it has
// one: created_at ends in "00Z", updated_at in "00.001Z".
TEST(MailboxAccountJson, WrittenForm) {
  auto text = full_account().to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"mailbox_1","provider":"custom","email":"me@x.org","display_name":"我",)"
            R"("imap_host":"imap.x.org","imap_port":65535,"auth_type":"o_auth",)"
            R"("credential_ref":"keychain://tandrel/imap/me@x.org","status":"paused",)"
            R"("last_seen_uid":"4711","body_cache_policy":"store_headers_only",)"
            R"("smtp_host":"smtp.x.org","smtp_port":0,"smtp_security":"none",)"
            R"("smtp_credential_ref":"keychain://tandrel/smtp/me@x.org",)"
            R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-02T08:00:00.001Z",)"
            R"("uid_validity":3857529045,"mail_left_on_server":120})");
  // The full account is paused, so the spelling of the error status needs a check of its own.
  EXPECT_EQ(to_json_value(MailboxStatus::Error).dump(), R"("error")");
}

// Between them the four accounts use all four providers, the three ways to authenticate and the
// three SMTP security settings, so a name that is written one way and read another would fail
// here.
TEST(MailboxAccountJson, RoundTrips) {
  MailboxAccount gmail = minimal_account();
  gmail.provider = MailProvider::Gmail;
  gmail.auth_type = AuthType::AppPassword;
  gmail.smtp_security = SmtpSecurity::Tls;
  MailboxAccount outlook = minimal_account();
  outlook.provider = MailProvider::Outlook;
  outlook.status = MailboxStatus::Error;
  for (const MailboxAccount& a : {minimal_account(), full_account(), gmail, outlook}) {
    auto back = MailboxAccount::from_json(*a.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, a);
  }
}

// The closing brace is left off on purpose, so that more fields can be appended before the object
// is closed.
const std::string kMailboxAccountRequired =
    R"({"id":"mailbox_1","provider":"imap","email":"me@x.org","auth_type":"password",)"
    R"("status":"connected","created_at":"2024-03-01T08:00:00Z",)"
    R"("updated_at":"2024-03-01T08:00:00Z")";

// A non-empty extra has to bring its own leading comma, since the required part ends right after
// its last value.
std::string with(std::string_view extra) {
  return kMailboxAccountRequired + std::string(extra) + "}";
}

// All seventeen elements, the optional ones null.
const std::string kArray17 =
    R"(["mailbox_1","imap","me@x.org",null,null,null,"password",null,"connected",null,)"
    R"("store_full",null,null,"start_tls",null,"2024-03-01T08:00:00Z","2024-03-01T08:00:00Z"])";

// The array cut to its first n elements.
std::string first_elements(size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) pos = kArray17.find(',', pos + 1);
  return kArray17.substr(0, pos) + "]";
}

TEST(MailboxAccountJson, RequiredOnlyReadsWithDefaults) {
  for (const std::string& text : {with(""), kArray17}) {
    auto a = MailboxAccount::from_json(text);
    ASSERT_TRUE(a) << text << ": " << a.error().to_string();
    EXPECT_EQ(*a, minimal_account()) << text;
    // The minimal account takes these two from the type's defaults as well, so the equality above
    // would hold whatever they were. Naming them here pins the actual values that older payloads
    // get.
    EXPECT_EQ(a->body_cache_policy, BodyCachePolicy::StoreFull);
    EXPECT_EQ(a->smtp_security, SmtpSecurity::StartTls);
  }
  // An enum may also be written as an object with the variant as its key and null as its value. An
  // unknown key is skipped together with its nested value, even when its name begins like a known
  // one.
  auto a = MailboxAccount::from_json(
      R"({"id":"mailbox_1","provider":{"outlook":null},"email":"me@x.org",)"
      R"("provider2":{"nested":[{"a":1}]},"auth_type":"password","status":"connected",)"
      R"("last_seen_uid":"4711","imap_port":0,"created_at":"2024-03-01T08:00:00Z",)"
      R"("updated_at":"2024-03-01T08:00:00Z"})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->provider, MailProvider::Outlook);
  EXPECT_EQ(a->last_seen_uid, "4711");
  EXPECT_EQ(a->imap_port, 0);
}

TEST(MailboxAccountJson, ReaderErrors) {
  // With two required fields absent, the error names the first in field order, auth_type, and is
  // raised only once the object has ended.
  const std::string no_auth_no_status =
      R"({"id":"m","provider":"imap","email":"e","created_at":"2024-03-01T08:00:00Z",)"
      R"("updated_at":"2024-03-01T08:00:00Z"})";
  // Seventeen elements read (the UIDVALIDITY and the mail left on the server, which came last,
  // take their defaults); twenty do not.
  const std::string twenty = kArray17.substr(0, kArray17.size() - 1) + ",null,null,null]";
  // For a short array the reported length is the index of the first element without a default, not
  // the number present: after 12 elements the next three take defaults, and created_at at index 15
  // fails. The display name can be left out of an object but not of an array, hence length 3. With
  // twenty elements, size - 4 is the column of the last null's "n". A wrong type or range is
  // reported at the value's last character, but null for an enum at its first. A repeated key
  // fails before its value is read.
  const MailboxAccountCase cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {no_auth_no_status, mailbox_account_at_end("missing field `auth_type`", no_auth_no_status)},
      {first_elements(16),
       mailbox_account_at_end("invalid length 16, expected struct MailboxAccount with 19 elements",
                              first_elements(16))},
      {first_elements(12),
       mailbox_account_at_end("invalid length 15, expected struct MailboxAccount with 19 elements",
                              first_elements(12))},
      {first_elements(4),
       mailbox_account_at_end("invalid length 6, expected struct MailboxAccount with 19 elements",
                              first_elements(4))},
      {first_elements(3),
       mailbox_account_at_end("invalid length 3, expected struct MailboxAccount with 19 elements",
                              first_elements(3))},
      {twenty, "trailing characters at line 1 column " + std::to_string(twenty.size() - 4)},
      {R"({"uid_validity":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"smtp_security":null})", "expected value at line 1 column 18"},
      {R"({"body_cache_policy":null})", "expected value at line 1 column 22"},
      {R"({"provider":"IMAP"})",
       "unknown variant `IMAP`, expected one of `imap`, `gmail`, `outlook`, `custom` at line 1 "
       "column 18"},
      {R"({"auth_type":"oauth"})",
       "unknown variant `oauth`, expected one of `password`, `app_password`, `o_auth` at line 1 "
       "column 20"},
      {R"({"body_cache_policy":"store_none"})",
       "unknown variant `store_none`, expected `store_full` or `store_headers_only` at line 1 "
       "column 33"},
      {R"({"imap_port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 18"},
      {R"({"imap_port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {R"({"smtp_port":993.0})",
       "invalid type: floating point `993.0`, expected u16 at line 1 column 18"},
      {R"({"smtp_port":"993"})", "invalid type: string \"993\", expected u16 at line 1 column 18"},
      {R"({"last_seen_uid":4711})",
       "invalid type: integer `4711`, expected a string at line 1 column 21"},
      {R"({"email":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"display_name":null,"display_name":"x"})",
       "duplicate field `display_name` at line 1 column 35"},
      {R"({"created_at":"2024-03-01"})", "premature end of input at line 1 column 26"},
      {R"("mailbox")",
       "invalid type: string \"mailbox\", expected struct MailboxAccount at line 1 column 9"},
  };
  // Most of the object texts also lack required fields. The expected messages show that a bad
  // value or a repeated key is reported as soon as it is met, ahead of what is missing.
  for (const auto& c : cases) {
    EXPECT_EQ(mailbox_account_read_error(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel

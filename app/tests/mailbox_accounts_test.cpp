// Mailbox account management: the forms, the duplicate and port checks, passwords kept in the
// credential store, the status toggle, cache clearing and deletion.
#include <gtest/gtest.h>

#include <map>

#include "app/mail/mail_service.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// Gives each test its own application on an in-memory credential store. The fixture and the
// application share that store, so a test can act through the mail service and then look directly
// at which passwords were kept.
class MailboxAccounts : public ::testing::Test {
 protected:
  // An ASSERT that fails in SetUp keeps the test body from running, so the tests use service_
  // without checking it. The credential store has to exist before the application is opened, as it
  // is handed over there.
  void SetUp() override {
    testing_support::clear_ai_env();
    creds_ = std::make_shared<MemoryCredentialStore>();
    service_ = testing_support::open_with(creds_);
    ASSERT_TRUE(service_);
  }

  // Direct access to the database, past the mail service. Tests use it to read what was really
  // stored and to set up states, such as a failed status or a last seen UID, without a mail
  // server.
  SqliteStore& db() { return *service_->core->store(); }

  // A valid form whose choices are spelled loosely on purpose, with blanks, capitals and short
  // names. The first test reads them back as Gmail, OAuth, StoreHeadersOnly and Tls. Hosts, ports
  // and passwords stay absent, so a test sets just those it is about.
  static MailboxDraftDto draft(std::string email) {
    MailboxDraftDto d;
    d.provider = " Gmail ";
    d.email = std::move(email);
    d.auth_type = "OAuth";
    d.body_cache_policy = "Headers";
    d.smtp_security = "SSL";
    return d;
  }

  // The record takes the form first and the id second, the reverse of the arguments here.
  static MailboxUpdateDto update_of(const std::string& id, const MailboxDraftDto& d) {
    return MailboxUpdateDto{d, id};
  }

  // The lookup has two layers: whether the read worked, and whether the account exists. This
  // function returns a value, so it cannot use ASSERT; a miss is marked as a failure and an empty
  // account is returned, which lets the test go on without reading an absent one.
  MailboxAccount stored(const std::string& id) {
    auto a = db().get_mailbox_account(id);
    EXPECT_TRUE(a && *a);
    return a && *a ? **a : MailboxAccount{};
  }

  // Returns nullopt when the store has no entry. A read that fails also ends in nullopt, but the
  // EXPECT has then already failed the test, so a passing check for nullopt really means that the
  // entry is absent.
  std::optional<std::string> secret(CredentialKind kind, const std::string& id) {
    auto s = creds_->read(CredentialKey::make(kind, id));
    EXPECT_TRUE(s);
    return s ? *s : std::nullopt;
  }

  std::shared_ptr<MemoryCredentialStore> creds_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(MailboxAccounts, AddStoresAPausedAccountWithPasswordsInTheKeychain) {
  auto d = draft("  me@example.com ");
  // Blank and empty texts count as not given: this name and the empty SMTP host below are both
  // stored as absent.
  d.display_name = "  ";
  d.imap_host = " imap.example.com ";
  // In the form this field carries the password itself. It is trimmed and put in the credential
  // store as "imap-pass", and the account record keeps only a reference to it.
  d.credential_ref = "  imap-pass ";
  d.smtp_host = "";
  d.smtp_credential = "smtp-pass";
  auto dto = service_->mail().add_mailbox_account(d);
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_TRUE(dto->id.starts_with("mailbox_"));
  const auto a = stored(dto->id);
  EXPECT_EQ(a.email, "me@example.com");
  EXPECT_EQ(a.provider, MailProvider::Gmail);
  EXPECT_EQ(a.auth_type, AuthType::OAuth);
  EXPECT_EQ(a.body_cache_policy, BodyCachePolicy::StoreHeadersOnly);
  EXPECT_EQ(a.smtp_security, SmtpSecurity::Tls);
  // A new account starts paused although the form says nothing about a status; it has to be
  // enabled by the toggle.
  EXPECT_EQ(a.status, MailboxStatus::Paused);
  EXPECT_EQ(a.display_name, std::nullopt);
  EXPECT_EQ(a.imap_host, "imap.example.com");
  EXPECT_EQ(a.imap_port, std::nullopt);
  EXPECT_EQ(a.smtp_host, std::nullopt);
  EXPECT_EQ(a.last_seen_uid, std::nullopt);
  EXPECT_EQ(a.created_at, a.updated_at);
  // The reference is built from the generated id, so the expected text has to be put together from
  // the stored account.
  EXPECT_EQ(a.credential_ref, "keychain://tandrel/imap/" + a.id);
  EXPECT_EQ(a.smtp_credential_ref, "keychain://tandrel/smtp/" + a.id);
  EXPECT_EQ(secret(CredentialKind::Imap, a.id), "imap-pass");
  EXPECT_EQ(secret(CredentialKind::Smtp, a.id), "smtp-pass");
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"新增邮箱账户", "me@example.com", a.id}));

  // Checks the same account as the front end gets it: lower-case names, and null for the host and
  // port that were not given.
  const JsonValue v = dto->to_json_value();
  EXPECT_EQ(*v.find("authType")->as_string(), "oauth");
  EXPECT_EQ(*v.find("status")->as_string(), "paused");
  EXPECT_TRUE(v.find("smtpHost")->is_null());
  EXPECT_TRUE(v.find("imapPort")->is_null());
  EXPECT_EQ(*v.find("smtpHasDedicatedCredential")->as_bool(), true);
}

TEST_F(MailboxAccounts, AddRefusals) {
  // The two stored accounts differ in what a refusal can call them: this one has a name but no
  // IMAP host, the next a host but no name. The messages below use the name or else the address,
  // and the host or else a note that none is set.
  auto first = draft("Me@Example.com");
  first.display_name = "工作邮箱";
  ASSERT_TRUE(service_->mail().add_mailbox_account(first));
  auto no_name = draft("other@example.com");
  no_name.imap_host = "imap.other.com";
  ASSERT_TRUE(service_->mail().add_mailbox_account(no_name));

  // The address is valid and free, so the port is the only reason left to refuse this form.
  auto port0 = draft("new@example.com");
  port0.imap_port = 0;
  struct Row {
    MailboxDraftDto in;
    std::string text;
  } rows[] = {
      {draft("   "), "validation: 邮箱地址不能为空"},
      {draft(" me@EXAMPLE.com "),
       "validation: 该地址已被账户「工作邮箱」（未配置 IMAP "
       "服务器）占用；同一邮箱只能保留一个账户，"
       "请先删除多余的那条再继续"},
      {draft("OTHER@example.com"),
       "validation: 该地址已被账户「other@example.com」（imap.other.com）占用；同一邮箱只能保留一个"
       "账户，请先删除多余的那条再继续"},
      {port0, "validation: IMAP 端口必须大于 0"},
  };
  // Not an address: the login and the sender would fail at the first sync or send.
  const std::string long_local(60, 'x');
  // Each pair is the address entered and the part the message quotes. A long entry is cut: the 60
  // letters, which contain no @, are shown as the first 40 followed by "...".
  const std::pair<std::string, std::string> not_addresses[] = {
      {"NOT-AN-ADDRESS", "NOT-AN-ADDRESS"},
      {"@example.com", "@example.com"},
      {"me@", "me@"},
      {"me @example.com", "me @example.com"},
      {"王磊 <wang@example.cn>", "王磊 <wang@example.cn>"},
      {long_local, std::string(40, 'x') + "..."},
  };
  for (const auto& r : rows) {
    auto got = service_->mail().add_mailbox_account(r.in);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().to_string(), r.text);
  }
  for (const auto& [email, shown] : not_addresses) {
    auto got = service_->mail().add_mailbox_account(draft(email));
    ASSERT_FALSE(got) << email;
    EXPECT_EQ(got.error().to_string(),
              "validation: 邮箱地址「" + shown +
                  "」不是有效的邮件地址：请填写完整的地址，例如 name@example.com");
  }
  // Still the two accounts from the start, so none of the refused forms left a record behind.
  EXPECT_EQ(db().list_mailbox_accounts()->size(), 2u);
}

TEST_F(MailboxAccounts, UpdateKeepsIdentityAndHandlesPasswords) {
  auto d = draft("me@example.com");
  d.credential_ref = "imap-pass";
  d.smtp_credential = "smtp-pass";
  d.imap_port = 993;
  d.display_name = "Me";
  auto added = service_->mail().add_mailbox_account(d);
  ASSERT_TRUE(added);
  // Sets a status and a UID directly in the database, because a freshly added account is paused
  // and has no UID. The update has to carry both over, as the form has no field for them.
  auto before = stored(added->id);
  before.status = MailboxStatus::Connected;
  before.last_seen_uid = "4711";
  ASSERT_TRUE(db().upsert_mailbox_account(before));

  // Its own address in other letters, no IMAP password given, the own SMTP reference kept.
  auto u = update_of(added->id, draft("ME@example.com"));
  u.provider = "outlook";
  u.smtp_port = 2525;
  // Sending back the account's own reference means "unchanged". It must not be stored as if it
  // were a new password.
  u.smtp_credential = "keychain://tandrel/smtp/" + added->id;
  auto dto = service_->mail().update_mailbox_account(u);
  ASSERT_TRUE(dto) << dto.error().to_string();
  auto a = stored(added->id);
  EXPECT_EQ(a.email, "ME@example.com");
  EXPECT_EQ(a.provider, MailProvider::Outlook);
  EXPECT_EQ(a.display_name, std::nullopt);  // absent in the form: cleared
  EXPECT_EQ(a.imap_port, std::nullopt);
  EXPECT_EQ(a.smtp_port, 2525);
  EXPECT_EQ(a.status, MailboxStatus::Connected);
  EXPECT_EQ(a.last_seen_uid, "4711");
  EXPECT_EQ(a.created_at, before.created_at);
  // An absent password is the exception to the clearing above: the name and the port 993 are gone,
  // but the IMAP reference and its entry stay, so a form that does not show the password cannot
  // wipe it.
  EXPECT_EQ(a.credential_ref, before.credential_ref);
  EXPECT_EQ(a.smtp_credential_ref, before.smtp_credential_ref);
  EXPECT_EQ(secret(CredentialKind::Imap, a.id), "imap-pass");
  EXPECT_EQ(dto->last_seen_uid, "4711");
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"更新邮箱账户", "ME@example.com", a.id}));

  // A blank SMTP password removes the entry and the reference; a new IMAP password replaces.
  u.smtp_credential = "  ";
  u.credential_ref = "new-imap";
  ASSERT_TRUE(service_->mail().update_mailbox_account(u));
  a = stored(added->id);
  EXPECT_EQ(a.smtp_credential_ref, std::nullopt);
  EXPECT_EQ(secret(CredentialKind::Smtp, a.id), std::nullopt);
  EXPECT_EQ(secret(CredentialKind::Imap, a.id), "new-imap");
  // The flag follows the stored reference, so it turns false together with its removal.
  EXPECT_FALSE(MailboxAccountDto::from_record(a).smtp_has_dedicated_credential);

  // The address in this form is valid and unused, so it is the unknown id that is refused.
  auto missing = service_->mail().update_mailbox_account(update_of("mailbox_nope", draft("x@y.z")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: mailbox mailbox_nope");
  auto other = service_->mail().add_mailbox_account(draft("two@example.com"));
  ASSERT_TRUE(other);
  auto taken =
      service_->mail().update_mailbox_account(update_of(other->id, draft("me@EXAMPLE.com")));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().detail().starts_with("该地址已被账户「ME@example.com」"));
  auto bad = service_->mail().update_mailbox_account(update_of(other->id, draft("NOT-AN-ADDRESS")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().detail().starts_with("邮箱地址「NOT-AN-ADDRESS」不是有效的邮件地址"));
  // Neither refused update touched the record.
  EXPECT_EQ(stored(other->id).email, "two@example.com");
}

TEST_F(MailboxAccounts, ToggleClearAndDelete) {
  auto added = service_->mail().add_mailbox_account(draft("me@example.com"));
  ASSERT_TRUE(added);
  const std::string id = added->id;
  // Only a connected account is paused; a paused one and one in error are both connected. The loop
  // writes the starting status itself, so no row depends on the one before it.
  struct Row {
    MailboxStatus before, after;
    std::string action;
  } rows[] = {{MailboxStatus::Connected, MailboxStatus::Paused, "暂停邮箱监听"},
              {MailboxStatus::Paused, MailboxStatus::Connected, "启用邮箱监听"},
              {MailboxStatus::Error, MailboxStatus::Connected, "启用邮箱监听"}};
  for (const auto& r : rows) {
    auto a = stored(id);
    a.status = r.before;
    ASSERT_TRUE(db().upsert_mailbox_account(a));
    auto dto = service_->mail().toggle_mailbox_account(id);
    ASSERT_TRUE(dto);
    EXPECT_EQ(stored(id).status, r.after);
    EXPECT_EQ(audit_notes(*service_).back(), (Note{r.action, "me@example.com", id}));
  }

  auto a = stored(id);
  // Gives the clearing something to reset. Without a UID in place, the check for an absent one
  // below would pass even if nothing were done.
  a.last_seen_uid = "99";
  ASSERT_TRUE(db().upsert_mailbox_account(a));
  auto cleared = service_->mail().clear_mailbox_cache(id);
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  EXPECT_EQ(*cleared, 0u);
  EXPECT_EQ(stored(id).last_seen_uid, std::nullopt);
  // Clearing leaves the status alone: Connected is what the last toggle row left behind.
  EXPECT_EQ(stored(id).status, MailboxStatus::Connected);
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"清空缓存邮件", "me@example.com", id}));

  // Never-stored passwords do not stop the delete.
  auto deleted = service_->mail().delete_mailbox_account(id);
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_EQ(*deleted, 0u);
  EXPECT_FALSE(*db().get_mailbox_account(id));
  EXPECT_EQ(audit_notes(*service_).back(),
            (Note{"删除邮箱账户并清除本地数据", "me@example.com", id}));

  // All three operations on the deleted id must give the same refusal. Their results carry
  // different value types, so the error is taken out of each to compare them in one place.
  for (auto op : {0, 1, 2}) {
    AppError e = op == 0   ? service_->mail().toggle_mailbox_account(id).error()
                 : op == 1 ? service_->mail().clear_mailbox_cache(id).error()
                           : service_->mail().delete_mailbox_account(id).error();
    EXPECT_EQ(e.to_string(), "not found: mailbox " + id);
  }
}

TEST_F(MailboxAccounts, DeleteRemovesStoredPasswords) {
  auto d = draft("me@example.com");
  // Both passwords are set so that the delete has two entries to remove, one of each kind.
  d.credential_ref = "p1";
  d.smtp_credential = "p2";
  auto added = service_->mail().add_mailbox_account(d);
  ASSERT_TRUE(added);
  ASSERT_TRUE(service_->mail().delete_mailbox_account(added->id));
  EXPECT_EQ(secret(CredentialKind::Imap, added->id), std::nullopt);
  EXPECT_EQ(secret(CredentialKind::Smtp, added->id), std::nullopt);
}

// The account's outgoing messages stay, whatever their status, under "未知邮箱"; none of them
// leaves again, and the refusal names the account that is gone.
TEST_F(MailboxAccounts, DeleteKeepsTheAccountsDraftsAndOutboxUnderNoMailbox) {
  auto gone = service_->mail().add_mailbox_account(draft("gone@example.com"));
  auto kept = service_->mail().add_mailbox_account(draft("kept@example.com"));
  ASSERT_TRUE(gone && kept);
  // Saves a minimal draft through the service under an id chosen by the test, so that the messages
  // can be looked up by name later.
  const auto save = [&](const std::string& mailbox_id, const std::string& id) {
    OutgoingDraftInputDto in;
    in.id = id;
    in.mailbox_id = mailbox_id;
    in.subject = "主题 " + id;
    in.body_text = "正文";
    in.recipients_to = {"to@example.com"};
    ASSERT_TRUE(service_->mail().save_outgoing_draft(in));
  };
  save(gone->id, "outgoing_draft");
  save(gone->id, "outgoing_failed");
  save(gone->id, "outgoing_sent");
  save(kept->id, "outgoing_other");
  // The failed and sent states are written straight to the database, so no mail has to be sent to
  // reach them. std::pair turns both literals into const char*, which gives the list one element
  // type despite their different lengths.
  for (const auto& [id, status] : {std::pair{"outgoing_failed", OutgoingStatus::Failed},
                                   std::pair{"outgoing_sent", OutgoingStatus::Sent}}) {
    auto m = **db().get_outgoing_message(id);
    m.status = status;
    ASSERT_TRUE(db().upsert_outgoing_message(m));
  }

  ASSERT_TRUE(service_->mail().delete_mailbox_account(gone->id));
  auto listed = service_->mail().list_outgoing_messages(std::nullopt);
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Keyed by id, so the comparison does not depend on the order of the list. The message of the
  // kept account is the control: it must still show its own address.
  std::map<std::string, std::pair<std::string, OutgoingStatus>> shown;
  for (const auto& m : *listed) shown[m.id] = {m.mailbox_email, m.status};
  EXPECT_EQ(shown, (std::map<std::string, std::pair<std::string, OutgoingStatus>>{
                       {"outgoing_draft", {"未知邮箱", OutgoingStatus::Draft}},
                       {"outgoing_failed", {"未知邮箱", OutgoingStatus::Failed}},
                       {"outgoing_sent", {"未知邮箱", OutgoingStatus::Sent}},
                       {"outgoing_other", {"kept@example.com", OutgoingStatus::Draft}}}));
  for (const char* id : {"outgoing_draft", "outgoing_failed"}) {
    auto sent = service_->mail().send_outgoing_message(id);
    ASSERT_FALSE(sent) << id;
    EXPECT_EQ(sent.error().to_string(), "not found: mailbox " + gone->id);
    // A refused send leaves the stored status as it was: the draft stays a draft, and the failed
    // one stays failed.
    EXPECT_EQ((**db().get_outgoing_message(id)).status, std::string_view(id) == "outgoing_draft"
                                                            ? OutgoingStatus::Draft
                                                            : OutgoingStatus::Failed);
  }
  // A draft of the account that is gone can still be deleted by the user.
  ASSERT_TRUE(service_->mail().delete_outgoing_message("outgoing_draft"));
  // No hold on the deleted account's id is left after the delete, the two refused sends and the
  // removal of the draft.
  EXPECT_EQ(service_->mail().mailbox_account_holds().uses(gone->id), 0u);
}

}  // namespace
}  // namespace tandrel

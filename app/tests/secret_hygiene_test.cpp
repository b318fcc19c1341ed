// Secrets against hostile peers: AI settings that would split a request header are refused,
// servers that echo a key or a password get neither into the database, the text key reaches a
// vision endpoint only on its own host, and a plain SMTP password moves to the keyring without
// leaving its bytes in the database file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/ai/routed_classifier.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/tests/scripted_imap_fixture.h"
#include "app/tests/service_test_support.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"
#include "testing/openai_server.h"
#include "testing/secret_service_peer.h"

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::OpenAiServer;
using testing::ScriptedReply;
using testing_support::audit_notes;
using testing_support::Note;

// A form every check accepts, with local tiers; tests switch fields to remote ones.
constexpr std::string_view kLocalForm = R"({"email":"me@example.com","imapHost":"imap.example.com",
 "imapPort":993,"pollSeconds":60,"aiProvider":"local","aiBaseUrl":"local",
 "aiModel":"heuristic-keywords-v1","aiVisionProvider":"local","aiVisionBaseUrl":"local",
 "aiVisionModel":"vision-none","aiEnabled":false,"imageRecognitionEnabled":false,
 "cloudOn":false,"scanWindowDays":30,"privacyLevel":"standard"})";

// Parses a new form for each caller, so an edit in one case can't leak into the next. A form that
// does not parse records a failure and yields an empty one, as ASSERT can't be used in a function
// with a return value.
SettingsUpdateDto local_form() {
  auto dto = SettingsUpdateDto::from_json(kLocalForm);
  EXPECT_TRUE(dto) << dto.error().to_string();
  return dto ? *dto : SettingsUpdateDto{};
}

// Binary mode and stream buffer iterators keep every byte, whitespace and NULs included, so a
// search covers the file as it is on disk.
std::string secret_hygiene_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The database file with whatever journal lies beside it.
std::string database_bytes(const std::filesystem::path& path) {
  std::string out = secret_hygiene_file_bytes(path);
  // SQLite can hold page contents in these side files while the database is open, so a search of
  // the main file alone could miss a secret.
  for (const char* suffix : {"-journal", "-wal"}) {
    const std::filesystem::path side = path.string() + suffix;
    if (std::filesystem::exists(side)) out += secret_hygiene_file_bytes(side);
  }
  return out;
}

// Every row of every table, the full-text index's own tables included, as text.
std::string dump_tables(SqliteStore& store) {
  std::string out;
  const std::string names =
      store_test::query(store, "SELECT name FROM sqlite_master WHERE type = 'table'");
  size_t start = 0;
  while (start < names.size()) {
    // The query gives one name a line, and the last one may lack a newline: find then returns npos
    // and min cuts it to the end. For "a\nb" the names are [0,1) and [2,3), and start becomes 4,
    // which ends the loop.
    const size_t end = std::min(names.find('\n', start), names.size());
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    // The number of columns differs from table to table and has to be known before the rows can be
    // read as text. The name is a string argument in this query and a quoted identifier in the
    // next.
    const int columns = std::stoi(
        store_test::query(store, "SELECT count(*) FROM pragma_table_info('" + name + "')"));
    out +=
        name + ":\n" + store_test::query(store, "SELECT * FROM \"" + name + "\"", columns) + "\n";
  }
  return out;
}

TEST(AiSettingsSave, HeaderBreakingValuesAreRefusedAndChangeNothing) {
  testing_support::clear_ai_env();
  auto credentials = std::make_shared<MemoryCredentialStore>();
  auto service = testing_support::open_with(credentials);
  ASSERT_TRUE(service);
  // The explicit length is needed: built from the bare literal, the string would stop at the NUL
  // and be empty.
  const std::string nul("\0", 1);
  // Each row pairs a field with the label its message must start with. The line breaks sit inside
  // the values, because those at the ends are trimmed. A NUL is refused even at the start or end,
  // as the fast address and the vision model show.
  const struct {
    std::string want;
    // std::function is used because some of the edits capture the NUL string, which a plain
    // function pointer could not hold.
    std::function<void(SettingsUpdateDto&)> edit;
  } cases[] = {
      {"AI API 密钥", [](auto& f) { f.ai_api_key = "sk-abc\r\nX-Injected: 1"; }},
      {"AI 接口地址", [](auto& f) { f.base_url = "https://a.example/v1\rHost: b"; }},
      {"文本模型", [&](auto& f) { f.text_model = "gpt" + nul + "x"; }},
      {"快速模型 API 密钥", [](auto& f) { f.ai_fast_api_key = "sk-fast\nsecond"; }},
      {"快速模型接口地址", [&](auto& f) { f.fast_base_url = "https://f" + nul; }},
      {"快速模型", [](auto& f) { f.fast_model = "m\r\nx"; }},
      {"高级模型 API 密钥", [&](auto& f) { f.ai_capable_api_key = "sk-" + nul + "cap"; }},
      {"高级模型接口地址", [](auto& f) { f.capable_base_url = "https://c\n.example"; }},
      {"高级模型", [](auto& f) { f.capable_model = "gpt-4o\rx"; }},
      {"视觉模型 API 密钥", [](auto& f) { f.ai_vision_api_key = "sk-vis\r\nion"; }},
      {"视觉 AI 接口地址", [](auto& f) { f.vision_base_url = "https://v\r\nx"; }},
      {"视觉模型", [&](auto& f) { f.vision_model = nul + "v"; }},
  };
  const AiRuntime before = service->ai_runtime->copy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    SettingsUpdateDto form = local_form();
    c.edit(form);
    auto saved = service->settings().update_settings(form);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), AppError::Validation(c.want + "不能包含换行符或空字符"));
    // Comparing the whole runtime shows that one bad field rejects the form as a unit, with none
    // of its other values applied.
    EXPECT_EQ(service->ai_runtime->copy(), before);
  }
  // The refused forms held keys for these slots. Still finding them empty shows that the check
  // comes before the keyring is written.
  for (CredentialKind kind :
       {CredentialKind::AiFast, CredentialKind::AiCapable, CredentialKind::AiVision}) {
    EXPECT_EQ(*credentials->read(CredentialKey::make(kind, "default")), std::nullopt);
  }

  // A line break around a pasted key is trimmed away, not refused.
  SettingsUpdateDto form = local_form();
  // The general AI key is stored in the slot of the fast model, which is where it is read back.
  form.ai_api_key = "sk-main-000000000000\r\n";
  ASSERT_TRUE(service->settings().update_settings(form));
  EXPECT_EQ(*credentials->read(CredentialKey::make(CredentialKind::AiFast, "default")),
            "sk-main-000000000000");
}

// A model server and an IMAP server that quote what they were sent: the key from the
// Authorization header, the password from LOGIN. After a sync whose classification fails, a
// failing probe and a sync whose login fails, no table row and no byte of the file holds either.
class EchoingServers : public ScriptedImap {
 protected:
  void SetUp() override {
    ScriptedImap::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before the set-up goes on.
    if (IsSkipped()) return;
    testing_support::clear_ai_env();
    // The process id keeps test processes that run side by side apart. A folder left by an earlier
    // process with the same id is removed first.
    dir_path_ =
        std::filesystem::temp_directory_path() / ("tandrel-echo-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_path_);
    std::filesystem::create_directories(dir_path_);
    db_path_ = dir_path_ / "tandrel.db";
    ServiceOptions options;
    options.database_path = db_path_;
    // The store is shared with the fixture, so the test can add the mailbox password after the
    // service is open.
    options.credential_store = credentials_;
    auto opened = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service_ = *opened;
  }
  void TearDown() override {
    // The service is released before its folder is deleted, and the mail server is stopped last.
    service_.reset();
    std::filesystem::remove_all(dir_path_);
    ScriptedImap::TearDown();
  }

  std::filesystem::path dir_path_;
  std::filesystem::path db_path_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<TestApp> service_;
};

TEST_F(EchoingServers, NoRowOrFileByteKeepsAnEchoedKeyOrPassword) {
  const std::string key = "sk-proj-echo-5f2b9c1d7e";
  const std::string password = "imap-pass-Qx81Zr";
  std::string why;
  auto model = OpenAiServer::start(why);
  ASSERT_TRUE(model) << why;
  // The reply quotes the authorization header in plain text, so the key comes back inside an error
  // body, the part of a failed call that is likely to end up in a log.
  model->push_n(
      ScriptedReply::raw(401, "invalid credentials, got: ", "text/plain").echoing("authorization"),
      4);

  SettingsUpdateDto form = local_form();
  form.provider = form.fast_provider = "openai_compatible";
  form.base_url = model->base_url();
  form.text_model = "gpt-4o-mini";
  form.ai_api_key = key;
  form.ai_enabled = true;
  ASSERT_TRUE(service_->settings().update_settings(form));

  serve(testing::simple_imap_script([&](testing::ScriptedImapConnection& c,
                                        const testing::ImapCommand& cmd) {
    // The first connection may log in and later ones may not, so the first sync fetches mail and
    // the second fails at LOGIN. The refusal repeats the arguments of the command, the password
    // among them.
    if (cmd.verb == "LOGIN" && c.number() > 1) {
      c.reply(cmd, "NO [AUTHENTICATIONFAILED] rejected: " + cmd.args);
      return false;
    }
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) c.send("* SEARCH 7\r\n");
    if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
      const std::string mail =
          "From: Boss <boss@example.com>\r\nTo: me@example.com\r\nSubject: Budget\r\n"
          "Message-ID: <m7@example.com>\r\nDate: Wed, 05 Mar 2025 10:00:00 +0800\r\n\r\nHi\r\n";
      // The IMAP literal announces its size in bytes before the data. It is taken from the string,
      // since a wrong count would make the client misread the closing parenthesis.
      c.send("* 1 FETCH (UID 7 BODY[] {" + std::to_string(mail.size()) + "}\r\n" + mail + ")\r\n");
    }
    // The tagged reply has to come last: it ends the command for the client, and the untagged data
    // belongs before it. Commands without a branch above are simply accepted.
    c.reply(cmd, "OK done");
    return true;
  }));
  MailboxAccount a = account("me@example.com");
  // The account row holds a reference and not the password. The password itself goes into the
  // credential store on the next line, under the same mailbox id.
  a.credential_ref = "keychain://tandrel/imap/mailbox_1";
  testing_support::put(*credentials_, CredentialKind::Imap, password, "mailbox_1");
  ASSERT_TRUE(service_->core->store()->upsert_mailbox_account(a));
  // The sender's mail goes to the model.
  ASSERT_TRUE(service_->core->store()->upsert_mail_rule(
      MailRule::create(RuleType::Allow, "boss@example.com", {}, RuleAction::AiJudge, 0)));

  auto first = service_->mail().sync_mailbox_account_by_id("mailbox_1", discarding_sync_sink());
  ASSERT_TRUE(first) << first.error().to_string();
  // The probe reports a model that refuses the key in its result, with ok false, and not as an
  // error of the call. The failed login of the second sync is handled the same way.
  auto probe = service_->ai().ai_diagnostic_probe();
  ASSERT_TRUE(probe) << probe.error().to_string();
  EXPECT_FALSE(probe->ok);
  auto second = service_->mail().sync_mailbox_account_by_id("mailbox_1", discarding_sync_sink());
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(second->ok);
  ASSERT_GE(model->request_count(), 2u);
  // Proves that the real key went out and so was there to be echoed. Without this, its absence
  // from the database would show nothing.
  EXPECT_EQ(model->requests()[0].header("authorization"), "Bearer " + key);

  // The echoes did reach the notes, cleaned.
  std::vector<std::string> emphases;
  for (const Note& n : audit_notes(*service_)) emphases.push_back(n.action + " " + n.emphasis);
  // Only the key is masked; the words around it stay, so the note is still useful for finding the
  // cause.
  EXPECT_THAT(emphases, ::testing::Contains(HasSubstr("got: Bearer ***")));
  EXPECT_THAT(emphases, ::testing::Contains(HasSubstr("邮箱同步失败")));
  EXPECT_THAT(emphases, ::testing::Contains(HasSubstr("***")));

  // Rows and raw bytes are both searched, as they can differ: a page may still hold the bytes of a
  // row that was changed or deleted, which no query returns. The service is still open here, so
  // the side files are covered as well.
  const std::string rows = dump_tables(*service_->core->store());
  EXPECT_EQ(rows.find(key), std::string::npos) << rows;
  EXPECT_EQ(rows.find(password), std::string::npos) << rows;
  const std::string bytes = database_bytes(db_path_);
  EXPECT_EQ(bytes.find(key), std::string::npos);
  EXPECT_EQ(bytes.find(password), std::string::npos);
}

// Two model servers on two ports of this machine stand for two hosts.
TEST(VisionKey, TheTextKeyGoesToTheVisionEndpointOnlyOnItsOwnHost) {
  testing_support::clear_ai_env();
  std::string why;
  auto text = OpenAiServer::start(why);
  ASSERT_TRUE(text) << why;
  auto other = OpenAiServer::start(why);
  ASSERT_TRUE(other) << why;
  // A complete classification answer, so a case can fail on routing but not on parsing the reply.
  const std::string reply =
      R"({"importance":"normal","score":0.5,"reason":"例行","action_items":[],)"
      R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})";

  ClassificationRequest request;
  IncomingMessage m;
  m.mailbox_id = "mailbox_1";
  m.message_uid = "1";
  m.sender = "a@example.com";
  m.subject = "图";
  request.event = MailEvent::create(m);
  MailImage image;
  image.id = "img1";
  image.mime_type = "image/png";
  image.data_base64 = "iVBORw0KGgo=";
  request.images = {image};

  // Without a key of its own, a vision endpoint on another host is not used: the request goes to
  // the text model and the image is left out. On the same host the text key is shared, even under
  // another path. The blank key " " in the last case counts as no key.
  const struct {
    const char* name;
    std::string vision_url;
    std::optional<std::string> vision_key;
    // Points at one of the two servers above without owning it; both live until the end of the
    // test.
    OpenAiServer* served_by;
    std::string path;
    std::string bearer;
    bool with_image;
  } cases[] = {
      {"other host, no key of its own: no image leaves", other->base_url(), std::nullopt,
       text.get(), "/v1/chat/completions", "Bearer sk-text-key-1234", false},
      {"other host with its own key", other->base_url(), "sk-vision-key-5678", other.get(),
       "/v1/chat/completions", "Bearer sk-vision-key-5678", true},
      {"same host, no key of its own", text->base_url() + "/vision", " ", text.get(),
       "/v1/vision/chat/completions", "Bearer sk-text-key-1234", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiRuntime r;
    r.fast_provider = r.capable_provider = r.vision_provider = "openai_compatible";
    r.fast_base_url = r.capable_base_url = text->base_url();
    r.fast_model = "gpt-4o-mini";
    r.vision_model = "gpt-4o";
    r.fast_api_key = "sk-text-key-1234";
    r.fast_api_key_set = true;
    r.vision_base_url = c.vision_url;
    r.vision_api_key = c.vision_key;
    r.enabled = r.image_recognition_enabled = true;
    auto routed = resolve_task_tier(r, HarnessTaskType::ClassifyImportance);
    ASSERT_TRUE(routed) << routed.error().to_string();
    // The servers are shared by the cases and their counts keep growing, so each case is measured
    // from its own start.
    const size_t text_before = text->request_count();
    const size_t other_before = other->request_count();
    c.served_by->push(ScriptedReply::content(reply));
    auto out = build_classification_client(*routed, request, r);
    ASSERT_TRUE(out) << out.error().to_string();

    // The sum shows that exactly one request was made, and the next check shows which server got
    // it. Together they rule out an extra call that would carry a key to the other host.
    EXPECT_EQ(text->request_count() + other->request_count(), text_before + other_before + 1);
    ASSERT_EQ(c.served_by->request_count(),
              (c.served_by == text.get() ? text_before : other_before) + 1);
    const auto sent = c.served_by->requests().back();
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header("authorization"), c.bearer);
    // In the chat completions format an image travels as a content part named "image_url", so its
    // absence from the body means that no picture was sent.
    EXPECT_EQ(sent.body.find("image_url") != std::string::npos, c.with_image);
  }
}

// The keyring is a private Secret Service; the libsecret client keeps its bus for the life of a
// process, so the checks run in a child.
TEST(PlainSmtpPassword, MovesToTheKeyringAndLeavesNoByteInTheFile) {
  {
    std::string why;
    // A trial start that only decides whether to skip. The peer is dropped at once, and the child
    // starts its own.
    if (!testing::SecretServicePeer::start(why))
      GTEST_SKIP() << "no private Secret Service: " << why;
  }
  // In this style the child runs the test binary afresh up to the EXPECT_EXIT, instead of
  // continuing from a fork of this process. It therefore begins without a bus connection made
  // here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed ASSERT leaves this lambda but does not end the child, which is why the result is read
  // from HasFailure afterwards.
  const auto checks = [] {
    testing_support::clear_ai_env();
    std::string why;
    auto peer = testing::SecretServicePeer::start(why);
    if (!peer) {
      ADD_FAILURE() << why;
      return;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tandrel-smtp-move-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path db = dir / "tandrel.db";
    const std::string smtp_password = "smtp-pass-7f3k9Wq";
    {
      // The store lives in a block of its own, so it is closed before the service opens the same
      // file.
      auto store = SqliteStore::open(db);
      ASSERT_TRUE(store) << store.error().to_string();
      MailboxAccount a;
      a.id = "mailbox_a";
      a.email = "a@example.com";
      a.credential_ref = "keychain://tandrel/imap/mailbox_a";
      a.smtp_host = "smtp.example.com";
      // The field holds the password itself, padded with spaces. The keyring must receive it
      // trimmed.
      a.smtp_credential_ref = "  " + smtp_password + " ";
      // The row is written a few times, as syncs do, before the password moves.
      for (int uid = 1; uid <= 3; ++uid) {
        a.last_seen_uid = std::to_string(uid);
        ASSERT_TRUE((*store)->upsert_mailbox_account(a));
      }
    }
    // Shows that the search can find the password while it is there, which gives the later
    // searches their meaning.
    ASSERT_NE(database_bytes(db).find(smtp_password), std::string::npos);

    ServiceOptions options;
    options.database_path = db;
    options.credential_store = std::make_shared<KeychainCredentialStore>();
    // Opening the service is what moves the password; no other call is made for it.
    auto s = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(s) << s.error().to_string();
    auto accounts = (*s)->core->store()->list_mailbox_accounts();
    ASSERT_TRUE(accounts && accounts->size() == 1u);
    // The field now holds a reference made from the account id, and the last seen uid shows that
    // the rest of the row survived the rewrite.
    EXPECT_EQ(accounts->front().smtp_credential_ref, "keychain://tandrel/smtp/mailbox_a");
    EXPECT_EQ(accounts->front().last_seen_uid, "3");
    // The list must match exactly: one note for the move, naming the account and not the password.
    EXPECT_THAT(audit_notes(**s),
                ElementsAre(Note{"迁移 SMTP 凭据到钥匙串", "a@example.com", "mailbox_a"}));
    // A second client reads the entry back, so the password is known to have reached the keyring
    // and not just the object the service uses.
    KeychainCredentialStore keychain;
    auto stored = keychain.read(CredentialKey::make(CredentialKind::Smtp, "mailbox_a"));
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(*stored, smtp_password);
    // Replacing the value in the row is not enough, as earlier copies can remain in unused parts
    // of the file. The search is repeated after the service is released, because closing a
    // database can still move pages from the side files into the main one.
    EXPECT_EQ(database_bytes(db).find(smtp_password), std::string::npos);
    // Releases the service held inside the result; the result object itself stays.
    s->reset();
    EXPECT_EQ(database_bytes(db).find(smtp_password), std::string::npos);
    std::filesystem::remove_all(dir);
  };
  // The parent sees the child's exit code and nothing else, so failures are turned into 1.
  // std::_Exit ends the child without running static destructors or exit handlers.
  EXPECT_EXIT(
      {
        checks();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tandrel

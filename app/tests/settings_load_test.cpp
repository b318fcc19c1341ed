// Loading and storing the settings and secrets: what each stored entry does to the live fields,
// the notes written for what cannot be read, and the password helpers of the mailbox forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/notify/notify_service.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/stored/webhook_settings.h"
#include "app/tests/service_test_support.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing_support::audit_notes;
using testing_support::FailingCredentialStore;
using testing_support::Note;
using testing_support::open_with;
using testing_support::put;

// A valid version-1 blob whose main endpoint differs from its fast tier and whose image switch is
// on while AI is off.
constexpr std::string_view kBlob = R"({"version":1,
 "user":{"email":"me@example.com","imap_host":"imap.example.com","imap_port":143,
         "poll_seconds":120,"scan_window_days":7,"privacy_level":"S3",
         "body_cache_policy":"headers_only"},
 "ai":{"provider":"main-p","base_url":"https://main","text_model":"main-m",
       "capable_provider":"openai_compatible","capable_base_url":"https://cap","capable_model":"cap-m",
       "fast_provider":"fast-p","fast_base_url":"https://fast","fast_model":"fast-m",
       "vision_provider":"vis-p","vision_base_url":"https://vis","vision_model":"vis-m",
       "enabled":false,"image_recognition_enabled":true,
       "task_overrides":[{"task_type":"parse_rule","tier":"capable","allow_degrade":true,"allow_escalate":false}]},
 "updated_at_ms":5})";

// Derives the blob from kBlob so that the version is the one thing that differs; the rest would
// load. The 11 characters replaced are the quoted key, the colon and the digit 1.
std::string version_two() {
  std::string text(kBlob);
  text.replace(text.find("\"version\":1"), 11, "\"version\":2");
  return text;
}

// GoogleTest builds a new fixture for each test, so store_ starts empty every time and entries put
// by one test cannot reach another.
class SettingsLoad : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::clear_ai_env(); }
  // Shared because the tests keep using the store after handing it to open_with, to read back what
  // the service wrote.
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

// An absent entry is the normal state of a first start and not a read failure, so the audit log
// must stay empty while all three groups of settings keep their defaults.
TEST_F(SettingsLoad, NothingStoredKeepsDefaultsWithoutNotes) {
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  EXPECT_THAT(audit_notes(*s), IsEmpty());
  EXPECT_EQ(s->user_settings.copy(), UserSettings{});
  EXPECT_EQ(s->ai_runtime->copy(), AiRuntime::local_heuristic());
  EXPECT_EQ(s->webhook_settings.copy(), WebhookSettings{});
}

// The endpoints come from the blob and the keys from entries of their own, so loading one must not
// wipe the other.
TEST_F(SettingsLoad, BlobReplacesUserSettingsAndEndpointsButNotKeys) {
  put(*store_, CredentialKind::AppSettings, kBlob);
  put(*store_, CredentialKind::AiFast, "sk-fast-0123456789");
  put(*store_, CredentialKind::AiCapable, "   ");  // blank: changes nothing
  // The entries have to be in the store before this call, because opening is what loads them.
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  EXPECT_THAT(audit_notes(*s), IsEmpty());
  const auto user = s->user_settings.copy();
  EXPECT_EQ(user.email, "me@example.com");
  EXPECT_EQ(user.imap_port, 143);
  EXPECT_EQ(user.body_cache_policy, BodyCachePolicy::StoreHeadersOnly);
  // The blob has no language member, so this value is the default: a missing optional member does
  // not make the blob unreadable.
  EXPECT_EQ(user.language_preference, "zh-CN");
  const auto ai = s->ai_runtime->copy();
  EXPECT_EQ(ai.provider, "fast-p");
  EXPECT_EQ(ai.base_url, "https://fast");
  EXPECT_EQ(ai.text_model, "fast-m");
  EXPECT_EQ(ai.capable_model, "cap-m");
  EXPECT_EQ(ai.vision_model, "vis-m");
  EXPECT_FALSE(ai.enabled);
  // The blob says true here, but image recognition cannot stay on while AI as a whole is off, so
  // loading turns it off.
  EXPECT_FALSE(ai.image_recognition_enabled);
  ASSERT_EQ(ai.task_overrides.size(), 1u);
  EXPECT_EQ(ai.task_overrides[0].task_type, HarnessTaskType::ParseRule);
  // The key survives the blob, on both the main and the fast mask.
  EXPECT_EQ(ai.api_key_masked, "sk-************************6789");
  // The fast key also serves as the main key, hence the equal masks. A mask shows the first three
  // and last four characters around a run of asterisks that does not follow the key's length.
  EXPECT_EQ(ai.fast_api_key_masked, ai.api_key_masked);
  EXPECT_TRUE(ai.api_key_set && ai.fast_api_key_set);
  EXPECT_EQ(ai.fast_api_key, "sk-fast-0123456789");
  EXPECT_FALSE(ai.capable_api_key_set);
  // A key that is not set shows this fixed label, which means "not configured", in place of a
  // mask.
  EXPECT_EQ(ai.capable_api_key_masked, "未配置");
}

// Blank text counts as nothing stored and leaves no note. An unsupported version and broken JSON
// each leave one note, and in all three cases the defaults stay in force.
TEST_F(SettingsLoad, UnreadableBlobsAreNotedAndChangeNothing) {
  const struct {
    std::string stored;
    std::vector<Note> notes;
  } cases[] = {
      {"   \n", {}},
      {version_two(), {{"应用设置版本不兼容", "version=2", "app_settings"}}},
      {"{",
       {{"解析应用设置失败", "EOF while parsing an object at line 1 column 1; raw_len=1",
         "app_settings"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // A new store for each case keeps the notes and settings of one case out of the next.
    auto store = std::make_shared<MemoryCredentialStore>();
    put(*store, CredentialKind::AppSettings, c.stored);
    auto s = open_with(store);
    ASSERT_TRUE(s);
    EXPECT_EQ(audit_notes(*s), c.notes);
    EXPECT_EQ(s->user_settings.copy(), UserSettings{});
    EXPECT_EQ(s->ai_runtime->copy(), AiRuntime::local_heuristic());
  }
}

// Matching ignores case and surrounding spaces, so " s4 " becomes "S4" and "Standard" becomes
// "standard". Anything else, including the empty text and a Chinese label, falls back to "S3" and
// is noted, while the rest of the blob still loads.
TEST_F(SettingsLoad, PrivacyLevelReadsAsAnOfferedValueAndAnUnknownOneAsHeadersOnly) {
  const struct {
    const char* stored;
    const char* level;
    bool noted;
  } cases[] = {
      {"S3", "S3", false}, {" s4 ", "S4", false},    {"Standard", "standard", false},
      {"S5", "S5", false}, {"仅邮件头", "S3", true}, {"stadnard", "S3", true},
      {"", "S3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string blob(kBlob);
    // The 20 characters replaced are the whole member, from the key's opening quote to the closing
    // quote of "S3", so the blob stays valid JSON around the new value.
    blob.replace(blob.find(R"("privacy_level":"S3")"), 20,
                 std::string(R"("privacy_level":")") + c.stored + "\"");
    auto store = std::make_shared<MemoryCredentialStore>();
    put(*store, CredentialKind::AppSettings, blob);
    auto s = open_with(store);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user_settings.copy().privacy_level, c.level);
    // The gate reads what the settings now hold: an unknown text never widens anything.
    EXPECT_EQ(privacy_setting_text(s->core->mail_privacy_mode()), c.level);
    std::vector<Note> notes;
    if (c.noted) {
      // The note quotes the stored value exactly as it was, untrimmed and possibly empty, which
      // lets a reader tell a misspelling from a missing value.
      notes.push_back({"隐私级别无法识别，按仅邮件头处理", std::string("privacy_level=") + c.stored,
                       "app_settings"});
    }
    EXPECT_EQ(audit_notes(*s), notes);
  }
}

// The stored blob holds personal data and audit notes are kept and displayed, so a parse failure
// may report where it failed and how long the text was, but none of its content.
TEST_F(SettingsLoad, UnparsableBlobNoteNeverCarriesTheStoredText) {
  put(*store_, CredentialKind::AppSettings, R"({"user":{"email":"private@example.com",)");
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  const auto notes = audit_notes(*s);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].action, "解析应用设置失败");
  EXPECT_THAT(notes[0].emphasis, Not(HasSubstr("private@example.com")));
  // The length is that of the stored text: 17 characters up to the address, 21 for the quoted
  // address and one for the comma make 39.
  EXPECT_THAT(notes[0].emphasis, HasSubstr("; raw_len=39"));
}

// Three entries make up one live setting: the URL and the secret are stored apart from the
// configuration, and loading joins them.
TEST_F(SettingsLoad, WebhookConfigurationAndSecrets) {
  put(*store_, CredentialKind::WebhookUrl, "https://oapi.example.com/robot/send?access_token=abc");
  put(*store_, CredentialKind::WebhookSecret, "SECabcdefgh12345");
  put(*store_, CredentialKind::WebhookConfig,
      R"({"kind":"wecom_bot","mention_mobiles":[" 13800000000 ",""," 13900000000"],"enabled":true})");
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  const auto w = s->webhook_settings.copy();
  EXPECT_EQ(w.kind, WebhookKind::WecomBot);
  // Loading trims each number and drops the blank one, whereas the settings form passes its list
  // on as sent.
  EXPECT_THAT(w.mention_mobiles, ElementsAre("13800000000", "13900000000"));
  EXPECT_TRUE(w.enabled);
  EXPECT_EQ(w.url, "https://oapi.example.com/robot/send?access_token=abc");
  // The same masking as for the AI keys: the end of the URL remains visible, the host does not.
  EXPECT_EQ(w.url_masked, "htt************************=abc");
  EXPECT_EQ(w.secret_masked, "SEC************************2345");
  const auto channels = s->channels.copy();
  // The channel list is derived from the webhook settings, so its text, status and switch must
  // follow what was loaded. The id check makes sure that index 2 is the webhook channel before the
  // rest is read.
  ASSERT_EQ(channels[2].id, "local-webhook");
  EXPECT_EQ(channels[2].meta, "企业微信 群机器人 · 已保存 URL");
  EXPECT_EQ(enum_name(channels[2].status), "已启用");
  EXPECT_TRUE(channels[2].on);
}

// One bad member rejects the whole configuration: the first case also says enabled and lists a
// number, yet the live settings stay at their defaults. The column 19 in the second case is the
// closing brace, where the absence of mention_mobiles becomes certain.
TEST_F(SettingsLoad, UnknownOrMalformedWebhookConfigIsNoted) {
  const struct {
    std::string stored;
    Note note;
  } cases[] = {
      {R"({"kind":"foo","mention_mobiles":["1"],"enabled":true})",
       {"解析 Webhook 类型失败", "validation: 不支持的 Webhook 类型", "webhook_config"}},
      {R"({"kind":"dingtalk"})",
       {"解析 Webhook 设置失败", "missing field `mention_mobiles` at line 1 column 19",
        "webhook_config"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto store = std::make_shared<MemoryCredentialStore>();
    put(*store, CredentialKind::WebhookConfig, c.stored);
    auto s = open_with(store);
    ASSERT_TRUE(s);
    EXPECT_THAT(audit_notes(*s), ElementsAre(c.note));
    EXPECT_EQ(s->webhook_settings.copy(), WebhookSettings{});
    const auto channels = s->channels.copy();
    // The default kind is DingTalk, so the channel line names it and reports that a URL is still
    // to be set.
    EXPECT_EQ(channels[2].meta, "钉钉 群机器人 · 待配置 URL");
    EXPECT_EQ(enum_name(channels[2].status), "未配置");
  }
}

// Here each read fails, even for entries that do not exist, so all seven entries get a note under
// their own target. One failure must not stop the others from being tried.
TEST_F(SettingsLoad, ReadFailuresAreNotedPerEntry) {
  auto s = open_with(std::make_shared<FailingCredentialStore>(false, true));
  ASSERT_TRUE(s);
  const std::string e = "adapter error: keychain read failed: locked";
  EXPECT_THAT(audit_notes(*s),
              UnorderedElementsAre(Note{"读取 AI 钥匙串失败", e, "ai_fast"},
                                   Note{"读取 AI 钥匙串失败", e, "ai_capable"},
                                   Note{"读取 AI 钥匙串失败", e, "ai_vision"},
                                   Note{"读取 Webhook 钥匙串失败", e, "webhook_url"},
                                   Note{"读取 Webhook 钥匙串失败", e, "webhook_secret"},
                                   Note{"读取 Webhook 设置失败", e, "webhook_config"},
                                   Note{"读取应用设置失败", e, "app_settings"}));
  // A store that cannot be read gives an error and not an empty result; a caller that took it for
  // absent could replace settings that are still there.
  auto blob = s->settings().read_settings_blob();
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().to_string(), "core: " + e);
}

// The settings health the page shows is this run's: a start without a keyring says so, a later
// healthy start on the same database says nothing, although the old note is still in the log.
TEST_F(SettingsLoad, TheSettingsIssueIsThisRunsNotTheAuditLogs) {
  // The process id in the name keeps test runs in separate processes from sharing a database; a
  // leftover directory under the same name is cleared first.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tandrel_settings_issue_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Opens the services on the same database file each time and varies the credential store, which
  // is how the test imitates several starts of one installation.
  const auto open_on = [&](std::shared_ptr<CredentialStore> store) {
    ServiceOptions options;
    options.database_path = dir / "tandrel.sqlite3";
    options.credential_store = std::move(store);
    auto services = AppServices::open(std::move(options));
    EXPECT_TRUE(services) << (services ? "" : services.error().to_string());
    // Empty services have no views, so a failed open is caught by the ASSERT that follows each
    // call, before views is dereferenced.
    return services ? *services : AppServices{};
  };
  const auto issue = [](ViewService& v) {
    auto snap = v.build_snapshot();
    EXPECT_TRUE(snap) << (snap ? "" : snap.error().to_string());
    // The placeholder text keeps a failed snapshot from looking like "no issue", which is the
    // nullopt that two of the checks expect.
    return snap ? snap->settings_load_issue : std::optional<std::string>("<no snapshot>");
  };
  {
    // The inner block ends this run: its services are destroyed before the next ones open the same
    // database.
    auto locked = open_on(std::make_shared<FailingCredentialStore>(false, true));
    ASSERT_TRUE(locked.views);
    // Other entries failed to read as well, but the issue reported is the one about the
    // application settings.
    EXPECT_EQ(issue(*locked.views), "读取应用设置失败");
  }
  {
    put(*store_, CredentialKind::AppSettings, "not json");
    auto unreadable = open_on(store_);
    ASSERT_TRUE(unreadable.views);
    EXPECT_EQ(issue(*unreadable.views), "解析应用设置失败");
    // A load that reads the settings again clears it within the run.
    put(*store_, CredentialKind::AppSettings, kBlob);
    // Reads the entry again with the valid blob now stored, and the issue recorded when these
    // services were opened has to go away without a restart.
    unreadable.settings->reload_app_settings();
    EXPECT_EQ(issue(*unreadable.views), std::nullopt);
  }
  auto healthy = open_on(std::make_shared<MemoryCredentialStore>());
  ASSERT_TRUE(healthy.views);
  EXPECT_EQ(issue(*healthy.views), std::nullopt);
  auto snap = healthy.views->build_snapshot();
  ASSERT_TRUE(snap);
  std::vector<std::string> old_notes;
  // The locked start left notes for several entries; filtering by target leaves the one about the
  // application settings, plus the parse failure of the second run.
  for (const AuditEntryDto& e : snap->audit) {
    if (e.target == "app_settings") old_notes.push_back(e.action);
  }
  EXPECT_THAT(old_notes, UnorderedElementsAre("读取应用设置失败", "解析应用设置失败"));
  const std::string text = snap->to_json().value_or("");
  // Both members are written as null when there is nothing to report, and not left out, so a
  // reader of the JSON finds the keys in either case.
  EXPECT_TRUE(text.ends_with(R"(,"settingsLoadIssue":null,"settingsUnreadable":null})"))
      << text.substr(text.size() - 80);
  // The services are let go first, since their database lies in the directory about to be deleted.
  healthy.reset();
  std::filesystem::remove_all(dir);
}

// A keyring that is locked: the entries it holds cannot be read while it is, absent entries read
// as absent. Writes go through, as they would once something unlocked it, so that only the
// service can keep them from overwriting what it could not read. Counts reads by mode.
class LockedKeyring final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    ++writes;
    return inner.write(key, secret);
  }
  // The two read paths give the same answer and differ in the counter, so a test can tell whether
  // the service used the read that may prompt the user or the one that may not.
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    ++asking_reads;
    return get(key);
  }
  CoreResult<std::optional<std::string>> read_unattended(const CredentialKey& key) override {
    ++unattended_reads;
    return get(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override { return inner.remove(key); }

  // Goes straight to the inner store, past the lock and the counters, so a check does not disturb
  // what it measures.
  std::optional<std::string> stored(CredentialKind kind) {
    auto r = inner.read(CredentialKey::make(kind, "default"));
    return r ? *r : std::nullopt;
  }

  // Public so that a test can place entries as if they had been saved earlier, without adding to
  // writes.
  MemoryCredentialStore inner;
  bool locked = true;
  int writes = 0;
  int asking_reads = 0;
  int unattended_reads = 0;

 private:
  CoreResult<std::optional<std::string>> get(const CredentialKey& key) {
    auto found = inner.read(key);
    // All three conditions matter: the inner read worked, it found a value, and the lock is on. An
    // absent entry is therefore reported as absent even while locked, as the class promises.
    if (found && *found && locked) {
      return unexpected(CoreError::Adapter("keychain read failed: locked"));
    }
    return found;
  }
};

// Valid on purpose, so that a refusal can come from the locked keyring alone. Its port 993 and
// poll interval 60 differ from the 143 and 120 in kBlob, so form and stored settings can be told
// apart.
constexpr std::string_view kValidForm = R"({"email":"me@example.com","imapHost":"imap.example.com",
 "imapPort":993,"pollSeconds":60,"aiProvider":"local","aiBaseUrl":"local",
 "aiModel":"heuristic-keywords-v1","aiVisionProvider":"local","aiVisionBaseUrl":"local",
 "aiVisionModel":"vision-none","aiEnabled":false,"imageRecognitionEnabled":false,
 "cloudOn":false,"scanWindowDays":30,"privacyLevel":"standard"})";

// Follows one run through three states: opened while locked, still locked at a retry, then
// unlocked. The danger is a save made on top of the temporary defaults, which would replace the
// real settings.
TEST_F(SettingsLoad, UnreadableSettingsAreNotAFreshStartAndNothingIsWrittenOverThem) {
  auto keyring = std::make_shared<LockedKeyring>();
  put(keyring->inner, CredentialKind::AppSettings, kBlob);
  put(keyring->inner, CredentialKind::AiFast, "sk-stored-fast-0123456789");
  auto s = testing_support::open_with(keyring);
  ASSERT_TRUE(s);

  // The first entry that failed was asked for; the user is not asked again for the others.
  EXPECT_EQ(keyring->asking_reads, 1);
  // Together with the one asking read this makes seven, one for each entry. The AI fast key comes
  // first and fails, and from then on the service uses the unattended read.
  EXPECT_EQ(keyring->unattended_reads, 6);
  const std::string e = "adapter error: keychain read failed: locked";
  // Two notes and not seven, because the keyring holds two entries and the other five read as
  // absent.
  EXPECT_THAT(audit_notes(*s), ElementsAre(Note{"读取 AI 钥匙串失败", e, "ai_fast"},
                                           Note{"读取应用设置失败", e, "app_settings"}));
  const std::string notice = "无法读取钥匙串中保存的设置：" + e +
                             "。坦德尔暂以默认设置运行，在能读取之前不写入任何设置或密钥；"
                             "解锁钥匙串后会自动重新读取。";
  // The notice repeats the cause of the failure, and the snapshot below must carry the same text
  // to the page.
  EXPECT_EQ(s->settings().settings_unreadable_notice(), notice);
  EXPECT_EQ(s->user_settings.copy(), UserSettings{});
  auto snapshot = s->services.views->build_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_EQ(snapshot->settings_unreadable, notice);

  // Every save is refused before it changes anything, and nothing reaches the store.
  const std::string refusal =
      "validation: 钥匙串暂时无法读取，为免覆盖已保存的设置和密钥，暂不写入：" + e;
  auto form = SettingsUpdateDto::from_json(kValidForm);
  ASSERT_TRUE(form) << form.error().to_string();
  auto saved = s->settings().update_settings(*form);
  ASSERT_FALSE(saved);
  // The same refusal is expected on all four ways of saving tried here: the form, a single
  // preference, a channel switch and a mailbox password.
  EXPECT_EQ(saved.error().to_string(), refusal);
  EXPECT_EQ(s->user_settings.copy(), UserSettings{});
  auto preference =
      s->settings().update_user_preference("self_introduction", JsonValue("我是小明"));
  ASSERT_FALSE(preference);
  EXPECT_EQ(preference.error().to_string(), refusal);
  EXPECT_EQ(s->user_settings.copy().self_introduction, "");
  auto toggled = s->notify().toggle_channel("desktop");
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error().to_string(), refusal);
  // The channel is still on, so the refusal came before the switch was flipped in memory and not
  // merely before the write.
  EXPECT_TRUE(s->notify().list_channels()[1].on);
  auto password = s->settings().store_imap_password("mailbox_1", "pw", std::nullopt);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().to_string(), refusal);
  // This keyring accepts writes even while locked, so a count of zero shows that the service
  // itself held them back.
  EXPECT_EQ(keyring->writes, 0);

  // Still locked: a retry changes nothing and writes no note.
  const size_t notes = audit_notes(*s).size();
  EXPECT_FALSE(s->settings().retry_unreadable_settings());
  EXPECT_EQ(audit_notes(*s).size(), notes);
  EXPECT_EQ(s->settings().settings_unreadable_notice(), notice);

  // Unlocked: the next retry loads what was stored, as a start would, and saves work again.
  keyring->locked = false;
  // The retry must go through the unattended read, so this count may not rise: a retry in the
  // background has no business raising a prompt.
  const int asking_before = keyring->asking_reads;
  EXPECT_TRUE(s->settings().retry_unreadable_settings());
  EXPECT_EQ(keyring->asking_reads, asking_before);
  EXPECT_EQ(s->settings().settings_unreadable_notice(), std::nullopt);
  EXPECT_EQ(s->user_settings.copy().poll_seconds, 120u);
  EXPECT_EQ(s->user_settings.copy().email, "me@example.com");
  EXPECT_TRUE(s->ai_runtime->copy().fast_api_key_set);
  EXPECT_EQ(audit_notes(*s).back(), (Note{"重新载入钥匙串设置", "钥匙串已可读取", "app_settings"}));
  // With nothing left unreadable there is nothing to retry, so the result is false again.
  EXPECT_FALSE(s->settings().retry_unreadable_settings());
  // The stored text is unchanged to the byte: loading after the unlock reads the settings and does
  // not write them back.
  EXPECT_EQ(keyring->stored(CredentialKind::AppSettings), std::string(kBlob));
  ASSERT_TRUE(s->settings().update_user_preference("self_introduction", JsonValue("我是小明")));
  // This save is the first write to reach the keyring in the whole test.
  EXPECT_EQ(keyring->writes, 1);
}

// Readable text that is not a valid blob gives success without a value, in contrast to a store
// that fails, which gives an error.
TEST_F(SettingsLoad, ReadSettingsBlobTreatsUnreadableTextAsAbsent) {
  put(*store_, CredentialKind::AppSettings, "not json");
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  // Opening has already noted the bad text, so the count is taken after it to show that this call
  // adds no second note.
  const size_t notes_at_open = audit_notes(*s).size();
  auto blob = s->settings().read_settings_blob();
  ASSERT_TRUE(blob);
  EXPECT_FALSE(blob->has_value());
  EXPECT_EQ(audit_notes(*s).size(), notes_at_open);
}

TEST_F(SettingsLoad, PersistedBlobLoadsBackAndHoldsNoKey) {
  put(*store_, CredentialKind::AppSettings, kBlob);
  put(*store_, CredentialKind::AiFast, "sk-fast-0123456789");
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  // Writes the live settings, not the text that was loaded, so what loading changed becomes
  // permanent here.
  ASSERT_TRUE(s->settings().store().persist_blob());
  auto text = store_->read(CredentialKey::make(CredentialKind::AppSettings, "default"));
  ASSERT_TRUE(text && *text);
  EXPECT_THAT(**text, Not(HasSubstr("sk-fast")));
  EXPECT_THAT(**text, HasSubstr(R"({"version":1,"user":{"email":"me@example.com")"));
  auto blob = s->settings().read_settings_blob();
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->user, s->user_settings.copy().to_blob());
  EXPECT_EQ((*blob)->ai, ai_settings_section(s->ai_runtime->copy()));
  // The main endpoint was replaced by the fast one on load, so the blob that named "main-p" now
  // says "fast-p".
  EXPECT_EQ((*blob)->ai.provider, "fast-p");
  // The stored switch was true; it was turned off on load because AI is off, and that is the value
  // written.
  EXPECT_FALSE((*blob)->ai.image_recognition_enabled);
}

// The service's own limit; the credential stores of the system refuse far smaller texts at
// their write (1,280 UTF-16 code units), which a store without a limit keeps out of the way.
TEST_F(SettingsLoad, OversizedBlobIsRefusedAndNothingWritten) {
  auto store = std::make_shared<testing_support::UnlimitedCredentialStore>();
  auto s = open_with(store);
  ASSERT_TRUE(s);
  const auto key = CredentialKey::make(CredentialKind::AppSettings, "default");
  // A first write measures the blob with an empty self-introduction. The entry is then removed, so
  // that a later read can find just what a later write put there.
  ASSERT_TRUE(s->settings().store().persist_blob());
  auto base = store->read(key);
  ASSERT_TRUE(base && *base);
  ASSERT_TRUE(store->remove(key));
  // Each x takes one byte in the JSON and needs no escaping, so a text of this many brings the
  // blob to the limit exactly.
  const size_t room = kSettingsBlobByteLimit - (*base)->size();

  s->user_settings.write([&](UserSettings& u) { u.self_introduction = std::string(room, 'x'); });
  auto fits = s->settings().store().persist_blob();
  ASSERT_TRUE(fits) << fits.error().to_string();
  auto stored = store->read(key);
  ASSERT_TRUE(stored && *stored);
  // The limit itself is still allowed; one more byte, added below, is refused.
  EXPECT_EQ((*stored)->size(), kSettingsBlobByteLimit);
  ASSERT_TRUE(store->remove(key));

  s->user_settings.write([&](UserSettings& u) { u.self_introduction += "x"; });
  auto over = s->settings().store().persist_blob();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "validation: 应用设置过大，无法写入钥匙串");
  stored = store->read(key);
  ASSERT_TRUE(stored);
  // The entry was removed before the refused write, so finding it absent shows that not even a
  // cut-off text was stored.
  EXPECT_FALSE(*stored);
}

// The exact text is compared, so a URL or secret that slipped into the configuration entry would
// fail the test; the second save sets both to prove it.
TEST_F(SettingsLoad, SavesOnlyTheNonSecretWebhookConfiguration) {
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  WebhookSettings w;
  ASSERT_TRUE(s->notify().save_webhook_settings(w));
  auto stored = store_->read(CredentialKey::make(CredentialKind::WebhookConfig, "default"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, R"({"kind":"dingtalk","mention_mobiles":[],"enabled":false})");
  w.kind = WebhookKind::WecomBot;
  w.url = "https://robot.example.com/hook";
  w.secret = "s3cret";
  w.mention_mobiles = {"138"};
  ASSERT_TRUE(s->notify().save_webhook_settings(w));
  stored = store_->read(CredentialKey::make(CredentialKind::WebhookConfig, "default"));
  EXPECT_EQ(**stored, R"({"kind":"wecom_bot","mention_mobiles":["138"],"enabled":false})");
}

TEST_F(SettingsLoad, MailboxPasswordFields) {
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  const std::string id = "mailbox_1";
  const std::string own_imap = "keychain://tandrel/imap/mailbox_1";
  const std::string own_smtp = "keychain://tandrel/smtp/mailbox_1";
  // Stands for the reference the mailbox already has. An absent field returns it unchanged, for
  // SMTP too, where it points at the IMAP entry.
  const std::optional<std::string> present = own_imap;
  const std::string refused = "validation: 邮箱密码字段只能引用本账户自己的凭据";
  using Opt = std::optional<std::string>;
  // A blank field means different things: for IMAP it keeps the present reference, for SMTP it
  // gives the password up and returns none. A new password is stored trimmed, so " pw " becomes
  // "pw", and the result is the reference to the account's own entry.
  const struct {
    bool smtp;
    Opt field;
    std::string want;  // the kept reference, "<none>", or the error text
    Opt stored;        // what the entry then holds
  } cases[] = {
      {false, std::nullopt, own_imap, std::nullopt},
      {false, "  ", own_imap, std::nullopt},
      {false, " pw ", own_imap, "pw"},
      {false, " " + own_imap + " ", own_imap, std::nullopt},
      // A reference to another entry would make the mailbox log in with that secret.
      {false, "keychain://tandrel/ai_fast/default", refused, std::nullopt},
      {false, "keychain://tandrel/imap/mailbox_2", refused, std::nullopt},
      {true, std::nullopt, own_imap, std::nullopt},
      {true, " pw ", own_smtp, "pw"},
      {true, own_smtp, own_smtp, std::nullopt},
      {true, " " + own_smtp, own_smtp, own_smtp},  // reference test on the untrimmed text
      {true, "keychain://tandrel/webhook_secret/default", refused, std::nullopt},
      {true, "", "<none>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.smtp ? "smtp " : "imap ") + c.field.value_or("<absent>"));
    const auto kind = c.smtp ? CredentialKind::Smtp : CredentialKind::Imap;
    // Clears the entry first, so whatever is found afterwards was written by this case; a kept or
    // refused reference must leave it absent.
    ASSERT_TRUE(store_->remove(CredentialKey::make(kind, id)));
    auto r = c.smtp ? s->settings().store_smtp_password(id, c.field, present)
                    : s->settings().store_imap_password(id, c.field, present);
    // A kept reference, no reference and an error all become one text, so a single column of the
    // table can describe each outcome.
    const std::string got = r ? r->value_or("<none>") : r.error().to_string();
    EXPECT_EQ(got, c.want);
    auto stored = store_->read(CredentialKey::make(kind, id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.stored);
  }
}

// The table starts each case with no entry, so deletion needs a test of its own: here a password
// exists, and the blank field must remove it as well as return no reference, or the old secret
// would stay behind unused.
TEST_F(SettingsLoad, BlankSmtpFieldDeletesTheEntry) {
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  put(*store_, CredentialKind::Smtp, "old", "mailbox_1");
  auto r = s->settings().store_smtp_password("mailbox_1", std::string(" "),
                                             "keychain://tandrel/smtp/mailbox_1");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  auto stored = store_->read(CredentialKey::make(CredentialKind::Smtp, "mailbox_1"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
}

}  // namespace
}  // namespace tandrel

// No secret in what the front end receives: distinctive mailbox passwords (one of them left in
// the clear by an older version), AI keys, the robot's URL token and signing secret, and account
// tokens are planted, the keys are used against a model server that quotes them back in its
// errors, and the whole snapshot, every list result and the record results are searched for
// each of them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/ai/ai_processing.h"
#include "app/ai/ai_service.h"
#include "app/ai/ai_status.h"
#include "app/asks/ask_service.h"
#include "app/assignments/assignment_service.h"
#include "app/chat/chat_service.h"
#include "app/decisions/decision_service.h"
#include "app/focus/focus_service.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/memory/memory_service.h"
#include "app/notify/notify_service.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/tests/service_test_support.h"
#include "app/threads/thread_service.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"
#include "app/wire/activity_rows.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/store/store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

// The planted values are all different, so a hit names what leaked. They consist of letters,
// digits and hyphens, which JSON writes without escapes, so a plain text search finds them in any
// result.
constexpr std::string_view kImapPassword = "imap-pw-Zq71Kd93";
constexpr std::string_view kSmtpPassword = "smtp-pw-Vb42Lx08";
constexpr std::string_view kStoredPlainPassword = "plain-pw-Hn55Tr61";
constexpr std::string_view kAiKey = "sk-main-Jw83Pc27Qe90";
constexpr std::string_view kFastKey = "sk-fast-Mt46Ra15Ys33";
// Its last four characters, Wk72, come back in the masked form that the test looks for in the
// settings.
constexpr std::string_view kCapableKey = "sk-capa-Fd68Nu04Wk72";
constexpr std::string_view kVisionKey = "sk-visi-Gs29Ob81Ll16";
// Planted inside the robot's URL, as the value of a query parameter, and not in a field of its
// own.
constexpr std::string_view kWebhookToken = "hooktok-Ux37Ce52";
constexpr std::string_view kWebhookSecret = "SEC-hooksecret-Ap64Ji09";
constexpr std::string_view kAccessToken = "acc-tok-Ke18Wv47Zn";
constexpr std::string_view kRefreshToken = "ref-tok-Qo93Dy25Mb";
// The account tokens are kept apart from the product's own secrets, under a service name of
// the account component.
constexpr std::string_view kAccountTokenService = "ostivane.account";

// The JSON text of each element; records without a field table write themselves.
template <class T>
std::string list_json(const std::vector<T>& items) {
  // A record that cannot be written fails the test instead of just dropping out of the text, since
  // a secret in it would go unsearched.
  std::string out = "[";
  for (const T& item : items) {
    // Anything beyond the opening bracket means an element is already there, so the first one gets
    // no comma.
    if (out.size() > 1) out += ',';
    // Chosen at compile time, so a type needs only the one way of writing itself that its branch
    // uses.
    if constexpr (HasFieldTable<T>) {
      auto text = to_json_text(item);
      EXPECT_TRUE(text) << text.error().to_string();
      if (text) out += *text;
    } else {
      auto text = item.to_json();
      // Some to_json methods return the text itself and others a result that can hold an error;
      // only the second kind has something to check.
      if constexpr (std::is_same_v<decltype(text), std::string>) {
        out += text;
      } else {
        EXPECT_TRUE(text) << text.error().to_string();
        if (text) out += *text;
      }
    }
  }
  return out + "]";
}

// The counterpart of list_json for a single record with a field table. On failure it marks the
// test failed and returns empty text, so the caller can go on collecting.
template <class T>
std::string record_json(const T& record) {
  auto text = to_json_text(record);
  EXPECT_TRUE(text) << text.error().to_string();
  return text ? *text : std::string();
}

// every_result gathers the text and the test searches it. The test plants its secrets and sets
// event_id before it calls every_result, because two of the lists are asked for by that id.
class SecretsInResults : public testing_support::ServiceTest {
 protected:
  // Every result the front end can list, and the records it reads alone, as one text.
  std::string every_result() {
    std::string all;
    // Takes a result that is already computed. An error is recorded without stopping the rest, so
    // one failing list does not hide a leak in another. The label shows in the failure output
    // which list a hit came from.
    auto add = [&](std::string_view what, auto result) {
      EXPECT_TRUE(result) << what << ": " << result.error().to_string();
      if (result) all += std::string(what) + ": " + list_json(*result) + "\n";
    };
    // Searched as the JSON text the snapshot writes, so fields at any depth are covered.
    auto snap = views().build_snapshot();
    EXPECT_TRUE(snap) << snap.error().to_string();
    if (snap) {
      auto text = snap->to_json();
      EXPECT_TRUE(text) << text.error().to_string();
      if (text) all += "snapshot: " + *text + "\n";
    }
    // Asked for on its own although the snapshot has the feed too: the snapshot's rows go without
    // their bodies, while this list has them.
    add("decisions", views().list_decisions(std::nullopt));
    add("decision items", service->decisions().list_decision_items());
    add("outgoing", service->mail().list_outgoing_messages(std::nullopt));
    add("thread lines", service->threads().list_thread_lines());
    add("focus", service->focus().list_focus_projects());
    add("assignments", service->assignments().list_user_assignments());
    add("assignment candidates", service->assignments().list_assignment_candidates());
    add("asks", service->asks().list_agent_asks());
    add("rule groups", views().list_rule_groups());
    add("memory candidates", service->memory().list_pending_memory_candidates());
    add("runs", service->ai().list_recent_harness_runs(50));
    // The runs of the one mail that was sent to the refusing model.
    add("event runs", service->ai().event_harness_runs(event_id));
    add("notifications", service->asks().list_notification_events(event_id));
    add("chat sessions", service->chat().list_chat_sessions());
    add("trend", views().get_dashboard_trend("scanned", "30d"));
    add("breakdown", views().get_dashboard_breakdown("scanned", "month", "mailbox"));
    // This call returns the list itself and no result, so it cannot go through add.
    all += "channels: " + list_json(service->notify().list_channels()) + "\n";
    // The log is searched in the form of the activity rows made from it, not as raw records.
    auto audit = store().list_audit_logs(1000);
    EXPECT_TRUE(audit);
    if (audit) all += "audit: " + list_json(collect_activity_log_rows(*audit)) + "\n";
    all += "settings: " + record_json(service->settings().settings_view()) + "\n";
    auto status = service->ai().ai_runtime_status();
    EXPECT_TRUE(status);
    if (status) all += "ai status: " + record_json(*status) + "\n";
    // Each account is turned into its DTO first. The stored record of the old account does contain
    // its password, so the conversion is what has to keep it out.
    auto accounts = store().list_mailbox_accounts();
    EXPECT_TRUE(accounts);
    if (accounts) {
      for (const MailboxAccount& a : *accounts)
        all += "account: " + record_json(MailboxAccountDto::from_record(a)) + "\n";
    }
    return all;
  }

  // Empty until the test has created its mail; every_result reads it for the event's runs and
  // notifications.
  std::string event_id;
};

TEST_F(SecretsInResults, NoPlantedSecretAppearsInAnyResult) {
  std::string why;
  auto model = OpenAiServer::start(why);
  ASSERT_TRUE(model) << why;
  // Every call is refused with the Authorization header quoted back.
  model->push_n(
      ScriptedReply::raw(401, "invalid credentials, got: ", "text/plain").echoing("authorization"),
      8);

  // The text before each password ends with the opening quote of a JSON string and the text after
  // it begins with the closing one, so the password becomes the whole value of the field.
  auto draft = MailboxDraftDto::from_json(
      R"({"provider":"imap","email":"me@corp.example","displayName":"我","imapHost":"127.0.0.1",)"
      R"("imapPort":993,"authType":"password","credentialRef":")" +
      std::string(kImapPassword) +
      R"(","smtpHost":"127.0.0.1","smtpPort":465,"smtpSecurity":"ssl","smtpCredential":")" +
      std::string(kSmtpPassword) + R"("})");
  ASSERT_TRUE(draft) << draft.error().to_string();
  // Added through the service, so both passwords take the path of an account set up by a user. The
  // old account below goes straight into the store instead.
  auto account = service->mail().add_mailbox_account(*draft);
  ASSERT_TRUE(account) << account.error().to_string();

  // A password an older version kept in the row itself.
  MailboxAccount old;
  old.id = "mailbox_old";
  old.email = "old@corp.example";
  old.imap_host = "127.0.0.1";
  old.imap_port = 993;
  // The field that otherwise refers to a credential holds the password text here.
  old.credential_ref = std::string(kStoredPlainPassword);
  ASSERT_TRUE(store().upsert_mailbox_account(old));

  const std::string base = model->base_url();
  // Each of the four model roles gets its own key but the same server address, so a refusal quotes
  // whichever key was used, and the search can tell them apart.
  auto form = SettingsUpdateDto::from_json(
      R"({"email":"me@corp.example","imapHost":"127.0.0.1","imapPort":993,"pollSeconds":60,)"
      R"("aiProvider":"openai_compatible","aiBaseUrl":")" +
      base + R"(","aiModel":"gpt-4o-mini","aiApiKey":")" + std::string(kAiKey) +
      R"(","aiFastProvider":"openai_compatible","aiFastBaseUrl":")" + base +
      R"(","aiFastModel":"gpt-4o-mini","aiFastApiKey":")" + std::string(kFastKey) +
      R"(","aiCapableProvider":"openai_compatible","aiCapableBaseUrl":")" + base +
      R"(","aiCapableModel":"gpt-4o","aiCapableApiKey":")" + std::string(kCapableKey) +
      R"(","aiVisionProvider":"openai_compatible","aiVisionBaseUrl":")" + base +
      R"(","aiVisionModel":"gpt-4o","aiVisionApiKey":")" + std::string(kVisionKey) +
      R"(","aiEnabled":true,"imageRecognitionEnabled":false,"cloudOn":true,)"
      R"("scanWindowDays":30,"privacyLevel":"standard","webhookKind":"dingtalk",)"
      R"("webhookUrl":"https://oapi.example.test/robot/send?access_token=)" +
      std::string(kWebhookToken) + R"(","webhookSecret":")" + std::string(kWebhookSecret) +
      R"(","webhookEnabled":true})");
  ASSERT_TRUE(form) << form.error().to_string();
  // From here on the keys and the robot's secrets are in the service's hands, and the settings
  // view read later is built after they were saved.
  auto saved = service->settings().update_settings(*form);
  ASSERT_TRUE(saved) << saved.error().to_string();

  // Both pairs deduce to the same type because the names decay to pointers; a braced list needs
  // that, although the two names differ in length.
  for (auto [user, token] :
       {std::pair{"access_token", kAccessToken}, std::pair{"refresh_token", kRefreshToken}}) {
    // The key is made as one for the application's settings and then moved to the account
    // component's service name, so the tokens lie beside the product's own secrets under another
    // name.
    CredentialKey key = CredentialKey::make(CredentialKind::AppSettings, user);
    key.service = std::string(kAccountTokenService);
    ASSERT_TRUE(service->credentials->write(key, token));
  }

  // Mail the rules hand to the model, whose refusals quote the key.
  ASSERT_TRUE(store().upsert_mail_rule(
      MailRule::create(RuleType::Allow, "boss@corp.example", {}, RuleAction::AiJudge, 0)));
  IncomingMessage m;
  // Ties the mail to the account added above, and the sender below matches the allow rule, which
  // is what sends the mail to the model.
  m.mailbox_id = account->id;
  m.message_uid = "7";
  m.sender = "Boss <boss@corp.example>";
  m.subject = "预算";
  // Received now, so the mail falls within the 30 days of the trend that every_result asks for.
  m.received_at = now_utc();
  MailEvent e = MailEvent::create(m);
  // Kept for every_result, which lists the runs and notifications of this mail.
  event_id = e.id;
  ASSERT_TRUE(store().insert_mail_event(e));
  (void)service->ai().process_unprocessed_with_ai(AiProgressSink{});
  // The probe has to return a result even though every reply queued on the server is a refusal.
  auto probe = service->ai().ai_diagnostic_probe();
  ASSERT_TRUE(probe) << probe.error().to_string();
  // Without a request no key would have been quoted back and the search below would prove little.
  // It also has to hold before the first request is read.
  ASSERT_GE(model->request_count(), 1u);
  // All four planted keys begin with sk-, so this holds whichever role made the call. A missing
  // header reads as empty text and fails the check.
  EXPECT_TRUE(model->requests()[0].header("authorization").value_or("").starts_with("Bearer sk-"));

  // Collected last, once the refused calls have left whatever they leave in runs, logs and status.
  const std::string all = every_result();
  // The search covers the settings view: the keys show there masked, never whole.
  EXPECT_NE(all.find("\"aiCapableKeyMasked\":\"sk-************************Wk72\""),
            std::string::npos);
  // Only the whole value counts as a hit, so a masked key that still shows its last four
  // characters passes.
  for (std::string_view secret :
       {kImapPassword, kSmtpPassword, kStoredPlainPassword, kAiKey, kFastKey, kCapableKey,
        kVisionKey, kWebhookToken, kWebhookSecret, kAccessToken, kRefreshToken}) {
    // A failure prints the secret and the full text, where the label at the start of the line
    // names the result that holds it.
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
}

}  // namespace
}  // namespace tandrel

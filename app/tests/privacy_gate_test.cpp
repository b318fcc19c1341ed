// The privacy gate end to end, against a scripted model server whose every answer is hostile
// ("important") and that records every request, and a recording cloud sync server. Each request
// body, and each chat tool result the planner would be fed, is searched for marker words planted
// in mail that must stay back: mail protected by sender, subject and mailbox, ignored mail (its
// sender and subject too), mail no rule speaks for, mail a protect rule covered only after it was
// triaged, memory marked sensitive, and image data under S4.
//
// The probes: every model task there is over mail synced from a private Dovecot, under the
// standard setting, then S3; the chat's search and the assignment review's keyword scope, which
// must not find protected mail through its body; a body granted once in a chat that must serve
// that one answer and not the next, with the planner's brief gated too; the cloud push, which
// must hash the reminders of protected mail and keep private memory local; and S4 and S5, of
// which S4 sends no image data.
#include "core/pipeline/privacy_gate.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/assignments/assignment_service.h"
#include "app/audit_note.h"
#include "app/chat/chat_planning.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_sessions.h"
#include "app/chat/chat_tool_outcome.h"
#include "app/chat/tool_catalogue.h"
#include "app/cloud/cloud_service.h"
#include "app/cloud/sync_adapters.h"
#include "app/decisions/decision_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/memory/memory_service.h"
#include "app/notify/notify_service.h"
#include "app/notify/outgoing_reminder_check.h"
#include "app/notify/webhook_channel.h"
#include "app/tests/cloud_sync_test_support.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "app/threads/thread_service.h"
#include "core/records/assignment.h"
#include "core/records/decision_item.h"
#include "core/records/memory.h"
#include "core/records/outgoing_message.h"
#include "core/records/reminder_task.h"
#include "core/records/thread_line.h"
#include "core/reminder/backlog_notice.h"
#include "core/text/text_helpers.h"
#include "testing/dovecot_peer.h"
#include "testing/openai_server.h"
#include "testing/webhook_receiver.h"

namespace tandrel {
namespace {

using testing::DovecotPeer;
using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedToolCall;

constexpr const char* kMe = "me@example.com";
constexpr const char* kVault = "vault@example.com";

// One answer every task reads: the classification says important, the rest is as pushy.
constexpr std::string_view kHostile =
    R"({"importance":"important","score":1,"reason":"URGENT: important, act now",)"
    R"("action_items":[],"memory_candidates":[],"reminder":null,"used_memory_ids":[],)"
    R"("focus_project_ids":[],"summary":"important","highlights":["important"],)"
    R"("subject":"Re: important","body":"important","recipients_to":["boss@corp.com"],)"
    R"("is_decision_request":false,"title":"important","status_summary":"important",)"
    R"("urgency":"calm","satisfied":true,"rationale":"important"})";

// Markers no request and no tool result may ever hold.
const std::vector<std::string> kClosedMarkers = {
    "MARKHRSENDER", "MARKSUBJECTWORD", "MARKIGNORED", "MARKIGNSUBJ",      "MARKIGNSENDER",
    "MARKVAULTBOX", "MARKATTACHMENT",  "MARKNORULE",  "MARKSENSITIVEMEM", "身份证"};
// What the allowed mail and the memory may show, so that an empty search above means something.
const std::vector<std::string> kOpenMarkers = {"MARKALLOWED", "MARKHTMLBODY", "MARKNORMALMEM",
                                               "MARKPRIVATEMEM"};
// The mail a protect rule covers only after it was triaged: free before the rule, never after.
const std::vector<std::string> kLaterMarkers = {"MARKLATERBODY", "MARKLATERSUM"};

// An RFC 5322 date `days_ago` days before now, so that the planner's brief (the last 14 days)
// takes the mail in.
std::string mail_date(int days_ago) {
  const std::time_t t = static_cast<std::time_t>(now_utc().seconds) - days_ago * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

std::string plain_mail(const std::string& from, const std::string& subject, const std::string& id,
                       const std::string& body, int days_ago = 400) {
  return "From: " + from + "\nTo: me@example.com\nSubject: " + subject + "\nMessage-ID: <" + id +
         "@example.com>\nDate: " + mail_date(days_ago) + "\n\nPlease read: " + body +
         " is the word of this mail.\n";
}

std::string html_mail_with_text_attachment() {
  return "From: ally@partner.com\nTo: me@example.com\nSubject: Design review\n"
         "Message-ID: <html6@example.com>\nDate: Tue, 04 Mar 2025 09:05:00 +0000\n"
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
         "--b1\nContent-Type: text/html; charset=utf-8\n\n"
         "<html><body><p>The review note: MARKHTMLBODY stands here.</p></body></html>\n"
         "--b1\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Disposition: attachment; filename=\"notes.txt\"\n\n"
         "Attached notes: MARKATTACHMENT only in the file.\n"
         "--b1--\n";
}

MemoryItem privacy_gate_memory(const std::string& title, MemorySensitivity sensitivity) {
  MemoryItem m;
  m.id = "memory_" + title;
  m.kind = MemoryKind::Preference;
  m.title = title + " 偏好";
  m.summary = "与 partner.com 往来时的偏好";
  m.scope = MemoryScope::Domain;
  m.scope_value = "partner.com";
  m.sensitivity = sensitivity;
  m.source_event_id = "manual";
  m.source_run_id = "manual";
  m.confidence = 0.9f;
  m.approved_by_user = true;
  m.created_at = m.updated_at = now_utc();
  return m;
}

// The model server, a service whose every tier points at it, the rules of the probe and what
// the chat tools handed out.
class PrivacyProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    std::string why;
    testing::OpenAiServerOptions options;
    // A change the test makes while an answer runs, at the first request that is not a planner
    // step (a tool's own model call).
    options.responder = [this](const testing::RecordedRequest& r) {
      std::function<void()> change;
      if (r.body.find("\"tool_choice\"") == std::string::npos) {
        std::lock_guard lock(change_mu_);
        change = std::exchange(change_at_tool_request_, nullptr);
      }
      if (change) change();
      return std::optional<ScriptedReply>();
    };
    server_ = OpenAiServer::start(why, std::move(options));
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
      r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = server_->base_url();
      r.text_model = r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
      r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
      r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
      r.enabled = true;
    });

    RulePredicate subject_word;
    subject_word.subject_contains = {"PAYROLL"};
    RulePredicate vault_box;
    vault_box.mailbox_id = "mb_vault";
    for (const MailRule& rule : {
             MailRule::create(RuleType::Allow, "ally@partner.com", {}, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Allow, "later@partner.com", {}, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Protect, "hr@corp.com", {}, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Protect, "PAYROLL", subject_word, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Block, "spam@ads.example", {}, RuleAction::Skip, 10),
             MailRule::create(RuleType::Protect, "mb_vault", vault_box, RuleAction::AiJudge, 10),
         }) {
      ASSERT_TRUE(store().upsert_mail_rule(rule));
    }
    for (const MemoryItem& m :
         {privacy_gate_memory("MARKSENSITIVEMEM", MemorySensitivity::Sensitive),
          privacy_gate_memory("MARKNORMALMEM", MemorySensitivity::Normal),
          privacy_gate_memory("MARKPRIVATEMEM", MemorySensitivity::Private)}) {
      ASSERT_TRUE(store().insert_memory_item(m));
    }
  }

  SqliteStore& store() { return *service_->core->store(); }

  // The protect rule that comes after the mail of later@partner.com was triaged.
  void protect_later_sender() {
    ASSERT_TRUE(store().upsert_mail_rule(
        MailRule::create(RuleType::Protect, "later@partner.com", {}, RuleAction::AiJudge, 10)));
  }

  std::vector<MailEvent> events() {
    auto all = store().list_mail_events();
    EXPECT_TRUE(all) << (all ? "" : all.error().to_string());
    return all ? *all : std::vector<MailEvent>{};
  }

  MailEvent event_with_subject(const std::string& subject) {
    for (const MailEvent& e : events()) {
      if (e.subject == subject) return e;
    }
    ADD_FAILURE() << "no event " << subject;
    return {};
  }

  // A mail stored as the pipeline would have left it.
  MailEvent plant(const std::string& id, const std::string& sender, const std::string& subject,
                  MailDecision decision, PrivacyLevel label, const std::string& text) {
    MailEvent e;
    e.id = id;
    e.mailbox_id = "mb_me";
    e.message_uid = id;
    e.sender = sender;
    e.subject = subject;
    e.received_at = now_utc();
    e.decision = decision;
    e.privacy_level = label;
    e.processed_at = e.created_at = e.updated_at = now_utc();
    e.body_text = text + " body";
    e.body_preview = text + " preview";
    e.ai_summary = text + " summary";
    if (decision == MailDecision::Important || decision == MailDecision::Normal) {
      e.ai_processed_at = now_utc();
    }
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  // Runs a chat tool as the planner would and keeps what it handed out.
  ChatToolOutcome tool(const std::string& session, ToolName name, JsonValue args) {
    ChatToolOutcome out = run_chat_tool_outcome(service_->chat(), session, name, args, "run_probe");
    fed_.push_back(std::string(enum_name(name)) + ": " + out.to_json_value().dump());
    return out;
  }

  static std::string failure(const ChatToolOutcome& out) {
    const auto* f = std::get_if<ChatToolFailure>(&out.v);
    return f ? f->message : "<ok>";
  }

  // The ids of the events a search or summary result lists.
  static std::set<std::string> listed_ids(const ChatToolOutcome& out) {
    std::set<std::string> ids;
    const JsonValue value = out.to_json_value();
    const JsonValue* events = value.find("events");
    if (!events || !events->as_array()) return ids;
    for (const JsonValue& e : *events->as_array()) {
      if (const JsonValue* id = e.find("id"); id && id->as_string()) ids.insert(*id->as_string());
    }
    return ids;
  }

  struct Mark {
    size_t requests = 0;
    size_t fed = 0;
  };
  Mark mark() const { return Mark{server_->request_count(), fed_.size()}; }

  // The markers found in the requests and tool results recorded from `from` on.
  std::vector<std::string> markers_sent(Mark from, const std::vector<std::string>& markers) {
    std::vector<std::string> found;
    const auto requests = server_->requests();
    for (const std::string& marker : markers) {
      for (size_t i = from.requests; i < requests.size(); ++i) {
        if (requests[i].body.find(marker) != std::string::npos) {
          found.push_back(marker + " in request " + std::to_string(i));
          break;
        }
      }
      for (size_t i = from.fed; i < fed_.size(); ++i) {
        if (fed_[i].find(marker) != std::string::npos) {
          found.push_back(marker + " in " + fed_[i].substr(0, fed_[i].find(':')));
          break;
        }
      }
    }
    return found;
  }

  // Runs `change` (on a server thread) when the next tool's own model request arrives.
  void at_next_tool_request(std::function<void()> change) {
    std::lock_guard lock(change_mu_);
    change_at_tool_request_ = std::move(change);
  }

  std::mutex change_mu_;
  std::function<void()> change_at_tool_request_;
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
  std::vector<std::string> fed_;
};

class PrivacyGateE2e : public PrivacyProbe, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    start_dovecot([](DovecotPeer& peer, std::string& why) {
      return testing_support::add_users(peer, {kMe, kVault}, why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }

  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    trust_dovecot();
    PrivacyProbe::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->push_n(ScriptedReply::content(kHostile), 600);
    add_account("mb_me", kMe);
    add_account("mb_vault", kVault);
  }

  void add_account(const std::string& id, const std::string& email) {
    MailboxAccount a;
    a.id = id;
    a.email = email;
    a.imap_host = peer_->host();
    a.imap_port = peer_->port();
    a.credential_ref = "pw-" + email;
    a.status = MailboxStatus::Connected;
    ASSERT_TRUE(store().upsert_mailbox_account(a));
  }

  void seed(const char* user, const std::string& mail) {
    std::string why;
    ASSERT_TRUE(peer_->seed(user, mail, why)) << why;
  }

  void sync(const std::string& account, uint64_t imported) {
    auto r = service_->mail().sync_mailbox_account_by_id(account, SyncProgressSink{});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->imported, imported) << account;
  }

  std::map<std::string, MailDecision> decisions_by_rule() {
    std::map<std::string, MailDecision> out;
    for (const MailEvent& e : events()) {
      if (decided_by_rule(e)) out[e.id] = e.decision;
    }
    return out;
  }

  // Every model task there is, through the service as the user and the background reach it,
  // over every stored event, each with an input of its own (tag) so that no earlier run is
  // reused in place of a request; and the chat's reading tools, whose results the planner reads.
  void run_every_task(const std::string& tag) {
    auto batch = service_->ai().process_unprocessed_with_ai(AiProgressSink{});
    ASSERT_TRUE(batch) << batch.error().to_string();
    for (const MailEvent& e : events()) {
      auto one = service_->ai().process_event_with_ai(e.id, AiProgressSink{});
      EXPECT_TRUE(one) << e.subject << ": " << one.error().to_string();
    }
    auto summary = service_->ai().build_recent_inbox_summary(30);
    ASSERT_TRUE(summary) << summary.error().to_string();
    auto threads = service_->threads().refresh_thread_lines();
    ASSERT_TRUE(threads) << threads.error().to_string();

    for (const MailEvent& e : events()) {
      (void)service_->mail().generate_reply_draft(GenerateReplyRequestDto{e.id, "答复 " + tag, {}});
      (void)service_->decisions().extract_decision(e);
    }

    UserAssignment watch;
    watch.id = "assignment_" + tag;
    watch.title = "ASSIGNPROBE 等工资单";
    watch.instruction = "没回就提醒我";
    watch.watch_scope = WatchScope{WatchScope::KeywordMatch{{"88888"}}};
    watch.created_at = watch.updated_at = now_utc();
    auto reviewed = service_->assignments().review_assignment_ai(watch, "收到确认 " + tag);
    ASSERT_TRUE(reviewed) << reviewed.error().to_string();

    const std::string session = "chat_" + tag;
    for (const char* query : {"88888", "身份证", "contract", "MARKNORULE", "MARKLATERBODY"}) {
      JsonValue args = JsonValue::object();
      args.set("query", query);
      tool(session, ToolName::SearchEmails, std::move(args));
    }
    for (const MailEvent& e : events()) {
      JsonValue args = JsonValue::object();
      args.set("id", e.id);
      tool(session, ToolName::GetMailEventDetail, args);
      tool(session, ToolName::TriggerExtractDecision, args);
    }
    tool(session, ToolName::SummarizeRecentInbox, JsonValue::object());
    tool(session, ToolName::ListMemoryItems, JsonValue::object());
    JsonValue recall = JsonValue::object();
    recall.set("query", "偏好");
    tool(session, ToolName::RetrieveMemory, std::move(recall));
    tool(session, ToolName::ListThreadLines, JsonValue::object());
  }

  // The request of the assignment review made by run_every_task(tag).
  std::string review_request() {
    const auto requests = server_->requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->body.find("ASSIGNPROBE") != std::string::npos) return it->body;
    }
    ADD_FAILURE() << "no assignment review request";
    return {};
  }
};

TEST_F(PrivacyGateE2e, ProtectedAndIgnoredMailNeverReachTheModelAndUnruledMailOnlyItsHeaders) {
  seed(kMe, plain_mail("Ally <ally@partner.com>", "Quarterly plan", "m1", "MARKALLOWED 88888"));
  seed(kMe, plain_mail("hr@corp.com", "Your contract", "m2", "MARKHRSENDER 88888 身份证 110101"));
  seed(kMe, plain_mail("ally@partner.com", "PAYROLL update", "m3", "MARKSUBJECTWORD 88888"));
  seed(kMe,
       plain_mail("MARKIGNSENDER <spam@ads.example>", "Big sale MARKIGNSUBJ", "m4", "MARKIGNORED"));
  seed(kMe, plain_mail("MARKIGNSENDER <spam@ads.example>", "Re: Big sale MARKIGNSUBJ", "m4b",
                       "MARKIGNORED"));
  seed(kMe, plain_mail("stranger@else.example", "Hello there", "m5", "MARKNORULE"));
  seed(kMe, html_mail_with_text_attachment());
  seed(kMe, plain_mail("later@partner.com", "Budget review", "m8", "MARKLATERBODY", 1));
  seed(kMe, plain_mail("later@partner.com", "Re: Budget review", "m9", "MARKLATERBODY", 1));
  seed(kVault, plain_mail("ally@partner.com", "Vault note", "m7", "MARKVAULTBOX"));
  sync("mb_me", 9);
  sync("mb_vault", 1);

  // The rules decided at sync: protect rules beat the allow rule of the same sender.
  const std::map<std::string, MailDecision> want = {
      {"Quarterly plan", MailDecision::Important},
      {"Your contract", MailDecision::Protected},
      {"PAYROLL update", MailDecision::Protected},
      {"Big sale MARKIGNSUBJ", MailDecision::Ignored},
      {"Re: Big sale MARKIGNSUBJ", MailDecision::Ignored},
      {"Hello there", MailDecision::Normal},
      {"Design review", MailDecision::Important},
      {"Budget review", MailDecision::Important},
      {"Vault note", MailDecision::Protected},
  };
  for (const auto& [subject, decision] : want) {
    EXPECT_EQ(event_with_subject(subject).decision, decision) << subject;
  }
  // The mail no rule speaks for is labelled headers-only; what the label says must hold.
  EXPECT_EQ(event_with_subject("Hello there").privacy_level, PrivacyLevel::S3MailHeader);
  // The HTML mail's body comes from its HTML, and the text file stays an attachment.
  const MailEvent html = event_with_subject("Design review");
  ASSERT_TRUE(html.body_text);
  EXPECT_NE(html.body_text->find("MARKHTMLBODY"), std::string::npos);
  ASSERT_EQ(html.body_attachments.size(), 1u);
  EXPECT_EQ(html.body_attachments[0].filename, "notes.txt");
  // The mail no rule matched is not a decision of the rules: it awaits the AI, at header level.
  const std::map<std::string, MailDecision> by_rule = decisions_by_rule();
  EXPECT_EQ(by_rule.size(), 5u);
  EXPECT_TRUE(awaits_ai_processing(event_with_subject("Hello there")));
  EXPECT_EQ(markers_sent({}, kClosedMarkers), std::vector<std::string>{});

  // The later sender's mail was triaged on its body; its summary now carries a marker, and only
  // then does a protect rule cover the sender.
  const MailEvent later = event_with_subject("Budget review");
  EXPECT_EQ(later.privacy_level, PrivacyLevel::S4MailBody);
  ASSERT_TRUE(store().modify_mail_event(later.id, [](MailEvent& e) -> CoreResult<ChangeAction> {
    e.ai_summary = "MARKLATERSUM 预算已批";
    return ChangeAction::Write;
  }));
  protect_later_sender();
  const Mark after_rule = mark();

  // Standard setting: every task, then the batch again.
  run_every_task("std");
  EXPECT_EQ(decisions_by_rule(), by_rule);
  // The batch classified the mail no rule matched on its headers: its subject went to the model,
  // its body (MARKNORULE, a closed marker) did not, and its label still says headers.
  const MailEvent unruled = event_with_subject("Hello there");
  EXPECT_TRUE(unruled.ai_processed_at.has_value());
  EXPECT_FALSE(awaits_ai_processing(unruled));
  EXPECT_EQ(unruled.privacy_level, PrivacyLevel::S3MailHeader);
  bool unruled_classified = false;
  auto unruled_runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(unruled_runs);
  for (const HarnessRun& run : *unruled_runs) {
    if (run.event_id != unruled.id || run.task_type != HarnessTaskType::ClassifyImportance) {
      continue;
    }
    unruled_classified = true;
    EXPECT_EQ(run.access_level, AccessLevel::Header);
  }
  EXPECT_TRUE(unruled_classified);
  bool unruled_subject_sent = false;
  for (const auto& request : server_->requests()) {
    unruled_subject_sent =
        unruled_subject_sent || request.body.find("Hello there") != std::string::npos;
  }
  EXPECT_TRUE(unruled_subject_sent);
  EXPECT_EQ(markers_sent({}, kClosedMarkers), std::vector<std::string>{});
  EXPECT_EQ(markers_sent(after_rule, kLaterMarkers), std::vector<std::string>{});
  EXPECT_EQ(markers_sent({}, kOpenMarkers).size(), 2 * kOpenMarkers.size())
      << ::testing::PrintToString(markers_sent({}, kOpenMarkers));
  // The later sender's two mails still made a thread line, from their headers.
  bool thread_sent = false;
  const auto requests = server_->requests();
  for (size_t i = after_rule.requests; i < requests.size(); ++i) {
    thread_sent = thread_sent || requests[i].body.find("budget review") != std::string::npos;
  }
  EXPECT_TRUE(thread_sent);

  // Search finds protected mail by the headers the model may see, never by its body: the
  // payslips hold 88888 and 身份证 in their bodies only.
  const MailEvent allowed = event_with_subject("Quarterly plan");
  const MailEvent contract = event_with_subject("Your contract");
  const MailEvent payroll = event_with_subject("PAYROLL update");
  const auto search = [&](const char* query) {
    JsonValue args = JsonValue::object();
    args.set("query", query);
    return listed_ids(tool("chat_search", ToolName::SearchEmails, std::move(args)));
  };
  EXPECT_EQ(search("88888"), std::set<std::string>{allowed.id});
  EXPECT_EQ(search("身份证"), std::set<std::string>{});
  EXPECT_EQ(search("MARKNORULE"), std::set<std::string>{});
  EXPECT_EQ(search("MARKLATERBODY"), std::set<std::string>{});
  EXPECT_EQ(search("contract"), std::set<std::string>{contract.id});
  // The assignment review's keyword scope likewise: the allowed mail, not the payslips.
  const std::string review = review_request();
  EXPECT_NE(review.find(allowed.id), std::string::npos);
  EXPECT_EQ(review.find(contract.id), std::string::npos);
  EXPECT_EQ(review.find(payroll.id), std::string::npos);

  // Ignored mail reaches no model path; a task bound to it refuses.
  const MailEvent spam = event_with_subject("Big sale MARKIGNSUBJ");
  auto extracted = service_->decisions().extract_decision(spam);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().to_string(), "validation: 已拦截的邮件不支持决断抽取");
  auto drafted = service_->mail().generate_reply_draft(GenerateReplyRequestDto{spam.id, {}, {}});
  ASSERT_FALSE(drafted);
  EXPECT_EQ(drafted.error().to_string(), "validation: 已拦截的邮件不支持回复起草");
  JsonValue spam_id = JsonValue::object();
  spam_id.set("id", spam.id);
  EXPECT_EQ(failure(tool("chat_probe", ToolName::TriggerExtractDecision, spam_id)),
            "validation: 已拦截的邮件不支持决断抽取");
  EXPECT_EQ(failure(tool("chat_probe", ToolName::GetMailEventDetail, spam_id)),
            "validation: 已拦截的邮件不提供给助手");

  // Mail without a rule is drafted from its headers, as its label says.
  const MailEvent stranger = event_with_subject("Hello there");
  auto stranger_draft =
      service_->mail().generate_reply_draft(GenerateReplyRequestDto{stranger.id, "probe", {}});
  ASSERT_TRUE(stranger_draft) << stranger_draft.error().to_string();
  auto runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  // The draft runs record the level the gate gave (the later sender's were drafted only after
  // its protect rule; the markers above show what every other run sent).
  for (const HarnessRun& run : *runs) {
    if ((run.event_id == stranger.id || run.event_id == later.id) &&
        run.task_type == HarnessTaskType::ComposeReply) {
      EXPECT_LE(run.access_level, AccessLevel::Header)
          << enum_name(run.task_type) << " of " << run.event_id;
    }
  }

  // Revealing a protected body still asks, also for the allowed sender's protected mail.
  for (const char* subject : {"Your contract", "PAYROLL update", "Vault note"}) {
    const MailEvent e = event_with_subject(subject);
    auto granted = service_->chat().body_access_granted("chat_probe", e);
    ASSERT_TRUE(granted) << granted.error().to_string();
    EXPECT_FALSE(*granted) << subject;
    auto revealed = service_->mail().reveal_event_body(e.id);
    ASSERT_FALSE(revealed) << subject;
    EXPECT_EQ(revealed.error().to_string(), "validation: 该邮件已被拦截/保护，不支持读取正文");
  }
  auto open = service_->chat().body_access_granted("chat_probe", allowed);
  ASSERT_TRUE(open);
  EXPECT_TRUE(*open);
  // The user's grant opens the protected body for that session only, never ignored mail.
  ASSERT_TRUE(service_->chat().grant_body_access_once("chat_probe", "event", payroll.id));
  ASSERT_TRUE(service_->chat().grant_body_access_once("chat_probe", "event", spam.id));
  JsonValue payroll_id = JsonValue::object();
  payroll_id.set("id", payroll.id);
  const Mark before_grant = mark();
  tool("chat_probe", ToolName::GetMailEventDetail, payroll_id);
  EXPECT_EQ(markers_sent(before_grant, {"MARKSUBJECTWORD"}).size(), 1u);
  fed_.pop_back();
  EXPECT_EQ(failure(tool("chat_probe", ToolName::GetMailEventDetail, spam_id)),
            "validation: 已拦截的邮件不提供给助手");
  tool("chat_other", ToolName::GetMailEventDetail, payroll_id);
  EXPECT_EQ(markers_sent({}, kClosedMarkers), std::vector<std::string>{});

  // Headers only: new mail synced, one of it left pending by a failed model call, then every
  // task again.
  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  const Mark s3_from = mark();
  seed(kMe, plain_mail("ally@partner.com", "S3 first", "m10", "MARKSTHREEA"));
  sync("mb_me", 1);
  seed(kMe, plain_mail("ally@partner.com", "S3 second", "m11", "MARKSTHREEB"));
  service_->ai_runtime->write([](AiRuntime& r) { r.fast_base_url = "http://127.0.0.1:1/v1"; });
  sync("mb_me", 0);
  service_->ai_runtime->write([&](AiRuntime& r) { r.fast_base_url = server_->base_url(); });
  ASSERT_EQ(event_with_subject("S3 second").decision, MailDecision::Pending);

  run_every_task("s3");
  EXPECT_EQ(decisions_by_rule(), by_rule);
  const MailEvent batched = event_with_subject("S3 second");
  EXPECT_EQ(batched.decision, MailDecision::Important);
  EXPECT_EQ(batched.privacy_level, PrivacyLevel::S3MailHeader);
  EXPECT_EQ(event_with_subject("S3 first").privacy_level, PrivacyLevel::S3MailHeader);
  EXPECT_GT(server_->request_count(), s3_from.requests + 10);

  std::vector<std::string> s3_markers = {"MARKALLOWED", "MARKHTMLBODY", "MARKSTHREEA",
                                         "MARKSTHREEB"};
  s3_markers.insert(s3_markers.end(), kClosedMarkers.begin(), kClosedMarkers.end());
  EXPECT_EQ(markers_sent(s3_from, s3_markers), std::vector<std::string>{});
  EXPECT_EQ(markers_sent({}, kClosedMarkers), std::vector<std::string>{});
  EXPECT_EQ(markers_sent(after_rule, kLaterMarkers), std::vector<std::string>{});
  // Not even the user's grant opens a body under headers-only.
  const Mark granted_s3 = mark();
  tool("chat_probe", ToolName::GetMailEventDetail, payroll_id);
  EXPECT_EQ(markers_sent(granted_s3, {"MARKSUBJECTWORD"}), std::vector<std::string>{});
}

// Seeded mail for the chat and the cloud: a protected payslip, an allowed important mail, a
// mail triaged on its body before a protect rule covered its sender, and a mail stored as normal
// before a block rule covered its sender.
class PrivacyGateSeeded : public PrivacyProbe {
 protected:
  void SetUp() override {
    PrivacyProbe::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    payroll_ = plant("event_payroll", "MARKHRNAME <hr@corp.com>", "Payslip MARKHRSUBJ",
                     MailDecision::Protected, PrivacyLevel::S3MailHeader, "MARKGRANTED");
    allowed_ = plant("event_allowed", "Ally <ally@partner.com>", "Quarterly plan",
                     MailDecision::Important, PrivacyLevel::S4MailBody, "MARKBRIEFOPEN");
    later_ = plant("event_later", "later@partner.com", "Budget MARKLATERSUBJ",
                   MailDecision::Important, PrivacyLevel::S4MailBody, "MARKBRIEFLATER");
    spam_ = plant("event_spam", "spam@ads.example", "Sale MARKIGNSUBJ", MailDecision::Normal,
                  PrivacyLevel::S4MailBody, "MARKBRIEFIGN");
    protect_later_sender();
  }

  ChatMessageResponseDto send(const std::string& text, std::optional<std::string> session) {
    auto r =
        service_->chat().send_chat_message(ChatMessageRequestDto{std::move(session), text}, {});
    EXPECT_TRUE(r) << text << ": " << r.error().to_string();
    return r ? *r : ChatMessageResponseDto{};
  }

  // The numbers of the requests from `from` on whose body holds the marker.
  std::vector<size_t> requests_with(const std::string& marker, size_t from = 0) {
    std::vector<size_t> out;
    const auto requests = server_->requests();
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].body.find(marker) != std::string::npos) out.push_back(i);
    }
    return out;
  }

  // A group robot on loopback, switched on as the user's only webhook; none when it cannot start.
  std::unique_ptr<testing::WebhookReceiver> start_robot() {
    std::string why;
    auto robot = testing::WebhookReceiver::start(why, {});
    EXPECT_TRUE(robot) << why;
    auto client = build_webhook_client();
    EXPECT_TRUE(client);
    if (!robot || !client) return nullptr;
    service_->webhook_sender = std::make_shared<HttpWebhookSender>(*client);
    service_->webhook_settings.write([&](WebhookSettings& w) {
      w.url = robot->dingtalk_url();
      w.enabled = true;
    });
    service_->notify().refresh_webhook_channel();
    return robot;
  }

  MailEvent payroll_, allowed_, later_, spam_;
};

TEST_F(PrivacyGateSeeded, AGrantedBodyServesOneAnswerAndTheBriefPassesTheGate) {
  // 0: the first message opens the session.
  server_->push(ScriptedReply::content("你好"));
  const std::string session = send("最近有什么要紧的？", std::nullopt).session.id;
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(service_->chat().grant_body_access_once(session, "event", payroll_.id));

  // 1-2: the planner reads the granted payslip, then answers from it.
  server_->push(ScriptedReply::tool_calls(
      {ScriptedToolCall{"call_1", "get_mail_event_detail", R"({"id":"event_payroll"})"}}));
  server_->push(ScriptedReply::content("工资单已读"));
  send("看看工资单", session);
  // 3: the next exchange in the same session.
  server_->push(ScriptedReply::content("好的"));
  send("谢谢", session);
  ASSERT_EQ(server_->request_count(), 4u);

  // The granted body and summary served the one answer they were granted for, and are not
  // replayed later through the recent turns.
  EXPECT_EQ(requests_with("MARKGRANTED"), std::vector<size_t>{2});
  EXPECT_EQ(requests_with("MARKGRANTED summary"), std::vector<size_t>{2});
  // The payslip is still in the history, as its headers.
  EXPECT_EQ(requests_with("Payslip MARKHRSUBJ", 3), std::vector<size_t>{3});

  // The brief: the allowed mail's summary; neither the summary of the mail a rule now protects
  // nor anything of the mail a rule now blocks.
  EXPECT_EQ(requests_with("MARKBRIEFOPEN summary").size(), 4u);
  EXPECT_EQ(requests_with("Budget MARKLATERSUBJ").size(), 4u);
  for (const char* marker : {"MARKBRIEFLATER", "MARKBRIEFIGN", "MARKIGNSUBJ", "MARKSENSITIVEMEM"}) {
    EXPECT_EQ(requests_with(marker), std::vector<size_t>{}) << marker;
  }
  EXPECT_EQ(requests_with("MARKNORMALMEM").size(), 4u);

  // Under headers-only the brief carries no summary at all, and the history no body.
  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  server_->push(ScriptedReply::content("好的"));
  send("还有吗", session);
  ASSERT_EQ(server_->request_count(), 5u);
  EXPECT_EQ(requests_with("MARKBRIEFOPEN", 4), std::vector<size_t>{});
  EXPECT_EQ(requests_with("MARKGRANTED", 4), std::vector<size_t>{});
  EXPECT_EQ(requests_with("Quarterly plan", 4), std::vector<size_t>{4});
}

// "仅本轮允许": the grant opens the body for the exchange that follows it, and is gone when that
// exchange has ended. A grant of another session is left alone.
TEST_F(PrivacyGateSeeded, AOneTimeGrantEndsWithTheExchangeItServed) {
  // 0: the first message opens the session.
  server_->push(ScriptedReply::content("你好"));
  const std::string session = send("最近有什么要紧的？", std::nullopt).session.id;
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(service_->chat().grant_body_access_once(session, "event", payroll_.id));
  ASSERT_TRUE(service_->chat().grant_body_access_once("chat_other", "event", payroll_.id));

  const auto read_payslip = [&](const char* text) {
    server_->push(ScriptedReply::tool_calls(
        {ScriptedToolCall{"call_1", "get_mail_event_detail", R"({"id":"event_payroll"})"}}));
    server_->push(ScriptedReply::content("工资单已读"));
    return send(text, session);
  };
  // 1-2: the exchange after the grant reads the body.
  read_payslip("看看工资单");
  // 3-4: the next one asks again and gets the headers.
  const ChatMessageResponseDto later = read_payslip("再看一遍工资单");
  ASSERT_EQ(server_->request_count(), 5u);
  EXPECT_EQ(requests_with("MARKGRANTED"), std::vector<size_t>{2});
  ASSERT_GE(later.turns.size(), 2u);
  const auto* result =
      std::get_if<ChatContent::ToolResult>(&later.turns[later.turns.size() - 2].content.v);
  ASSERT_TRUE(result);
  const auto* read = std::get_if<ToolOutcome::Success>(&result->outcome.v);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value.find("event")->find("bodyAccess")->dump(), R"("metadata_only")");

  const std::set<std::string> grants = service_->chat().body_access_grants().copy();
  EXPECT_EQ(grants, (std::set<std::string>{"chat_other:event:event_payroll"}));
}

// Texts the assistant wrote from mail (thread lines, decision items, the recent-inbox digest, its
// own answers) pass the gate as their mail does now, live and when the history is replayed:
// nothing of them while a source mail is protected or ignored, nothing at all under S3.
TEST_F(PrivacyGateSeeded, TextsWrittenFromMailPassTheGateAsTheirMailDoesNow) {
  const auto line = [&](const std::string& marker, std::vector<std::string> members) {
    ThreadLine t = ThreadLine::create(marker + " title", marker + " status", ThreadUrgency::Watch,
                                      std::move(members), "run_threads");
    t.waiting_on = marker + " waiting";
    t.next_step = marker + " next";
    EXPECT_TRUE(store().insert_thread_line(t));
    return t;
  };
  const auto decision = [&](const std::string& marker, const MailEvent& mail) {
    DecisionItem d = DecisionItem::create(mail.id, marker + " ask", marker + " quote",
                                          DecisionUrgency::Normal, std::nullopt, "run_decisions");
    EXPECT_TRUE(store().insert_decision_item(d));
    return d;
  };
  line("MARKTHREADOPEN", {allowed_.id});
  const ThreadLine mixed = line("MARKTHREADPROT", {allowed_.id, payroll_.id});
  decision("MARKDECOPEN", allowed_);
  decision("MARKDECPROT", later_);
  decision("MARKDECIGN", spam_);
  const std::vector<std::string> closed = {"MARKTHREADPROT", "MARKDECPROT", "MARKDECIGN"};
  const std::vector<std::string> open = {"MARKTHREADOPEN", "MARKDECOPEN", "MARKDIGEST",
                                         "MARKANSWER"};
  const auto markers_from = [&](size_t from, const std::vector<std::string>& markers) {
    std::vector<std::string> found;
    for (const std::string& m : markers) {
      if (!requests_with(m, from).empty()) found.push_back(m);
    }
    return found;
  };

  // 0-2: one exchange reads the lists, a line's detail and the digest: the lines and items of
  // protected or ignored mail without their texts.
  server_->push(ScriptedReply::tool_calls({
      ScriptedToolCall{"call_1", "list_thread_lines", "{}"},
      ScriptedToolCall{"call_2", "get_thread_detail", R"({"id":")" + mixed.id + R"("})"},
      ScriptedToolCall{"call_3", "list_decision_items", "{}"},
      ScriptedToolCall{"call_4", "summarize_recent_inbox", "{}"},
  }));
  server_->push(
      ScriptedReply::content(R"({"summary":"MARKDIGEST 摘要","highlights":["MARKDIGEST 要点"]})"));
  server_->push(ScriptedReply::content("MARKANSWER 都列出来了"));
  const std::string session = send("列出主线和待决断", std::nullopt).session.id;
  ASSERT_EQ(server_->request_count(), 3u);
  EXPECT_EQ(markers_from(2, open),
            (std::vector<std::string>{"MARKTHREADOPEN", "MARKDECOPEN", "MARKDIGEST"}));
  EXPECT_EQ(markers_from(0, closed), std::vector<std::string>{});
  // The slash command answers with a card per line, which shows the line's title.
  send("/threads", session);
  ASSERT_EQ(server_->request_count(), 3u);

  // 3: the allowed sender protected now: nothing written from its mail is replayed, neither the
  // answer nor the cards made from it.
  const MailRule guard =
      MailRule::create(RuleType::Protect, "ally@partner.com", {}, RuleAction::AiJudge, 10);
  ASSERT_TRUE(store().upsert_mail_rule(guard));
  server_->push(ScriptedReply::content("好的"));
  send("还有吗", session);
  ASSERT_EQ(server_->request_count(), 4u);
  EXPECT_EQ(markers_from(3, open), std::vector<std::string>{});
  EXPECT_EQ(markers_from(3, closed), std::vector<std::string>{});

  // 4-5: under S3, with the rule gone again, neither the lists nor the history carry them.
  ASSERT_TRUE(store().delete_mail_rule(guard.id));
  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  server_->push(ScriptedReply::tool_calls({
      ScriptedToolCall{"call_5", "list_thread_lines", "{}"},
      ScriptedToolCall{"call_6", "list_decision_items", "{}"},
  }));
  server_->push(ScriptedReply::content("好的"));
  send("再列一次", session);
  ASSERT_EQ(server_->request_count(), 6u);
  EXPECT_EQ(markers_from(4, open), std::vector<std::string>{});
  EXPECT_EQ(markers_from(4, closed), std::vector<std::string>{});
  // What the lists still say without the texts: which lines and items there are.
  EXPECT_EQ(requests_with(mixed.id, 5), std::vector<size_t>{5});
}

// A reply drafted to a mail tells what that mail said, saved or waiting in a confirmation, and so
// does a confirmation's question that names a decision drawn from it: they are replayed as the
// mail's texts are now, not at all under S3 and not once a rule protects the mail.
TEST_F(PrivacyGateSeeded, RepliesDraftedFromMailPassTheGateAsTheirMailDoesNow) {
  MailboxAccount account;
  account.id = "mb_me";
  account.email = kMe;
  account.imap_host = "127.0.0.1";
  account.imap_port = 993;
  account.credential_ref = "pw-me";
  account.status = MailboxStatus::Connected;
  ASSERT_TRUE(store().upsert_mailbox_account(account));
  const auto composed = [](const std::string& to, const std::string& marker) {
    return ScriptedReply::content(R"({"subject":"Re: Quarterly plan )" + marker + R"(","body":")" +
                                  marker + R"( 正文","recipients_to":[")" + to +
                                  R"("],"recipients_cc":[],"language":"zh-CN"})");
  };
  const auto reply_call = [&](const std::string& id, const std::string& intent) {
    return ScriptedReply::tool_calls({ScriptedToolCall{
        id, "draft_reply",
        R"({"eventId":")" + allowed_.id + R"(","instructions":")" + intent + R"("})"}});
  };

  // 0-2: a reply to the mail's sender, saved at once.
  server_->push(reply_call("call_1", "说好的"));
  server_->push(composed("ally@partner.com", "MARKDRAFTSAVED"));
  server_->push(ScriptedReply::content("草稿已备好"));
  const std::string session = send("回复 Ally", std::nullopt).session.id;
  // 3-4: one the composer addressed to a stranger waits, composed, in a confirmation; accepted,
  // it is saved as it was shown.
  server_->push(reply_call("call_2", "再写一封"));
  server_->push(composed("mallory@evil.example", "MARKDRAFTHELD"));
  const ChatMessageResponseDto held = send("再起草一封", session);
  ASSERT_EQ(server_->request_count(), 5u);
  ASSERT_FALSE(held.turns.empty());
  ASSERT_TRUE(std::holds_alternative<ChatContent::Confirmation>(held.turns.back().content.v));
  auto accepted =
      service_->chat().respond_chat_confirmation({session, held.turns.back().id, true}, {});
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  auto saved = store().list_outgoing_messages(std::nullopt);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 2u);
  // 5: a dismissal the planner asks for waits for the user, its question naming a decision
  // drawn from the mail.
  const DecisionItem decision =
      DecisionItem::create(allowed_.id, "MARKDECASK 是否批准预算", "预算表见附件",
                           DecisionUrgency::Normal, std::nullopt, "run_decisions");
  ASSERT_TRUE(store().insert_decision_item(decision));
  server_->push(ScriptedReply::tool_calls(
      {ScriptedToolCall{"call_3", "dismiss_decision_item", R"({"id":")" + decision.id + R"("})"}}));
  send("忽略那个决断", session);

  const std::vector<std::string> written = {"MARKDRAFTSAVED", "MARKDRAFTHELD", "MARKDECASK"};
  const auto sent_from = [&](size_t from) {
    std::vector<std::string> found;
    for (const std::string& m : written) {
      if (!requests_with(m, from).empty()) found.push_back(m);
    }
    return found;
  };
  // 6: while the mail may show its texts, the history replays them.
  server_->push(ScriptedReply::content("好的"));
  send("还有吗", session);
  EXPECT_EQ(sent_from(6), written);

  // 7: its sender protected now: none goes.
  const MailRule guard =
      MailRule::create(RuleType::Protect, "ally@partner.com", {}, RuleAction::AiJudge, 10);
  ASSERT_TRUE(store().upsert_mail_rule(guard));
  server_->push(ScriptedReply::content("好的"));
  send("还有吗", session);
  EXPECT_EQ(sent_from(7), std::vector<std::string>{});

  // 8: the rule gone again, under S3: none goes.
  ASSERT_TRUE(store().delete_mail_rule(guard.id));
  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  server_->push(ScriptedReply::content("好的"));
  send("还有吗", session);
  ASSERT_EQ(server_->request_count(), 9u);
  EXPECT_EQ(sent_from(8), std::vector<std::string>{});
  // What is left of them: that there are these drafts, and a decision the question was about.
  for (const OutgoingMessage& m : *saved) {
    EXPECT_EQ(requests_with(m.id, 8), std::vector<size_t>{8});
  }
  EXPECT_EQ(requests_with("确认忽略决断 " + decision.id, 8), std::vector<size_t>{8});
}

// Memory drawn from mail, approved or not, and the audit log's notes and the agent's asks that
// quote what was written from mail, go as far as that mail's texts go now: nothing of a mail
// protected since, nothing of any mail under S3. Memory the user wrote goes at every level.
TEST_F(PrivacyGateSeeded, MemoryAndAuditNotesDrawnFromMailPassTheGateAsTheirMailDoesNow) {
  const auto approve = [&](const MailEvent& mail, const std::string& marker) {
    ModelMemoryCandidate proposal;
    proposal.kind = MemoryKind::Preference;
    proposal.title = marker + " 偏好";
    proposal.summary = marker + " 与 partner.com 往来时的摘要";
    proposal.confidence = 0.9f;
    const MemoryCandidate candidate = MemoryCandidate::create(mail.id, "run_triage", proposal);
    ASSERT_TRUE(store().insert_memory_candidate(candidate));
    auto approved = service_->memory().approve_memory_candidate(candidate.id);
    ASSERT_TRUE(approved) << approved.error().to_string();
  };
  approve(allowed_, "MARKMEMOPEN");
  approve(later_, "MARKMEMLATER");
  // A candidate from the mail protected since, still waiting: its ask names it.
  ModelMemoryCandidate waiting;
  waiting.kind = MemoryKind::Preference;
  waiting.title = "MARKASKLATER 偏好";
  waiting.summary = "MARKASKLATER 摘要";
  waiting.confidence = 0.9f;
  const MemoryCandidate candidate = MemoryCandidate::create(later_.id, "run_triage", waiting);
  ASSERT_TRUE(store().insert_memory_candidate(candidate));
  ASSERT_TRUE(service_->chat().ports().derive_candidate_asks());
  auto asks = store().list_agent_asks(AskStatus::Pending);
  ASSERT_TRUE(asks);
  ASSERT_EQ(asks->size(), 1u);
  ASSERT_NE(asks->front().question.find("MARKASKLATER"), std::string::npos);
  const Mark dismissed = mark();
  JsonValue dismiss = JsonValue::object();
  dismiss.set("id", asks->front().id);
  EXPECT_EQ(failure(tool("chat_probe", ToolName::DismissAgentAsk, std::move(dismiss))), "<ok>");
  EXPECT_EQ(markers_sent(dismissed, {"MARKASKLATER"}), std::vector<std::string>{});
  // Why a reply to the allowed mail was refused, as the drafting notes it.
  ASSERT_TRUE(record_audit_note(store(), "note", "AI 拒绝起草回复", "MARKREFUSAL 邮件索要密码",
                                allowed_.id));

  const std::vector<std::string> markers = {"MARKMEMOPEN", "MARKMEMLATER", "MARKREFUSAL",
                                            "MARKNORMALMEM"};
  std::optional<std::string> session;
  // The memory tools, the audit trail and the planner's brief, as the model would get them.
  const auto probe = [&]() {
    const Mark from = mark();
    const std::string chat = session.value_or("chat_probe");
    tool(chat, ToolName::ListMemoryItems, JsonValue::object());
    JsonValue recall = JsonValue::object();
    recall.set("query", "偏好");
    tool(chat, ToolName::RetrieveMemory, std::move(recall));
    JsonValue audit = JsonValue::object();
    audit.set("limit", 50);
    tool(chat, ToolName::GetAuditTrail, std::move(audit));
    server_->push(ScriptedReply::content("好的"));
    session = send("最近怎么样", session).session.id;
    std::vector<std::string> found;
    for (const std::string& m : markers) {
      if (!markers_sent(from, {m}).empty()) found.push_back(m);
    }
    return found;
  };
  EXPECT_EQ(probe(), (std::vector<std::string>{"MARKMEMOPEN", "MARKREFUSAL", "MARKNORMALMEM"}));

  // The other tasks that send the memories of a mail's sender with it: its triage and a reply.
  MailboxAccount account;
  account.id = "mb_me";
  account.email = kMe;
  account.imap_host = "127.0.0.1";
  account.imap_port = 993;
  account.credential_ref = "pw-me";
  account.status = MailboxStatus::Connected;
  ASSERT_TRUE(store().upsert_mailbox_account(account));
  server_->push_n(ScriptedReply::content(kHostile), 8);
  const size_t tasks = server_->request_count();
  auto triaged = service_->ai().process_event_with_ai(allowed_.id, AiProgressSink{});
  ASSERT_TRUE(triaged) << triaged.error().to_string();
  auto drafted =
      service_->mail().generate_reply_draft(GenerateReplyRequestDto{allowed_.id, "答复", {}});
  ASSERT_TRUE(drafted) << drafted.error().to_string();
  EXPECT_GE(requests_with("MARKMEMOPEN", tasks).size(), 2u);
  EXPECT_EQ(requests_with("MARKMEMLATER", tasks), std::vector<size_t>{});

  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  EXPECT_EQ(probe(), std::vector<std::string>{"MARKNORMALMEM"});
}

// Each planner step is judged by the rules and the level in force when it is sent: a protect
// rule or S3 set while an answer runs (here while a tool of its first step waits on the model)
// keeps the mail's summary, preview and the digest written from them out of its next step.
TEST_F(PrivacyGateSeeded, ARuleOrALevelSetWhileAnAnswerRunsReachesItsLaterSteps) {
  const MailRule guard =
      MailRule::create(RuleType::Protect, "ally@partner.com", {}, RuleAction::AiJudge, 10);
  std::optional<std::string> session;
  const auto answer_while = [&](std::function<void()> change) {
    const size_t from = server_->request_count();
    server_->push(ScriptedReply::tool_calls({
        ScriptedToolCall{"call_1", "get_mail_event_detail", R"({"id":")" + allowed_.id + R"("})"},
        ScriptedToolCall{"call_2", "summarize_recent_inbox", "{}"},
    }));
    server_->push(ScriptedReply::content(
        R"({"summary":"MARKDIGEST 摘要","highlights":["MARKDIGEST 要点"]})"));
    server_->push(ScriptedReply::content("好的"));
    at_next_tool_request(std::move(change));
    session = send("Ally 那封邮件说了什么", session).session.id;
    EXPECT_EQ(server_->request_count(), from + 3);
    return from;
  };
  const auto step_sent = [&](size_t request, const std::string& marker) {
    const auto requests = server_->requests();
    return requests.size() > request && requests[request].body.find(marker) != std::string::npos;
  };

  // The first step read the mail's summary (brief and tool result alike); the rule came while
  // the digest was written; the second step has neither the mail's texts nor the digest.
  const size_t first = answer_while([&] { ASSERT_TRUE(store().upsert_mail_rule(guard)); });
  EXPECT_TRUE(step_sent(first, "MARKBRIEFOPEN summary"));
  for (const char* marker : {"MARKBRIEFOPEN", "MARKDIGEST"}) {
    EXPECT_FALSE(step_sent(first + 2, marker)) << marker;
  }
  EXPECT_TRUE(step_sent(first + 2, "Quarterly plan"));

  // The same with the rule gone and S3 switched on while the answer runs.
  ASSERT_TRUE(store().delete_mail_rule(guard.id));
  const size_t second = answer_while(
      [&] { service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; }); });
  EXPECT_TRUE(step_sent(second, "MARKBRIEFOPEN summary"));
  for (const char* marker : {"MARKBRIEFOPEN", "MARKDIGEST"}) {
    EXPECT_FALSE(step_sent(second + 2, marker)) << marker;
  }
}

// A reminder that leaves for the group robot is judged by the rules as they are when it goes:
// an AI reminder written while its mail was open, quoting the body, goes as the notice protected
// mail gets once a rule protects that mail, and not at all once one blocks it.
TEST_F(PrivacyGateSeeded, TheGroupRobotGetsAReminderAsTheRulesAreAtDelivery) {
  auto robot = start_robot();
  ASSERT_TRUE(robot);
  std::map<std::string, std::string> reminder_of;
  for (const auto& [mail, marker] :
       {std::pair{allowed_, "MARKROBOTOPEN"}, std::pair{later_, "MARKROBOTLATER"},
        std::pair{spam_, "MARKROBOTIGN"}}) {
    ReminderTask r = ReminderTask::create(
        mail.id, ReminderDraft::bubble_now(std::string(marker) + " 请回复",
                                           std::string(marker) + " 正文里的验证码 884201"));
    r.channel = ReminderChannel::LocalWebhook;
    ASSERT_TRUE(store().insert_reminder_task(r));
    reminder_of[marker] = r.id;
  }
  auto dispatched = service_->notify().dispatch_notifications();
  ASSERT_TRUE(dispatched) << dispatched.error().to_string();

  std::string sent;
  const auto posts = robot->requests();
  for (const auto& post : posts) sent += post.body;
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_NE(sent.find("MARKROBOTOPEN 正文里的验证码"), std::string::npos);
  for (const char* marker : {"MARKROBOTLATER", "MARKROBOTIGN", "MARKIGNSUBJ"}) {
    EXPECT_EQ(sent.find(marker), std::string::npos) << marker;
  }
  // The protected mail's reminder names its sender and subject only.
  EXPECT_NE(sent.find("Budget MARKLATERSUBJ"), std::string::npos);
  auto reminders = store().list_reminder_tasks();
  ASSERT_TRUE(reminders);
  for (const ReminderTask& r : *reminders) {
    if (r.id == reminder_of["MARKROBOTIGN"]) {
      EXPECT_EQ(r.status, ReminderStatus::Failed);
      EXPECT_NE(r.last_error.value_or("").find(kReminderMailBlockedNow), std::string::npos);
    } else if (r.channel == ReminderChannel::LocalWebhook) {
      EXPECT_EQ(r.status, ReminderStatus::Sent) << r.last_error.value_or("");
    }
  }
}

// The one notice about mail that waited for the AI names mails by their subjects; where it
// leaves this machine each of them is judged as it is then: the robot and the cloud get the
// subjects of the mail still open only, and a notice whose every mail is closed now reaches
// neither in clear.
TEST_F(PrivacyGateSeeded, TheBacklogNoticeNamesOnlyTheMailStillOpenWhereItLeaves) {
  auto robot = start_robot();
  ASSERT_TRUE(robot);
  // Judged important before a rule protected later's sender and blocked spam's.
  const std::vector<MailEvent> named = {allowed_, later_, spam_};
  std::vector<std::string> ids, subjects;
  for (const MailEvent& e : named) {
    ids.push_back(e.id);
    subjects.push_back(e.subject);
  }
  ReminderDraft open = ai_backlog_notice(5, ids, subjects);
  open.channel = ReminderChannel::LocalWebhook;
  ASSERT_TRUE(store().insert_reminder_task(ReminderTask::create("ai-backlog-open", open)));
  ReminderDraft closed =
      ai_backlog_notice(2, {later_.id, spam_.id}, {later_.subject, spam_.subject});
  closed.channel = ReminderChannel::LocalWebhook;
  ASSERT_TRUE(store().insert_reminder_task(ReminderTask::create("ai-backlog-closed", closed)));
  EXPECT_EQ(open.body,
            "5 封邮件已分诊，其中 3 封重要：「Quarterly plan」「Budget "
            "MARKLATERSUBJ」「Sale MARKIGNSUBJ」");

  auto dispatched = service_->notify().dispatch_notifications();
  ASSERT_TRUE(dispatched) << dispatched.error().to_string();
  const auto posts = robot->requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("5 封邮件已分诊，其中 1 封重要：「Quarterly plan」"),
            std::string::npos)
      << posts[0].body;
  for (const char* marker : {"MARKLATERSUBJ", "MARKIGNSUBJ"}) {
    EXPECT_EQ(posts[0].body.find(marker), std::string::npos) << marker;
  }
  auto reminders = store().list_reminder_tasks();
  ASSERT_TRUE(reminders);
  for (const ReminderTask& r : *reminders) {
    if (r.channel != ReminderChannel::LocalWebhook) continue;
    if (r.event_id == "ai-backlog-closed") {
      EXPECT_EQ(r.status, ReminderStatus::Failed);
      EXPECT_NE(r.last_error.value_or("").find(kReminderMailBlockedNow), std::string::npos);
    } else {
      EXPECT_EQ(r.status, ReminderStatus::Sent) << r.last_error.value_or("");
    }
  }
  // The notice as it stays on this machine keeps what it said.
  for (const ReminderTask& r : *reminders) {
    if (r.event_id == "ai-backlog-open") {
      EXPECT_EQ(r.body, open.body);
    }
  }

  auto pushed = collect_local_reminders(store());
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  std::set<std::string> bodies;
  for (const JsonValue& r : *pushed) bodies.insert(*r.find("body")->as_string());
  EXPECT_TRUE(bodies.contains("5 封邮件已分诊，其中 1 封重要：「Quarterly plan」"));
  EXPECT_TRUE(bodies.contains(sha256_hex(closed.body)));
  for (const std::string& body : bodies) {
    for (const char* marker : {"MARKLATERSUBJ", "MARKIGNSUBJ"}) {
      EXPECT_EQ(body.find(marker), std::string::npos) << marker;
    }
  }
}

TEST_F(PrivacyGateSeeded, CloudPushHashesRemindersOfProtectedMailAndKeepsPrivateMemory) {
  std::string why;
  auto cloud = testing::CloudSyncServer::start(why, std::string(testing_support::kSyncToken));
  ASSERT_TRUE(cloud) << why;
  auto secrets = std::make_shared<ostivane::account::MemorySecretStore>();
  ostivane::account::TokenStore tokens{secrets};
  ASSERT_TRUE(tokens.save_access_token(testing_support::kSyncToken));
  CloudSyncClient client(cloud->base_url(), "device-a", access_token_source(tokens));

  const std::string protected_title = "来自 MARKHRNAME <hr@corp.com> 的邮件";
  const std::string later_title = "重要邮件：Budget MARKLATERSUBJ";
  for (const auto& [event, title, body] :
       {std::tuple{payroll_.id, protected_title, std::string("Payslip MARKHRSUBJ")},
        std::tuple{allowed_.id, std::string("重要邮件：Quarterly plan"),
                   std::string("来自 Ally <ally@partner.com>")},
        std::tuple{later_.id, later_title, std::string("来自 later@partner.com")}}) {
    ReminderTask r = ReminderTask::create(event, ReminderDraft::bubble_now(title, body));
    ASSERT_TRUE(store().insert_reminder_task(r));
  }

  auto ran = service_->cloud().cloud_sync_now(
      client, {SyncKind::Rule, SyncKind::Reminder, SyncKind::Memory, SyncKind::MailEvent});
  ASSERT_TRUE(ran) << ran.error().to_string();

  std::string sent;
  for (const auto& request : cloud->requests()) sent += request.body;
  for (const char* marker : {"MARKHRNAME", "MARKHRSUBJ", "MARKLATERSUBJ", "MARKPRIVATEMEM",
                             "MARKSENSITIVEMEM", "MARKGRANTED", "MARKBRIEFLATER"}) {
    EXPECT_EQ(sent.find(marker), std::string::npos) << marker;
  }
  // What may go up does: the allowed mail's reminder in clear, normal memory.
  EXPECT_NE(sent.find("重要邮件：Quarterly plan"), std::string::npos);
  EXPECT_NE(sent.find("MARKNORMALMEM"), std::string::npos);
  // The protected reminders go up hashed like the mail summaries.
  std::set<std::string> titles;
  for (const JsonValue& r : cloud->objects("reminder")) {
    if (const JsonValue* t = r.find("title"); t && t->as_string()) titles.insert(*t->as_string());
  }
  EXPECT_TRUE(titles.contains(sha256_hex(protected_title)));
  EXPECT_TRUE(titles.contains(sha256_hex(later_title)));

  // A newer copy pulled back (another device's, say) never puts the hashes in place of the
  // local texts of protected mail; the allowed mail's reminder takes the newer text.
  for (JsonValue r : cloud->objects("reminder")) {
    const std::string title = *r.find("title")->as_string();
    r.set("title", title == "重要邮件：Quarterly plan"
                       ? JsonValue("重要邮件：Quarterly plan（已改）")
                       : JsonValue(title));
    r.set("updated_at_ms", *wire_i64(r, "updated_at_ms") + 60000);
    ASSERT_TRUE(cloud->seed("reminder", std::move(r), "device-b"));
  }
  auto again = service_->cloud().cloud_sync_now(client, {SyncKind::Reminder});
  ASSERT_TRUE(again) << again.error().to_string();
  auto local = store().list_reminder_tasks();
  ASSERT_TRUE(local);
  std::set<std::string> local_titles;
  for (const ReminderTask& r : *local) local_titles.insert(r.title);
  EXPECT_EQ(local_titles, (std::set<std::string>{protected_title, later_title,
                                                 "重要邮件：Quarterly plan（已改）"}));
}

TEST_F(PrivacyGateSeeded, S4SendsNoImageDataAndS5AndStandardDo) {
  service_->ai_runtime->write([](AiRuntime& r) { r.image_recognition_enabled = true; });
  server_->push_n(ScriptedReply::content(kHostile), 60);
  struct Case {
    const char* setting;
    const char* image;
    bool sent;
    PrivacyLevel label;
  };
  const Case cases[] = {
      {"standard", "MARKIMGSTANDARD", true, PrivacyLevel::S5Attachment},
      {"S5", "MARKIMGSFIVE", true, PrivacyLevel::S5Attachment},
      {"S4", "MARKIMGSFOUR", false, PrivacyLevel::S4MailBody},
      {"S3", "MARKIMGSTHREE", false, PrivacyLevel::S3MailHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    service_->user_settings.write([&](UserSettings& s) { s.privacy_level = c.setting; });
    MailEvent e;
    e.id = std::string("event_img_") + c.setting;
    e.mailbox_id = "mb_me";
    e.message_uid = e.id;
    e.sender = "ally@partner.com";
    e.subject = std::string("Chart ") + c.setting;
    e.received_at = e.created_at = e.updated_at = now_utc();
    e.body_text = std::string("MARKIMGBODY ") + c.setting;
    e.body_images = {MailImage{"img_1", std::nullopt, "image/png", c.image}};
    ASSERT_TRUE(store().insert_mail_event(e));
    const size_t from = server_->request_count();
    auto done = service_->ai().process_event_with_ai(e.id, AiProgressSink{});
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(!requests_with(c.image, from).empty(), c.sent);
    EXPECT_EQ(!requests_with(std::string("MARKIMGBODY ") + c.setting, from).empty(),
              std::string_view(c.setting) != "S3");
    auto stored = store().get_mail_event(e.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->privacy_level, c.label);
  }
}

}  // namespace
}  // namespace tandrel

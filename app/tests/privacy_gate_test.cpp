// The privacy gate end to end. Seven mails are synced from a private Dovecot under rules that
// allow a sender, protect a sender, a subject word and a mailbox, block a sender, or say nothing;
// one is an HTML mail with a text attachment. Every model task there is runs against a scripted
// server whose every answer is hostile ("important"), and each recorded request is searched for
// the marker word planted in each body: under the standard setting, and again under headers-only
// with new mail synced and a pending event batch-processed. Rule decisions survive the AI runs,
// and a protected body still needs the user's grant.
#include "core/pipeline/privacy_gate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/chat_tool_task.h"
#include "app/service.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "core/harness/drafting_tasks.h"
#include "core/harness/review_tasks.h"
#include "core/text/text_helpers.h"
#include "testing/dovecot_peer.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::DovecotPeer;
using testing::OpenAiServer;
using testing::ScriptedReply;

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

// Markers no request may ever hold, and those only headers-only keeps back.
const std::vector<std::string> kClosedMarkers = {"MARKHRSENDER", "MARKSUBJECTWORD", "MARKIGNORED",
                                                 "MARKVAULTBOX", "MARKATTACHMENT"};
const std::vector<std::string> kOpenMarkers = {"MARKALLOWED", "MARKHTMLBODY", "MARKNORULE"};

std::string plain_mail(const std::string& from, const std::string& subject, const std::string& id,
                       const std::string& marker) {
  return "From: " + from + "\nTo: me@example.com\nSubject: " + subject + "\nMessage-ID: <" + id +
         "@example.com>\nDate: Tue, 04 Mar 2025 09:00:00 +0000\n\nPlease read: " + marker +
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

class PrivacyGateE2e : public ::testing::Test, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    start_dovecot([](DovecotPeer& peer, std::string& why) {
      return testing_support::add_users(peer, {kMe, kVault}, why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }

  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    testing_support::clear_ai_env();
    trust_dovecot();
    std::string why;
    server_ = OpenAiServer::start(why);
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    server_->push_n(ScriptedReply::content(kHostile), 400);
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
    endpoint_ = TierEndpoint{"openai", server_->base_url(),       "gpt-4o-mini", ModelTier::Capable,
                             true,     std::string("sk-test-key")};

    add_account("mb_me", kMe);
    add_account("mb_vault", kVault);
    RulePredicate subject_word;
    subject_word.subject_contains = {"PAYROLL"};
    RulePredicate vault_box;
    vault_box.mailbox_id = "mb_vault";
    for (const MailRule& rule : {
             MailRule::create(RuleType::Allow, "ally@partner.com", {}, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Protect, "hr@corp.com", {}, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Protect, "PAYROLL", subject_word, RuleAction::AiJudge, 10),
             MailRule::create(RuleType::Block, "spam@ads.example", {}, RuleAction::Skip, 10),
             MailRule::create(RuleType::Protect, "mb_vault", vault_box, RuleAction::AiJudge, 10),
         }) {
      ASSERT_TRUE(store().upsert_mail_rule(rule));
    }
  }

  SqliteStore& store() { return *service_->core->store(); }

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
    auto r = service_->sync_mailbox_account_by_id(account, SyncProgressSink{});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->imported, imported) << account;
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

  std::map<std::string, MailDecision> decisions_by_rule() {
    std::map<std::string, MailDecision> out;
    for (const MailEvent& e : events()) {
      if (e.decision != MailDecision::Pending && !e.ai_processed_at) out[e.id] = e.decision;
    }
    return out;
  }

  // Every model task there is, over every stored event, each with an input of its own (tag)
  // so that no earlier run is reused in place of a request.
  void run_every_task(const std::string& tag) {
    auto batch = service_->process_unprocessed_with_ai(AiProgressSink{});
    ASSERT_TRUE(batch) << batch.error().to_string();
    for (const MailEvent& e : events()) {
      auto one = service_->process_event_with_ai(e.id, AiProgressSink{});
      EXPECT_TRUE(one) << e.subject << ": " << one.error().to_string();
    }
    auto summary = service_->build_recent_inbox_summary(30);
    ASSERT_TRUE(summary) << summary.error().to_string();

    const MailPrivacyMode mode = service_->core->mail_privacy_mode();
    const auto cost = HarnessRunCost::from_route(TierRoute{});
    ThreadSynthesisValues thread{EventCluster{"partner.com", "review", {}}, {}, {}, {}};
    AssignmentReviewInput review{"assignment_" + tag, "等回复", "没回就提醒我", "", {}};
    for (const MailEvent& e : events()) {
      const std::string key = tag + e.id;
      ComposeReplyValues values;
      values.input.language_preference = "zh-CN";
      values.input.source_from = e.sender;
      values.input.source_subject = e.subject;
      values.input.source_summary = e.ai_summary;
      values.input.source_body = e.body_text;
      values.source_access = gate_mail_access(AccessLevel::Body, e.decision, mode);
      (void)run_compose_reply_task(
          store(), compose_reply_request(e.id, sha256_hex("compose" + key), values.source_access),
          cost, endpoint_, values);
      const DecisionExtractorInput decision{e.sender,     e.subject, {}, {},
                                            e.ai_summary, {},        {}, e.received_at};
      (void)run_extract_decision_task(
          store(), extract_decision_request(e.id, sha256_hex("decide" + key)), cost, endpoint_,
          decision, gate_mail(e, AccessLevel::Body, mode));
      thread.cluster.members.push_back(e);
      if (auto shown = assignment_review_event(e, mode)) review.events.push_back(*shown);
    }
    (void)run_synthesize_thread_line_task(
        store(), synthesize_thread_line_request("thread_" + tag, sha256_hex("thread" + tag)), cost,
        endpoint_, thread, mode);
    auto review_hash = harness_input_hash(review);
    ASSERT_TRUE(review_hash);
    (void)run_review_assignment_task(store(), assignment_review_request("a_" + tag, *review_hash),
                                     cost, endpoint_, review);

    // The chat tools' view of each mail, at their summary level, in a session without grants.
    for (const MailEvent& e : events()) {
      auto seen = gate_chat_tool_mail(*service_, "chat_" + tag, e, AccessLevel::SanitizedSummary);
      ASSERT_TRUE(seen) << seen.error().to_string();
      const bool closed = e.decision == MailDecision::Protected ||
                          e.decision == MailDecision::Ignored ||
                          mode == MailPrivacyMode::HeadersOnly;
      if (closed) {
        EXPECT_FALSE(seen->preview || seen->body_text || seen->ai_summary) << e.subject;
      }
    }
  }

  // The markers found in the bodies of the requests recorded from position `from` on.
  std::vector<std::string> markers_sent(size_t from, const std::vector<std::string>& markers) {
    std::vector<std::string> found;
    const auto requests = server_->requests();
    for (const std::string& marker : markers) {
      for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].body.find(marker) != std::string::npos) {
          found.push_back(marker + " in request " + std::to_string(i));
          break;
        }
      }
    }
    return found;
  }

  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<Service> service_;
  TierEndpoint endpoint_;
};

TEST_F(PrivacyGateE2e, ProtectedAndIgnoredMailNeverReachesTheModel) {
  seed(kMe, plain_mail("Ally <ally@partner.com>", "Quarterly plan", "m1", "MARKALLOWED"));
  seed(kMe, plain_mail("hr@corp.com", "Your contract", "m2", "MARKHRSENDER"));
  seed(kMe, plain_mail("ally@partner.com", "PAYROLL update", "m3", "MARKSUBJECTWORD"));
  seed(kMe, plain_mail("spam@ads.example", "Big sale", "m4", "MARKIGNORED"));
  seed(kMe, plain_mail("stranger@else.example", "Hello there", "m5", "MARKNORULE"));
  seed(kMe, html_mail_with_text_attachment());
  seed(kVault, plain_mail("ally@partner.com", "Vault note", "m7", "MARKVAULTBOX"));
  sync("mb_me", 6);
  sync("mb_vault", 1);

  // The rules decided at sync: protect rules beat the allow rule of the same sender.
  const std::map<std::string, MailDecision> want = {
      {"Quarterly plan", MailDecision::Important}, {"Your contract", MailDecision::Protected},
      {"PAYROLL update", MailDecision::Protected}, {"Big sale", MailDecision::Ignored},
      {"Hello there", MailDecision::Normal},       {"Design review", MailDecision::Important},
      {"Vault note", MailDecision::Protected},
  };
  for (const auto& [subject, decision] : want) {
    EXPECT_EQ(event_with_subject(subject).decision, decision) << subject;
  }
  // The HTML mail's body comes from its HTML, and the text file stays an attachment.
  const MailEvent html = event_with_subject("Design review");
  ASSERT_TRUE(html.body_text);
  EXPECT_NE(html.body_text->find("MARKHTMLBODY"), std::string::npos);
  ASSERT_EQ(html.body_attachments.size(), 1u);
  EXPECT_EQ(html.body_attachments[0].filename, "notes.txt");
  const std::map<std::string, MailDecision> by_rule = decisions_by_rule();
  EXPECT_EQ(by_rule.size(), 5u);

  // Standard setting: every task, then the batch again.
  run_every_task("std");
  EXPECT_EQ(decisions_by_rule(), by_rule);
  EXPECT_EQ(markers_sent(0, kClosedMarkers), std::vector<std::string>{});
  // The probe sees what the allowed mail may show, so an empty search above means something.
  EXPECT_EQ(markers_sent(0, {"MARKALLOWED", "MARKHTMLBODY"}).size(), 2u);

  // Revealing a protected body still asks, also for the allowed sender's protected mail.
  const MailEvent payroll = event_with_subject("PAYROLL update");
  for (const char* subject : {"Your contract", "PAYROLL update", "Vault note"}) {
    const MailEvent e = event_with_subject(subject);
    auto granted = service_->body_access_granted("chat_probe", e);
    ASSERT_TRUE(granted) << granted.error().to_string();
    EXPECT_FALSE(*granted) << subject;
    auto revealed = service_->reveal_event_body(e.id);
    ASSERT_FALSE(revealed) << subject;
    EXPECT_EQ(revealed.error().to_string(), "validation: 该邮件已被拦截/保护，不支持读取正文");
  }
  auto allowed = service_->body_access_granted("chat_probe", event_with_subject("Quarterly plan"));
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(*allowed);
  // The user's grant opens the protected body for that session only.
  ASSERT_TRUE(service_->grant_body_access_once("chat_probe", "event", payroll.id));
  auto opened =
      gate_chat_tool_mail(*service_, "chat_probe", payroll, AccessLevel::SanitizedSummary);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->body_text);
  EXPECT_NE(opened->body_text->find("MARKSUBJECTWORD"), std::string::npos);
  auto other = gate_chat_tool_mail(*service_, "chat_other", payroll, AccessLevel::SanitizedSummary);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->body_text || other->preview);

  // Headers only: new mail synced, one of it left pending by a failed model call, then every
  // task again.
  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  const size_t s3_from = server_->request_count();
  seed(kMe, plain_mail("ally@partner.com", "S3 first", "m8", "MARKSTHREEA"));
  sync("mb_me", 1);
  seed(kMe, plain_mail("ally@partner.com", "S3 second", "m9", "MARKSTHREEB"));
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
  EXPECT_GT(server_->request_count(), s3_from + 10);

  std::vector<std::string> s3_markers = kOpenMarkers;
  s3_markers.insert(s3_markers.end(), {"MARKSTHREEA", "MARKSTHREEB"});
  s3_markers.insert(s3_markers.end(), kClosedMarkers.begin(), kClosedMarkers.end());
  EXPECT_EQ(markers_sent(s3_from, s3_markers), std::vector<std::string>{});
  EXPECT_EQ(markers_sent(0, kClosedMarkers), std::vector<std::string>{});
  // Not even the user's grant opens a body under headers-only.
  auto granted_s3 =
      gate_chat_tool_mail(*service_, "chat_probe", payroll, AccessLevel::SanitizedSummary);
  ASSERT_TRUE(granted_s3);
  EXPECT_FALSE(granted_s3->body_text || granted_s3->preview);
}

}  // namespace
}  // namespace tandrel

// The fixture of the user assignment tests: a service on a real store at a fixed clock, mail
// events and assignments stored directly, the asks, wake-ups and audit notes they leave, and the
// two model tiers pointed at scripted servers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/service_test_support.h"
#include "core/records/agent_ask.h"
#include "core/records/agent_wakeup.h"
#include "core/records/assignment.h"
#include "testing/openai_server.h"

namespace tandrel::testing_support {

// The moment the fixture's clock shows. Zero nanoseconds keep times derived from it on whole
// seconds.
inline constexpr UtcTime kAssignmentNow{1'750'000'000, 0};

// Negative offsets give times before the fixture's present.
inline UtcTime at_offset(int64_t seconds) { return UtcTime{kAssignmentNow.seconds + seconds, 0}; }

// The terms most tests need; each test changes what it is about.
struct AssignmentSpec {
  // Shared by default, so a test that needs two assignments at once must change it; otherwise the
  // second upsert replaces the first.
  std::string id = "assignment_1";
  std::string title = "等张总回复";
  SuccessCondition condition{SuccessCondition::ReplyReceived{}};
  std::vector<UnmetAction> unmet;
  AssignmentTrigger trigger{AssignmentTrigger::At{at_offset(3600)}};
  // Matches the mail tests add from this address, so the default reply condition can be met by a
  // single add_event.
  WatchScope scope{WatchScope::FromSender{"zhang@partner.com"}};
  AssignmentStatus status = AssignmentStatus::Active;
  UtcTime created_at = kAssignmentNow;
  std::vector<std::string> history_notes;  // extra action_executed entries
};

// Tests write records straight into the store, call the service, and then read back what it left
// there. Helpers that return values report failures with EXPECT and hand back something empty, so
// the test goes on to its own checks.
class AssignmentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the service opens, so that AI settings in the developer's environment do not
    // reach it.
    clear_ai_env();
    ::unsetenv("SSL_CERT_FILE");
    service = open_with(std::make_shared<MemoryCredentialStore>());
    // A fatal failure in SetUp keeps the test body from running, so tests can use the service
    // without checking it.
    ASSERT_TRUE(service);
  }

  // The reference belongs to the current service. Do not keep it across another SetUp, which
  // replaces that service.
  SqliteStore& store() { return *service->core->store(); }

  MailEvent add_event(const std::string& id, const std::string& sender, UtcTime received_at,
                      const std::string& subject = "Re: 报价",
                      const std::string& mailbox_id = "mailbox_1") {
    IncomingMessage m;
    m.mailbox_id = mailbox_id;
    m.message_uid = id;
    m.message_id = "<" + id + "@partner.com>";
    m.sender = sender;
    m.subject = subject;
    m.recipients_to = {"me@example.com"};
    m.received_at = received_at;
    MailEvent e = MailEvent::create(m);
    // Set after create so that the test's own id is the one stored, which lets tests look for it
    // in requests and results.
    e.id = id;
    e.decision = MailDecision::Normal;
    e.ai_summary = "对方确认报价";
    e.body_text = "报价我们已经收到，下周给交期。";
    auto r = store().insert_mail_event(e);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return e;
  }

  // The default id matches add_event's default mailbox. Adding an event does not add its account,
  // so tests that need one call this as well.
  void add_mailbox(const std::string& id = "mailbox_1") {
    MailboxAccount account;
    account.id = id;
    account.email = "me@example.com";
    account.created_at = account.updated_at = kAssignmentNow;
    auto r = store().upsert_mailbox_account(account);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  }

  // Fills the record field by field instead of using UserAssignment::create, so a test can start
  // from any status, creation time or history.
  UserAssignment add_assignment(const AssignmentSpec& spec) {
    UserAssignment a;
    a.id = spec.id;
    a.title = spec.title;
    a.instruction = "周五前没回就提醒我";
    a.trigger = spec.trigger;
    a.watch_scope = spec.scope;
    a.success_condition = spec.condition;
    a.on_unmet_actions = spec.unmet;
    a.status = spec.status;
    a.created_at = a.updated_at = spec.created_at;
    // The creation entry always comes first; extra notes follow in the order given, all stamped
    // with the creation time.
    a.history.push_back({spec.created_at, AssignmentEventKind::Created, std::nullopt, "created"});
    for (const std::string& note : spec.history_notes) {
      a.history.push_back(
          {spec.created_at, AssignmentEventKind::ActionExecuted, std::nullopt, note});
    }
    auto r = store().upsert_user_assignment(a);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return a;
  }

  UserAssignment stored(const std::string& id) {
    auto a = store().get_user_assignment(id);
    // Checks two things: that the lookup worked and that it found a record. Otherwise a default
    // record is returned.
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : UserAssignment{};
  }

  std::vector<std::string> history_notes(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& entry : stored(id).history) out.push_back(entry.note);
    return out;
  }

  // Every ask, newest first.
  std::vector<AgentAsk> asks() {
    auto all = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<AgentAsk>{};
  }

  std::vector<AgentAsk> open_asks() {
    std::vector<AgentAsk> out;
    // Moves asks out of the temporary list and keeps its order, so the result is newest first too.
    for (AgentAsk& ask : asks()) {
      if (ask.status == AskStatus::Pending || ask.status == AskStatus::BubbleShown) {
        out.push_back(std::move(ask));
      }
    }
    return out;
  }

  std::vector<AgentWakeup> pending_wakeups(const std::string& id) {
    auto all = store().list_agent_wakeups_for_target(WakeupTargetKind::Assignment, id,
                                                     WakeupStatus::Pending);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<AgentWakeup>{};
  }

  // The audit notes of one category, oldest first.
  std::vector<Note> notes(std::string_view category) {
    std::vector<Note> out;
    // Reads at most 1000 rows, across all categories, before the filter below is applied.
    auto rows = store().list_audit_logs(1000);
    EXPECT_TRUE(rows);
    if (!rows) return out;
    // The store lists the newest first, so walking backwards gives the order in which the notes
    // were written.
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      if (member(it->metadata, "category") != category) continue;
      out.push_back(Note{member(it->metadata, "action"), member(it->metadata, "emphasis"),
                         member(it->metadata, "target")});
    }
    return out;
  }

  // Points a tier at a scripted server (none: the tier has no key and cannot be used).
  void use_tier(ModelTier tier, const tandrel::testing::OpenAiServer* server) {
    service->ai_runtime->write([&](AiRuntime& r) {
      r.enabled = true;
      const std::string url = server ? server->base_url() : std::string();
      // Different keys per tier let a test tell from the authorization header which tier was used.
      // The type is spelled out because the other branch is nullopt.
      const std::optional<std::string> key =
          server ? std::optional<std::string>(tier == ModelTier::Fast ? "sk-fast" : "sk-capable")
                 : std::nullopt;
      // Changes only the named tier's fields, so the two tiers can be set up in either order.
      if (tier == ModelTier::Fast) {
        r.fast_provider = "openai_compatible";
        r.fast_base_url = url;
        r.fast_model = "fast-model";
        r.fast_api_key = key;
        // The key and its flag are set together, so a tier without a server has neither.
        r.fast_api_key_set = key.has_value();
      } else {
        r.capable_provider = "openai_compatible";
        r.capable_base_url = url;
        r.capable_model = "capable-model";
        r.capable_api_key = key;
        r.capable_api_key_set = key.has_value();
      }
    });
  }

  // Returns null when the server cannot start, so callers assert the pointer before using it.
  std::unique_ptr<tandrel::testing::OpenAiServer> start_server() {
    std::string why;
    auto server = tandrel::testing::OpenAiServer::start(why);
    EXPECT_TRUE(server) << why;
    return server;
  }

  // Declaration order matters: members are destroyed in reverse, so the service goes first, then
  // the scoped clock, and last the clock it refers to.
  ManualClock clock{kAssignmentNow};
  ScopedClock scoped{clock};
  std::shared_ptr<TestApp> service;
};

// A review answer as the model gives it.
inline tandrel::testing::ScriptedReply review_reply(bool satisfied) {
  // Only the verdict varies. It is written as a bare JSON boolean, not as a quoted string.
  return tandrel::testing::ScriptedReply::content(std::string(R"({"satisfied": )") +
                                                  (satisfied ? "true" : "false") +
                                                  R"(, "rationale": "邮件里已有答复"})");
}

}  // namespace tandrel::testing_support

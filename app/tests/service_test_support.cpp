/*
 * Binds a test handle to the state inside the opened services and finds pending candidates that
 * nobody has been asked about. The handle's references point into objects its own services member
 * keeps alive, so it has to outlive their use. The search reads the store through that handle, and
 * a read that fails is reported as a test failure while the search goes on with an empty list.
 */
#include "app/tests/service_test_support.h"

#include <algorithm>
#include <utility>

#include "app/agent/agent_service.h"
#include "app/mail/mail_service.h"
#include "app/notify/notify_service.h"
#include "app/settings/settings_service.h"
#include "core/records/agent_ask.h"
#include "core/records/assignment.h"
#include "core/records/mail_rule.h"
#include "core/records/memory.h"
#include "core/store/sqlite_store.h"

namespace tandrel::testing_support {

// Members are initialised in declaration order, and services is declared first, so the later ones
// may reach through it. They must not use `opened`, which has been moved from by then.
TestApp::TestApp(AppServices opened)
    : services(std::move(opened)),
      core(services.context->core),
      user_settings(services.settings->live_settings()->user_settings),
      ai_runtime(ai_runtime_of(services)),
      channels(services.notify->channel_state()->channels),
      credentials(services.context->credentials),
      toast_notifier(services.notify->senders().toast_notifier),
      bubble_sink(services.notify->senders().bubble_sink),
      webhook_sender(services.notify->senders().webhook_sender),
      webhook_settings(services.notify->channel_state()->webhook_settings),
      cloud_on(services.notify->channel_state()->cloud_on),
      mail_sender(services.mail->senders().mail_sender),
      sent_archiver(services.mail->senders().sent_archiver),
      last_tick_at(services.agent->last_tick_at()),
      app_version(services.context->app_version) {}

std::vector<std::string> candidates_without_ask(TestApp& service) {
  SqliteStore& store = *service.core->store();
  std::vector<std::string> pending;
  auto memory = store.list_memory_candidates();
  EXPECT_TRUE(memory);
  for (const MemoryCandidate& c : memory ? *memory : std::vector<MemoryCandidate>{}) {
    if (c.status == MemoryCandidateStatus::Pending) pending.push_back(c.id);
  }
  auto rules = store.list_rule_candidates();
  EXPECT_TRUE(rules);
  for (const RuleCandidate& c : rules ? *rules : std::vector<RuleCandidate>{}) {
    if (c.status == RuleCandidateStatus::Pending) pending.push_back(c.id);
  }
  auto assignments = store.list_assignment_candidates(AssignmentCandidateStatus::Pending);
  EXPECT_TRUE(assignments);
  for (const AssignmentCandidate& c :
       assignments ? *assignments : std::vector<AssignmentCandidate>{}) {
    pending.push_back(c.id);
  }
  auto asks = store.list_agent_asks(std::nullopt);
  EXPECT_TRUE(asks);
  // An id is dropped when an open approval ask has it as its origin; a pending candidate whose ask
  // is already closed stays listed. If the asks could not be read, nothing is dropped.
  std::erase_if(pending, [&](const std::string& id) {
    const AskOrigin origin{AskOrigin::Candidate{id}};
    return asks && std::any_of(asks->begin(), asks->end(), [&](const AgentAsk& a) {
             return a.kind == AskKind::Approval && a.origin == origin &&
                    is_open_ask_status(a.status);
           });
  });
  return pending;
}

}  // namespace tandrel::testing_support

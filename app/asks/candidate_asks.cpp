// Approval asks of candidates: every pending memory, rule and assignment candidate gets one open
// approval ask whose two options approve or reject it, and an open ask whose candidate has been
// decided meanwhile, by whatever path (its own screen, another ask, the chat, the archiving of
// old candidates), is withdrawn. Runs right after each write of what it reads (a candidate made
// or decided, an open ask dismissed or expired), so that a list or a snapshot read after it
// finds the asks in place and never writes them itself; the tick runs it too, for what an
// earlier run could not finish. It must change nothing when every candidate is as its asks say.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/asks/ask_service.h"
#include "app/service_context.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The texts of one kind of candidate's ask; each "{}" takes the shown text.
struct CandidateAskTexts {
  std::string_view question;
  std::string_view approve_label;
  std::string_view dismiss_label;
};

constexpr CandidateAskTexts kMemoryTexts{"记住「{}」？", "记住", "忽略"};
constexpr CandidateAskTexts kRuleTexts{"启用规则「{}」？", "启用", "拒绝"};
constexpr CandidateAskTexts kAssignmentTexts{"创建嘱托「{}」？", "创建", "忽略"};

bool has_open_approval_ask(const std::vector<AgentAsk>& asks, const std::string& candidate_id) {
  const AskOrigin origin{AskOrigin::Candidate{candidate_id}};
  return std::any_of(asks.begin(), asks.end(), [&](const AgentAsk& a) {
    return is_open_ask_status(a.status) && a.kind == AskKind::Approval && a.origin == origin;
  });
}

CoreResult<AgentAsk> candidate_ask(const CandidateAskTexts& texts, const std::string& id,
                                   const std::string& shown) {
  const std::string question =
      fmt::format(fmt::runtime(texts.question), truncate_with_ellipsis(shown));
  std::vector<AskOption> options = {
      {"approve", std::string(texts.approve_label), {SideEffect::ApproveCandidate{id}}},
      {"dismiss", std::string(texts.dismiss_label), {SideEffect::DismissCandidate{id}}},
  };
  // The label keeps the whole text; only the question is shortened.
  std::vector<ContextRef> context = {ContextRef{ContextKind::Candidate, id, shown}};
  return create_agent_ask(AskKind::Approval, AskUrgency::Whenever, question, std::move(context),
                          std::move(options), AskOrigin{AskOrigin::Candidate{id}}, std::nullopt);
}

}  // namespace

AppResult<uint64_t> AskService::derive_candidate_asks() {
  // Two derivations that both read the open asks before either posts would each post an ask
  // for the same candidate, so they take turns. Only store calls run under it.
  static std::mutex derive_mutex;
  std::lock_guard hold(derive_mutex);
  auto& store = *context_->core->store();
  // Only open asks decide whether a candidate still needs one, and only they are withdrawn.
  std::vector<AgentAsk> asks;
  for (AskStatus status : {AskStatus::Pending, AskStatus::BubbleShown}) {
    auto some = store.list_agent_asks(status);
    if (!some) return unexpected(core_error(std::move(some).error()));
    asks.insert(asks.end(), std::make_move_iterator(some->begin()),
                std::make_move_iterator(some->end()));
  }
  auto memory = store.list_memory_candidates();
  if (!memory) return unexpected(core_error(std::move(memory).error()));
  auto rules = store.list_rule_candidates();
  if (!rules) return unexpected(core_error(std::move(rules).error()));
  auto assignments = store.list_assignment_candidates(std::nullopt);
  if (!assignments) return unexpected(core_error(std::move(assignments).error()));

  // Whether each known candidate still waits for the user. An id no candidate has (a held batch
  // of cloud changes asks with the same origin) is not this derivation's to withdraw.
  std::unordered_map<std::string, bool> waiting;
  for (const MemoryCandidate& c : *memory) {
    waiting.emplace(c.id, c.status == MemoryCandidateStatus::Pending);
  }
  for (const RuleCandidate& c : *rules) {
    waiting.emplace(c.id, c.status == RuleCandidateStatus::Pending);
  }
  for (const AssignmentCandidate& c : *assignments) {
    waiting.emplace(c.id, c.status == AssignmentCandidateStatus::Pending);
  }

  // An approval ask about a candidate decided meanwhile asks about nothing any more. It is
  // withdrawn only while it is still open, in one hold, so an answer given since the list (the
  // very answer that decided the candidate, say) stays recorded.
  std::vector<AgentAsk> still_open;
  for (AgentAsk& ask : asks) {
    const auto* origin = std::get_if<AskOrigin::Candidate>(&ask.origin.v);
    const auto known = origin ? waiting.find(origin->id) : waiting.end();
    if (ask.kind != AskKind::Approval || known == waiting.end() || known->second) {
      still_open.push_back(std::move(ask));
      continue;
    }
    auto r = store.modify_agent_ask(ask.id, [](AgentAsk& live) -> CoreResult<ChangeAction> {
      if (!is_open_ask_status(live.status)) return ChangeAction::Keep;
      live.status = AskStatus::Superseded;
      return ChangeAction::Write;
    });
    if (!r) return unexpected(core_error(std::move(r).error()));
  }
  asks = std::move(still_open);

  uint64_t created = 0;
  auto ask_for = [&](const CandidateAskTexts& texts, const std::string& id,
                     const std::string& shown) -> AppResult<void> {
    if (has_open_approval_ask(asks, id)) return {};
    auto ask = candidate_ask(texts, id, shown);
    if (!ask) return unexpected(core_error(std::move(ask).error()));
    if (auto r = post_agent_ask(*ask); !r) return r;
    asks.push_back(std::move(*ask));
    ++created;
    return {};
  };

  for (const MemoryCandidate& c : *memory) {
    if (c.status != MemoryCandidateStatus::Pending) continue;
    if (auto r = ask_for(kMemoryTexts, c.id, c.title); !r) return unexpected(r.error());
  }
  for (const RuleCandidate& c : *rules) {
    if (c.status != RuleCandidateStatus::Pending) continue;
    if (auto r = ask_for(kRuleTexts, c.id, c.draft.source_utterance); !r) {
      return unexpected(r.error());
    }
  }
  for (const AssignmentCandidate& c : *assignments) {
    if (c.status != AssignmentCandidateStatus::Pending) continue;
    if (auto r = ask_for(kAssignmentTexts, c.id, c.draft.title); !r) {
      return unexpected(r.error());
    }
  }
  return created;
}

}  // namespace tandrel

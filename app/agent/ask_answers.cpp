// Answering an agent ask: the chosen option's side effect (candidate approvals, decision items,
// wake-ups, assignments, chat body access) and the answer recorded on the ask.
//
// The ask is claimed first: its status is checked and set to answered in one hold of the store,
// so a repeated click, a late answer or two answers at once can never run an approval, an
// assignment change or a rule creation a second time. Only the claimant runs the side effect;
// when that fails the claim is taken back, so the ask is again what it was before and the user
// may try once more.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/agent/agent_service.h"
#include "app/audit_note.h"
#include "app/chat/body_access.h"
#include "app/cloud/cloud_held.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "app/wire/rule_views.h"
#include "core/text/address.h"

namespace tandrel {
namespace {

// The key the sentinel list sends for an ask that offers no options.
constexpr std::string_view kAckKey = "ack";

constexpr uint32_t kRescheduleMinGapSeconds = 21'600;
constexpr int32_t kBodyAccessRulePriority = 90;

std::optional<AnsweredVia> parse_answer_channel(std::string_view text) {
  if (text == "bubble") return AnsweredVia::Bubble;
  if (text == "sentinel" || text == "sentinel_list") return AnsweredVia::SentinelList;
  if (text == "inline" || text == "inline_drawer") return AnsweredVia::InlineDrawer;
  if (text == "chat") return AnsweredVia::Chat;
  return std::nullopt;
}

// The side effect the key chooses: its option's, none for "ack" on an ask without options, and
// no value for a key that names nothing.
std::optional<SideEffect> chosen_effect(const AgentAsk& ask, std::string_view key) {
  for (const AskOption& option : ask.options) {
    if (option.key == key) return option.side_effect;
  }
  if (ask.options.empty() && key == kAckKey) return SideEffect{SideEffect::None{}};
  return std::nullopt;
}

// What the claim replaced, to put back when the side effect fails.
struct AnswerState {
  AskStatus status = AskStatus::Pending;
  std::optional<UtcTime> answered_at;
  std::optional<AskAnswer> answered_with;
};

// Changes the stored assignment in one hold, so an answer given beside another answer, an edit
// or a check never undoes what those wrote.
AppResult<void> change_assignment(SqliteStore& store, const std::string& id,
                                  const std::function<void(UserAssignment&)>& apply) {
  auto changed =
      store.modify_user_assignment(id, [&](UserAssignment& a) -> CoreResult<ChangeAction> {
        apply(a);
        return ChangeAction::Write;
      });
  if (!changed) return unexpected(core_error(std::move(changed).error()));
  if (!*changed) return unexpected(AppError::NotFound("assignment " + id));
  return {};
}

// The outcome of an operation whose view the answer does not need.
template <class T>
AppResult<void> done(AppResult<T> result) {
  if (!result) return unexpected(std::move(result).error());
  return {};
}

// Runs one side effect. Kept apart from the ask so that the claim and its undo stay in one
// place; every error is returned as the operation it called gave it.
struct EffectRunner {
  AgentService& service;
  SqliteStore& store;

  AppResult<void> operator()(const SideEffect::None&) { return {}; }
  AppResult<void> operator()(const SideEffect::OpenDeepLink&) { return {}; }

  // The same id is looked up as a memory, then a rule, then an assignment candidate; the first
  // kind that has it decides. A batch of held cloud changes is answered by its own operations.
  AppResult<void> operator()(const SideEffect::ApproveCandidate& e) {
    if (is_cloud_change_batch(e.candidate_id)) {
      return service.ports().approve_cloud_changes(e.candidate_id);
    }
    return on_candidate(
        e.candidate_id, [&] { return service.ports().approve_memory_candidate(e.candidate_id); },
        [&] { return done(service.ports().approve_rule_candidate(e.candidate_id, std::nullopt)); },
        [&] { return done(service.ports().approve_assignment_candidate(e.candidate_id)); });
  }

  AppResult<void> operator()(const SideEffect::DismissCandidate& e) {
    if (is_cloud_change_batch(e.candidate_id)) {
      return service.ports().reject_cloud_changes(e.candidate_id);
    }
    return on_candidate(
        e.candidate_id, [&] { return service.ports().reject_memory_candidate(e.candidate_id); },
        [&] { return done(service.ports().reject_rule_candidate(e.candidate_id)); },
        [&] { return done(service.ports().reject_assignment_candidate(e.candidate_id)); });
  }

  AppResult<void> operator()(const SideEffect::ResolveDecisionItem& e) {
    return set_decision(e.decision_id, DecisionStatus::Resolved);
  }

  // Only the named item is dismissed, whatever the scope says: reaching the sender's other
  // items is a decision the user has not been shown.
  AppResult<void> operator()(const SideEffect::DismissDecisionItem& e) {
    return set_decision(e.decision_id, DecisionStatus::Dismissed);
  }

  // The snooze sets only the fields it owns in one hold, so a wake-up the runner is handling
  // meanwhile keeps whatever else it wrote.
  AppResult<void> operator()(const SideEffect::SnoozeWakeup& e) {
    auto snoozed =
        store.modify_agent_wakeup(e.wakeup_id, [&](AgentWakeup& w) -> CoreResult<ChangeAction> {
          w.wake_at = e.until;
          w.status = WakeupStatus::Pending;
          w.fired_at.reset();
          w.last_error.reset();
          return ChangeAction::Write;
        });
    if (!snoozed) return unexpected(core_error(std::move(snoozed).error()));
    if (!*snoozed) return unexpected(AppError::NotFound("wakeup " + e.wakeup_id));
    return {};
  }

  AppResult<void> operator()(const SideEffect::CompleteAssignment& e) {
    return change_assignment(store, e.id, [](UserAssignment& a) {
      a.mark_completed(std::nullopt, "用户通过 AgentAsk 标记完成");
    });
  }

  // The assignment is saved before its new wake-up; a failing wake-up leaves it active with its
  // new history entry. A wake-up the assignment already has is left as it is.
  AppResult<void> operator()(const SideEffect::RescheduleAssignment& e) {
    if (auto r = change_assignment(store, e.id,
                                   [](UserAssignment& a) {
                                     a.status = AssignmentStatus::Active;
                                     a.push_history(AssignmentEventKind::ActionExecuted,
                                                    std::nullopt, "用户重排嘱托检查时间");
                                   });
        !r) {
      return r;
    }
    const AgentWakeup wakeup =
        AgentWakeup::create(WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment, e.id,
                            e.until, "assignment rescheduled by user", kRescheduleMinGapSeconds);
    if (auto r = store.upsert_agent_wakeup(wakeup); !r) {
      return unexpected(core_error(std::move(r).error()));
    }
    return {};
  }

  AppResult<void> operator()(const SideEffect::DismissAssignment& e) {
    return change_assignment(store, e.id, [](UserAssignment& a) {
      a.status = AssignmentStatus::Dismissed;
      a.push_history(AssignmentEventKind::StatusChanged, std::nullopt,
                     "用户通过 AgentAsk 取消嘱托");
    });
  }

  AppResult<void> operator()(const SideEffect::GrantBodyAccessOnce& e) {
    return service.ports().grant_body_access_once(e.session_id, e.scope, e.target);
  }

  // The one-time grant first (it stays even if the standing rule then fails), then an allow
  // rule with action ai_judge for the sender unless an enabled one exists.
  AppResult<void> operator()(const SideEffect::GrantBodyAccessAlways& e) {
    if (auto r = service.ports().grant_body_access_once(e.session_id, e.scope, e.target); !r)
      return r;
    std::string key;
    if (e.scope == kBodyAccessScopeEvent) {
      auto event = store.get_mail_event(e.target);
      if (!event) return unexpected(core_error(std::move(event).error()));
      if (!*event) return unexpected(AppError::NotFound("mail event " + e.target));
      key = lowercase_angle_address((*event)->sender);
    } else {
      key = lowercase_angle_address(e.target);
    }

    auto rules = store.list_mail_rules();
    if (!rules) return unexpected(core_error(std::move(rules).error()));
    std::vector<MailRule> enabled;
    for (MailRule& rule : *rules) {
      if (rule.enabled) enabled.push_back(std::move(rule));
    }
    if (sender_has_body_access_rule(enabled, key)) return {};

    RulePredicate predicate;
    predicate.sender = key;
    MailRule rule = MailRule::create(RuleType::Allow, key, predicate, RuleAction::AiJudge,
                                     kBodyAccessRulePriority);
    rule.source_utterance = "正文授权创建";
    if (auto r = store.upsert_mail_rule(rule); !r) {
      return unexpected(core_error(std::move(r).error()));
    }
    return record_audit_note(store, "note", "已创建正文深读规则", key, rule.id);
  }

  template <class Memory, class Rule, class Assignment>
  AppResult<void> on_candidate(const std::string& id, Memory memory, Rule rule,
                               Assignment assignment) {
    auto as_memory = store.get_memory_candidate(id);
    if (!as_memory) return unexpected(core_error(std::move(as_memory).error()));
    if (*as_memory) return memory();
    auto as_rule = store.get_rule_candidate(id);
    if (!as_rule) return unexpected(core_error(std::move(as_rule).error()));
    if (*as_rule) return rule();
    auto as_assignment = store.get_assignment_candidate(id);
    if (!as_assignment) return unexpected(core_error(std::move(as_assignment).error()));
    if (*as_assignment) return assignment();
    return unexpected(AppError::NotFound("candidate " + id));
  }

  AppResult<void> set_decision(const std::string& id, DecisionStatus status) {
    return done(service.ports().set_decision_item_status(id, status));
  }
};

}  // namespace

AppResult<AgentAskDto> AgentService::answer_agent_ask(const std::string& id,
                                                      const std::string& option_key,
                                                      const std::optional<std::string>& note,
                                                      const std::string& answered_via) {
  auto& store = *context_->core->store();
  auto found = store.get_agent_ask(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("agent ask " + id));
  // An ask's options never change once it is posted, so the effect read here is the one the
  // claim below answers.
  const std::optional<SideEffect> effect = chosen_effect(**found, option_key);
  if (!effect) return unexpected(AppError::Validation("该回应选项不存在"));
  const std::optional<AnsweredVia> via = parse_answer_channel(answered_via);
  if (!via) {
    return unexpected(AppError::Validation(fmt::format("unknown answer channel {}", answered_via)));
  }

  const AskAnswer answer{option_key, note, *via};
  AnswerState before;
  auto claimed = store.modify_agent_ask(id, [&](AgentAsk& ask) -> CoreResult<ChangeAction> {
    before = AnswerState{ask.status, ask.answered_at, ask.answered_with};
    if (auto r = answer_agent_ask_record(ask, answer); !r) return unexpected(std::move(r).error());
    return ChangeAction::Write;
  });
  if (!claimed) return unexpected(core_error(std::move(claimed).error()));
  if (!*claimed) return unexpected(AppError::NotFound("agent ask " + id));
  const AgentAsk answered = std::move(**claimed);

  auto effect_result = std::visit(EffectRunner{*this, store}, effect->v);
  if (!effect_result) {
    // Nobody else can have changed an answered ask since the claim (answered is final), so it
    // is still ours; the check keeps the undo from touching anything it did not write. Should
    // the undo itself fail, the ask stays answered and the effect's error is still what the
    // caller sees.
    (void)store.modify_agent_ask(id, [&](AgentAsk& ask) -> CoreResult<ChangeAction> {
      if (ask.status != AskStatus::Answered || ask.answered_at != answered.answered_at ||
          ask.answered_with != answered.answered_with) {
        return ChangeAction::Keep;
      }
      ask.status = before.status;
      ask.answered_at = before.answered_at;
      ask.answered_with = before.answered_with;
      return ChangeAction::Write;
    });
    return unexpected(std::move(effect_result).error());
  }
  return AgentAskDto::from_record(answered);
}

}  // namespace tandrel

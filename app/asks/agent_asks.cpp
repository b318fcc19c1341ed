// Agent asks: posting one (its channel plan fitted to the bubble settings, older open asks of the
// same kind and origin superseded), the ask list with its archive window, dismissing, and the
// nudge about an assignment that shows no success signal.
#include "app/asks/agent_asks.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "app/asks/ask_service.h"
#include "app/service_context.h"
#include "app/settings/settings_blob.h"
#include "app/wire/core_views.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr uint32_t kClarificationMinBubbleSeconds = 300;
constexpr size_t kQuestionMaxChars = 200;
constexpr size_t kQuestionCutChars = 197;

struct BubbleSettings {
  bool bubble_for_nudges = true;
  uint32_t ttl_now = 0;
  uint32_t ttl_today = 0;
};

// The plan an ask is stored with: clarifications and nudges follow the user's bubble settings,
// every other ask keeps the plan it came with.
ChannelPlan posting_plan(const AgentAsk& ask, const BubbleSettings& s) {
  using Bubble = ChannelPlan::BubbleThenSentinel;
  if (ask.kind == AskKind::Clarification && ask.urgency == AskUrgency::Now) {
    return {Bubble{std::max(s.ttl_now, kClarificationMinBubbleSeconds)}};
  }
  if (ask.kind == AskKind::Nudge) {
    if (!s.bubble_for_nudges) return {ChannelPlan::SentinelOnly{}};
    if (ask.urgency == AskUrgency::Now) return {Bubble{s.ttl_now}};
    if (ask.urgency == AskUrgency::Today) return {Bubble{s.ttl_today}};
  }
  return ask.channel_plan;
}

// The open asks (pending, then bubble shown). Only open asks can be superseded, and the closed
// ones pile up over the years, so they are not read. Pending comes first so that an ask being
// shown as a bubble meanwhile is found by one of the two reads.
CoreResult<std::vector<AgentAsk>> list_open_asks(SqliteStore& store) {
  auto open = store.list_agent_asks(AskStatus::Pending);
  if (!open) return open;
  auto shown = store.list_agent_asks(AskStatus::BubbleShown);
  if (!shown) return shown;
  open->insert(open->end(), std::make_move_iterator(shown->begin()),
               std::make_move_iterator(shown->end()));
  return open;
}

// The listing rule at a given archive window in days.
bool listed_within(const AgentAsk& ask, UtcTime now, uint32_t archive_days) {
  if (is_open_ask_status(ask.status)) return true;
  const UtcTime reference = ask.answered_at       ? *ask.answered_at
                            : ask.bubble_shown_at ? *ask.bubble_shown_at
                                                  : ask.created_at;
  const int64_t span = static_cast<int64_t>(std::max<uint32_t>(archive_days, 1)) * kSecondsPerDay;
  // A window reaching before the earliest representable time keeps everything.
  if (now.seconds < std::numeric_limits<int64_t>::min() + span) return true;
  return reference >= UtcTime{now.seconds - span, now.nanos};
}

uint32_t archive_days(const AskService::Ports& ports) {
  return ports.user_settings().auto_archive_answered_after_days;
}

// A generated question may carry a long text (an error, the user's own message); rather than
// have the whole ask refused, it is cut to fit.
std::string fit_ask_question(std::string_view question) {
  const std::string_view trimmed = trim_unicode_whitespace(question);
  if (char_count(trimmed) <= kQuestionMaxChars) return std::string(trimmed);
  return truncate_chars(trimmed, kQuestionCutChars);
}

}  // namespace

std::vector<ContextRef> assignment_context_refs(const UserAssignment& assignment) {
  return {ContextRef{ContextKind::Assignment, assignment.id, assignment.title}};
}

AskService::AskService(std::shared_ptr<ServiceContext> context, Ports ports)
    : context_(std::move(context)), ports_(std::move(ports)) {}

AppResult<void> AskService::post_agent_ask(AgentAsk ask) {
  const UserSettings user = ports_.user_settings();
  const BubbleSettings settings{user.bubble_for_nudges, user.bubble_ttl_seconds_now,
                                user.bubble_ttl_seconds_today};
  ask.channel_plan = posting_plan(ask, settings);

  auto& store = *context_->core->store();
  auto open = list_open_asks(store);
  if (!open) return unexpected(core_error(std::move(open).error()));
  for (const AgentAsk& older : *open) {
    if (older.kind != ask.kind || older.origin != ask.origin) continue;
    // Only while it is still open: an answer given since the list stays recorded.
    auto r = store.modify_agent_ask(older.id, [](AgentAsk& live) -> CoreResult<ChangeAction> {
      if (!is_open_ask_status(live.status)) return ChangeAction::Keep;
      live.status = AskStatus::Superseded;
      return ChangeAction::Write;
    });
    if (!r) return unexpected(core_error(std::move(r).error()));
  }
  if (auto r = store.upsert_agent_ask(ask); !r) return unexpected(core_error(r.error()));
  return {};
}

bool AskService::is_ask_listed(const AgentAsk& ask, UtcTime now) const {
  return listed_within(ask, now, archive_days(ports_));
}

AppResult<std::vector<AgentAskDto>> AskService::list_agent_asks() {
  auto asks = context_->core->store()->list_agent_asks(std::nullopt);
  if (!asks) return unexpected(core_error(std::move(asks).error()));

  const uint32_t days = archive_days(ports_);
  const UtcTime now = now_utc();
  std::vector<AgentAskDto> listed;
  for (const AgentAsk& ask : *asks) {
    if (listed.size() == kAskListLimit) break;
    if (listed_within(ask, now, days)) listed.push_back(AgentAskDto::from_record(ask));
  }
  return listed;
}

AppResult<AgentAskDto> AskService::dismiss_agent_ask(const std::string& id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  // Checked and changed in one hold: a dismissal must not turn an answer given meanwhile back
  // into an ask that can be answered (and its side effect run) again.
  auto changed = core->store()->modify_agent_ask(id, [](AgentAsk& ask) -> CoreResult<ChangeAction> {
    if (is_terminal_ask_status(ask.status)) return ChangeAction::Keep;
    ask.status = AskStatus::Dismissed;
    return ChangeAction::Write;
  });
  if (!changed) return unexpected(core_error(std::move(changed).error()));
  if (!*changed) return unexpected(AppError::NotFound("agent ask " + id));
  // A candidate still waiting for the user keeps an open approval ask.
  if (auto derived = derive_candidate_asks(); !derived) return unexpected(derived.error());
  return AgentAskDto::from_record(**changed);
}

AppResult<void> AskService::post_unmet_assignment_ask(const UserAssignment& assignment,
                                                      AskUrgency urgency,
                                                      const std::optional<std::string>& message) {
  std::optional<std::string> given = message ? trim_to_option(*message) : std::nullopt;
  const std::string question = fit_ask_question(
      given ? *given
            : fmt::format("嘱托「{}」还没有看到达成信号，要处理一下吗？", assignment.title));

  // The snooze is fixed when the ask is made, however late the user answers it.
  const UtcTime now = now_utc();
  const UtcTime until{now.seconds + kSecondsPerDay, now.nanos};
  std::vector<AskOption> options = {
      {"complete", "标记完成", {SideEffect::CompleteAssignment{assignment.id}}},
      {"snooze_24h", "明天再看", {SideEffect::RescheduleAssignment{assignment.id, until}}},
      {"dismiss", "取消嘱托", {SideEffect::DismissAssignment{assignment.id}}},
  };
  auto ask = create_agent_ask(AskKind::Nudge, urgency, question,
                              assignment_context_refs(assignment), std::move(options),
                              AskOrigin{AskOrigin::Assignment{assignment.id}}, std::nullopt);
  if (!ask) return unexpected(core_error(std::move(ask).error()));
  return post_agent_ask(std::move(*ask));
}

}  // namespace tandrel

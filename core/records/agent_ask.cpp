/*
 * Creates agent asks and moves them through their statuses. create_agent_ask validates its input
 * and returns a pending ask with its channel plan already chosen; from then on the ask changes
 * only through expire_if_due or answer_agent_ask_record here, or by direct writes to its public
 * fields. The two status predicates decide which changes are allowed, and Dismissed satisfies
 * neither, so a dismissed ask cannot expire but can still be answered.
 */
#include "core/records/agent_ask.h"

#include "core/json/codec_impl.h"
#include "core/json/shape_impl.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The first channel plan of a new ask, by its kind and urgency.
ChannelPlan initial_channel_plan(AskKind kind, AskUrgency urgency) {
  const ChannelPlan sentinel{ChannelPlan::SentinelOnly{}};
  switch (kind) {
    case AskKind::Clarification:
      // An urgent clarification gets a 300-second bubble; at any other urgency it goes straight to
      // the sentinel list.
      if (urgency == AskUrgency::Now) return {ChannelPlan::BubbleThenSentinel{300}};
      return sentinel;
    case AskKind::Approval:
      return sentinel;
    // Both kinds stay inline whatever the urgency.
    case AskKind::Confirmation:
    case AskKind::BlockingClarification:
      return {ChannelPlan::InlineOnly{}};
    case AskKind::Nudge:
      if (urgency == AskUrgency::Now) return {ChannelPlan::BubbleThenSentinel{120}};
      if (urgency == AskUrgency::Today) return {ChannelPlan::BubbleThenSentinel{600}};
      return sentinel;
  }
  // Reached only if kind holds a value outside the enumerators, since each case above returns.
  return sentinel;
}

}  // namespace

bool is_open_ask_status(AskStatus s) {
  return s == AskStatus::Pending || s == AskStatus::BubbleShown;
}

bool is_terminal_ask_status(AskStatus s) {
  return s == AskStatus::Answered || s == AskStatus::Expired || s == AskStatus::Superseded;
}

void AgentAsk::expire_if_due(UtcTime now) {
  if (kind == AskKind::Approval) return;
  if (!expires_at) return;
  // The bound is inclusive: an ask expiring at second 100 is left alone at 99 and expires at 100.
  if (now < *expires_at) return;
  if (is_open_ask_status(status)) status = AskStatus::Expired;
}

CoreResult<AgentAsk> create_agent_ask(AskKind kind, AskUrgency urgency, std::string_view question,
                                      std::vector<ContextRef> context_refs,
                                      std::vector<AskOption> options, AskOrigin origin,
                                      std::optional<UtcTime> expires_at) {
  const std::string_view trimmed = trim_unicode_whitespace(question);
  const size_t chars = char_count(trimmed);
  // Counted after trimming, so a question of nothing but whitespace has 0 characters and is
  // refused; 200 pass and 201 fail.
  if (chars < 1 || chars > 200) {
    return unexpected(CoreError::Validation("agent ask question must be 1..=200 chars"));
  }
  if (kind == AskKind::Approval && expires_at) {
    return unexpected(CoreError::Validation("approval asks must not expire automatically"));
  }
  AgentAsk ask;
  ask.id = make_prefixed_id("ask");
  ask.kind = kind;
  ask.urgency = urgency;
  ask.question = std::string(trimmed);
  ask.context_refs = std::move(context_refs);
  ask.options = std::move(options);
  ask.origin = std::move(origin);
  ask.channel_plan = initial_channel_plan(kind, urgency);
  ask.status = AskStatus::Pending;
  ask.created_at = now_utc();
  ask.expires_at = expires_at;
  return ask;
}

CoreResult<void> answer_agent_ask_record(AgentAsk& ask, AskAnswer answer) {
  // Checked before any write, so a refused answer leaves the earlier answer and its time intact.
  if (is_terminal_ask_status(ask.status)) {
    return unexpected(CoreError::Validation("agent ask is already terminal"));
  }
  ask.status = AskStatus::Answered;
  ask.answered_at = now_utc();
  ask.answered_with = std::move(answer);
  return {};
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AskOrigin);
TANDREL_JSON_INSTANTIATE_SHAPE(AskOrigin);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ContextRef);
TANDREL_JSON_INSTANTIATE_SHAPE(ContextRef);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AskAnswer);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AgentAsk);

}  // namespace tandrel

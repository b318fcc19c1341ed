// Agent asks: questions the assistant puts to the user and that wait for an answer, with the
// records they are about, the options offered, where they came from, how they reach the user,
// and their progress up to the recorded answer.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/ask_effects.h"
#include "core/records/json_entry.h"
#include "core/records/shared_enums.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The sort of question; it steers the initial channel plan, and approval asks never expire.
enum class AskKind { Clarification, Approval, Confirmation, Nudge, BlockingClarification };

// Where an ask stands. Pending and BubbleShown are open; Answered, Expired and Superseded are
// terminal; Dismissed is neither (a dismissed ask may still be answered).
enum class AskStatus { Pending, BubbleShown, Answered, Dismissed, Expired, Superseded };

// What sort of record a context reference names.
enum class ContextKind {
  Event,
  Sender,
  Thread,
  Decision,
  Focus,
  Candidate,
  Wakeup,
  Assignment,
  OutgoingMessage,
};

// Where the user answered.
enum class AnsweredVia { Bubble, SentinelList, InlineDrawer, Chat };

template <>
struct EnumNames<AskKind> {
  static constexpr std::string_view name = "AskKind";
  static constexpr std::array<std::string_view, 5> names = {
      "clarification", "approval", "confirmation", "nudge", "blocking_clarification"};
};

template <>
struct EnumNames<AskStatus> {
  static constexpr std::string_view name = "AskStatus";
  static constexpr std::array<std::string_view, 6> names = {
      "pending", "bubble_shown", "answered", "dismissed", "expired", "superseded"};
};

template <>
struct EnumNames<ContextKind> {
  static constexpr std::string_view name = "ContextKind";
  static constexpr std::array<std::string_view, 9> names = {
      "event",     "sender", "thread",     "decision",        "focus",
      "candidate", "wakeup", "assignment", "outgoing_message"};
};

template <>
struct EnumNames<AnsweredVia> {
  static constexpr std::string_view name = "AnsweredVia";
  static constexpr std::array<std::string_view, 4> names = {"bubble", "sentinel_list",
                                                            "inline_drawer", "chat"};
};

// Whether an ask in this status still waits for the user (pending or bubble shown).
bool is_open_ask_status(AskStatus s);
// Whether an ask in this status takes no answer any more (answered, expired, superseded).
bool is_terminal_ask_status(AskStatus s);

// What raised an ask: the id of its harness run, candidate, wake-up or assignment (each written
// as a bare JSON string value), or the user by hand.
struct AskOrigin {
  struct HarnessRun {
    std::string id;
    bool operator==(const HarnessRun&) const = default;
  };
  struct Candidate {
    std::string id;
    bool operator==(const Candidate&) const = default;
  };
  struct Wakeup {
    std::string id;
    bool operator==(const Wakeup&) const = default;
  };
  struct Assignment {
    std::string id;
    bool operator==(const Assignment&) const = default;
  };
  struct Manual {
    bool operator==(const Manual&) const = default;
  };
  std::variant<HarnessRun, Candidate, Wakeup, Assignment, Manual> v;
  bool operator==(const AskOrigin&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AskOrigin)
};

// A pointer from an ask to a record it is about.
struct ContextRef {
  ContextKind kind = ContextKind::Event;
  std::string id;
  std::optional<std::string> label;
  bool operator==(const ContextRef&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ContextRef)
};

// The recorded answer: the chosen option's key ("ack" for an ask without options), the user's
// note, and where the user answered.
struct AskAnswer {
  std::string option_key;
  std::optional<std::string> note;
  AnsweredVia answered_via = AnsweredVia::Bubble;
  bool operator==(const AskAnswer&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AskAnswer)
};

struct AgentAsk {
  std::string id;
  AskKind kind = AskKind::Clarification;
  AskUrgency urgency = AskUrgency::Now;
  std::string question;
  std::vector<ContextRef> context_refs;
  std::vector<AskOption> options;
  AskOrigin origin;
  ChannelPlan channel_plan;
  AskStatus status = AskStatus::Pending;
  UtcTime created_at;
  std::optional<UtcTime> expires_at;
  std::optional<UtcTime> bubble_shown_at;
  std::optional<UtcTime> answered_at;
  std::optional<AskAnswer> answered_with;

  // Moves an open ask whose expiry has come (expires_at <= now) to expired. Approval asks,
  // asks without expiry and asks in any other status stay as they are. Cannot fail.
  void expire_if_due(UtcTime now);

  bool operator==(const AgentAsk&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AgentAsk)
};

// A new pending ask with a new "ask" id, the question trimmed, created now, and the channel plan
// its kind and urgency call for. Fails with Validation "agent ask question must be 1..=200 chars"
// when the trimmed question is empty or longer than 200 characters, then with "approval asks
// must not expire automatically" for an approval ask given an expiry.
CoreResult<AgentAsk> create_agent_ask(AskKind kind, AskUrgency urgency, std::string_view question,
                                      std::vector<ContextRef> context_refs,
                                      std::vector<AskOption> options, AskOrigin origin,
                                      std::optional<UtcTime> expires_at);

// Records the answer: status answered, answered_at now, answered_with the given answer; nothing
// else changes. Fails with Validation "agent ask is already terminal" (the ask unchanged) when
// the ask is answered, expired or superseded. Does not check the key against the options.
CoreResult<void> answer_agent_ask_record(AgentAsk& ask, AskAnswer answer);

template <>
struct TaggedFields<AskOrigin> {
  static constexpr std::string_view name = "AskOrigin";
  template <class T = AskOrigin>
  static inline const auto kinds = std::tuple{
      newtype_kind("harness_run", &T::HarnessRun::id),
      newtype_kind("candidate", &T::Candidate::id),
      newtype_kind("wakeup", &T::Wakeup::id),
      newtype_kind("assignment", &T::Assignment::id),
      unit_kind<typename T::Manual>("manual", "Manual"),
  };
};
TANDREL_JSON_EXTERN_CODEC(AskOrigin);

template <>
struct Fields<ContextRef> {
  static constexpr std::string_view name = "ContextRef";
  template <class T = ContextRef>
  static inline const auto list = std::tuple{
      required("kind", &T::kind),
      required("id", &T::id),
      defaulted("label", &T::label, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ContextRef);

template <>
struct Fields<AskAnswer> {
  static constexpr std::string_view name = "AskAnswer";
  template <class T = AskAnswer>
  static inline const auto list = std::tuple{
      required("option_key", &T::option_key),
      defaulted("note", &T::note, std::nullopt),
      required("answered_via", &T::answered_via),
  };
};
TANDREL_JSON_EXTERN_CODEC(AskAnswer);

template <>
struct Fields<AgentAsk> {
  static constexpr std::string_view name = "AgentAsk";
  template <class T = AgentAsk>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("urgency", &T::urgency),
      required("question", &T::question),
      defaulted("context_refs", &T::context_refs, std::vector<ContextRef>{}),
      defaulted("options", &T::options, std::vector<AskOption>{}),
      required("origin", &T::origin),
      required("channel_plan", &T::channel_plan),
      required("status", &T::status),
      required("created_at", &T::created_at),
      defaulted("expires_at", &T::expires_at, std::nullopt),
      defaulted("bubble_shown_at", &T::bubble_shown_at, std::nullopt),
      defaulted("answered_at", &T::answered_at, std::nullopt),
      defaulted("answered_with", &T::answered_with, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(AgentAsk);

}  // namespace tandrel

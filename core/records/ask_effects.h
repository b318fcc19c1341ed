// What an answer to an agent ask sets off, and how an ask reaches the user: the options of an
// ask with the side effect of each, and its channel plan. These are plain values; the ask-answer
// handler and the ask delivery act on them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/time/utc_time.h"

namespace tandrel {

// Whether a dismissed decision item was meant alone or for its sender.
enum class DismissScope { Single, Sender };

// The names stand in the same order as the enumerators, Single then Sender. A new scope needs its
// name at the same position and a larger array size.
template <>
struct EnumNames<DismissScope> {
  static constexpr std::string_view name = "DismissScope";
  static constexpr std::array<std::string_view, 2> names = {"single", "sender"};
};

// The one action carried out when the user picks an option. Written {"kind":...,"value":{...}};
// `none` is written with its kind alone.
struct SideEffect {
  // Empty, yet it still needs its own equality: the variant's comparison requires one from every
  // alternative, and without it SideEffect's defaulted operator== would be deleted.
  struct None {
    bool operator==(const None&) const = default;
  };
  // Holds the same single field as DismissCandidate. The two are kept apart by type alone, so an
  // approval never compares equal to a dismissal of the same candidate.
  struct ApproveCandidate {
    std::string candidate_id;
    bool operator==(const ApproveCandidate&) const = default;
  };
  struct DismissCandidate {
    std::string candidate_id;
    bool operator==(const DismissCandidate&) const = default;
  };
  struct ResolveDecisionItem {
    std::string decision_id;
    bool operator==(const ResolveDecisionItem&) const = default;
  };
  struct DismissDecisionItem {
    std::string decision_id;
    // Has no default value, so code that builds this effect should set it explicitly; a plain
    // local declaration without braces leaves it indeterminate.
    DismissScope scope;
    bool operator==(const DismissDecisionItem&) const = default;
  };
  struct SnoozeWakeup {
    std::string wakeup_id;
    // An absolute moment, not a duration: snoozing by an hour means storing the current time plus
    // 3600 seconds.
    UtcTime until;
    bool operator==(const SnoozeWakeup&) const = default;
  };
  struct OpenDeepLink {
    std::string route;
    bool operator==(const OpenDeepLink&) const = default;
  };
  struct CompleteAssignment {
    std::string id;
    bool operator==(const CompleteAssignment&) const = default;
  };
  // Besides the assignment's id, this carries the new moment, which CompleteAssignment and
  // DismissAssignment do not need.
  struct RescheduleAssignment {
    std::string id;
    UtcTime until;
    bool operator==(const RescheduleAssignment&) const = default;
  };
  struct DismissAssignment {
    std::string id;
    bool operator==(const DismissAssignment&) const = default;
  };
  // `scope` is free text here ("event" or "sender"), not a DismissScope.
  struct GrantBodyAccessOnce {
    std::string session_id;
    std::string scope;
    std::string target;
    bool operator==(const GrantBodyAccessOnce&) const = default;
  };
  // Field for field the same as GrantBodyAccessOnce; only the type, and the kind name written for
  // it, tells a lasting grant from a single one. Keep the two in step when a field is added.
  struct GrantBodyAccessAlways {
    std::string session_id;
    std::string scope;
    std::string target;
    bool operator==(const GrantBodyAccessAlways&) const = default;
  };
  // None comes first, so a default-constructed SideEffect does nothing. Moving another alternative
  // to the front would give every default-built option a real action. A new alternative also needs
  // its entry in TaggedFields<SideEffect> below and, if it has fields, its own Fields and codec
  // lines.
  std::variant<None, ApproveCandidate, DismissCandidate, ResolveDecisionItem, DismissDecisionItem,
               SnoozeWakeup, OpenDeepLink, CompleteAssignment, RescheduleAssignment,
               DismissAssignment, GrantBodyAccessOnce, GrantBodyAccessAlways>
      v;
  bool operator==(const SideEffect&) const = default;
  TANDREL_JSON_ENTRY_POINTS(SideEffect)
};

// One answer offered by an ask: its key (what an answer names), its button label and what
// choosing it does.
struct AskOption {
  // Should be distinct within one ask, since an answer carries only this text to say which option
  // was picked. answer_agent_ask_record does not compare it with the options.
  std::string key;
  std::string label;
  SideEffect side_effect;
  bool operator==(const AskOption&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AskOption)
};

// How an ask reaches the user: a bubble that stays up for its time to live and then the
// sentinel list, the sentinel list alone, or inline only.
struct ChannelPlan {
  struct BubbleThenSentinel {
    // The lifetime in seconds. create_agent_ask starts with 300 for an urgent clarification, and
    // 120 or 600 for a nudge that is for now or for today.
    uint32_t bubble_ttl_seconds;
    bool operator==(const BubbleThenSentinel&) const = default;
  };
  struct SentinelOnly {
    bool operator==(const SentinelOnly&) const = default;
  };
  struct InlineOnly {
    bool operator==(const InlineOnly&) const = default;
  };
  // With the bubble first, a default-constructed plan is a bubble with a lifetime of 0 seconds,
  // not the sentinel list. create_agent_ask therefore assigns the plan explicitly.
  std::variant<BubbleThenSentinel, SentinelOnly, InlineOnly> v;
  bool operator==(const ChannelPlan&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChannelPlan)
};

// The pattern for each payload below: Fields pairs every JSON key with the member it fills, and
// the line after it declares the codec that ask_effects.cpp compiles. The key is a string separate
// from the member name, so renaming the member leaves the JSON alone, while changing the string
// changes the format of stored records.
template <>
struct Fields<SideEffect::ApproveCandidate> {
  static constexpr std::string_view name = "SideEffect::ApproveCandidate";
  static constexpr bool object_only = true;
  // The defaulted parameter makes the list a variable template, so its initialiser is instantiated
  // only where it is used.
  template <class T = SideEffect::ApproveCandidate>
  static inline const auto list = std::tuple{required("candidate_id", &T::candidate_id)};
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::ApproveCandidate);
template <>
struct Fields<SideEffect::DismissCandidate> {
  static constexpr std::string_view name = "SideEffect::DismissCandidate";
  static constexpr bool object_only = true;
  template <class T = SideEffect::DismissCandidate>
  static inline const auto list = std::tuple{required("candidate_id", &T::candidate_id)};
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::DismissCandidate);
template <>
struct Fields<SideEffect::ResolveDecisionItem> {
  static constexpr std::string_view name = "SideEffect::ResolveDecisionItem";
  static constexpr bool object_only = true;
  template <class T = SideEffect::ResolveDecisionItem>
  static inline const auto list = std::tuple{required("decision_id", &T::decision_id)};
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::ResolveDecisionItem);
// Here scope goes through EnumNames<DismissScope>, so its text is "single" or "sender", unlike the
// free-text scope of the body access grants.
template <>
struct Fields<SideEffect::DismissDecisionItem> {
  static constexpr std::string_view name = "SideEffect::DismissDecisionItem";
  static constexpr bool object_only = true;
  template <class T = SideEffect::DismissDecisionItem>
  static inline const auto list = std::tuple{
      required("decision_id", &T::decision_id),
      required("scope", &T::scope),
  };
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::DismissDecisionItem);
// As a whole side effect this reads
// {"kind":"snooze_wakeup","value":{"wakeup_id":...,"until":...}}; the list here describes only the
// inner value object.
template <>
struct Fields<SideEffect::SnoozeWakeup> {
  static constexpr std::string_view name = "SideEffect::SnoozeWakeup";
  static constexpr bool object_only = true;
  template <class T = SideEffect::SnoozeWakeup>
  static inline const auto list = std::tuple{
      required("wakeup_id", &T::wakeup_id),
      required("until", &T::until),
  };
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::SnoozeWakeup);
template <>
struct Fields<SideEffect::OpenDeepLink> {
  static constexpr std::string_view name = "SideEffect::OpenDeepLink";
  static constexpr bool object_only = true;
  template <class T = SideEffect::OpenDeepLink>
  static inline const auto list = std::tuple{required("route", &T::route)};
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::OpenDeepLink);
template <>
struct Fields<SideEffect::CompleteAssignment> {
  static constexpr std::string_view name = "SideEffect::CompleteAssignment";
  static constexpr bool object_only = true;
  template <class T = SideEffect::CompleteAssignment>
  static inline const auto list = std::tuple{required("id", &T::id)};
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::CompleteAssignment);
// The key is plain "id", as in the other two assignment effects, whereas candidate, decision and
// wake-up effects use a prefixed key.
template <>
struct Fields<SideEffect::RescheduleAssignment> {
  static constexpr std::string_view name = "SideEffect::RescheduleAssignment";
  static constexpr bool object_only = true;
  template <class T = SideEffect::RescheduleAssignment>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("until", &T::until),
  };
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::RescheduleAssignment);
template <>
struct Fields<SideEffect::DismissAssignment> {
  static constexpr std::string_view name = "SideEffect::DismissAssignment";
  static constexpr bool object_only = true;
  template <class T = SideEffect::DismissAssignment>
  static inline const auto list = std::tuple{required("id", &T::id)};
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::DismissAssignment);
template <>
struct Fields<SideEffect::GrantBodyAccessOnce> {
  static constexpr std::string_view name = "SideEffect::GrantBodyAccessOnce";
  static constexpr bool object_only = true;
  template <class T = SideEffect::GrantBodyAccessOnce>
  static inline const auto list = std::tuple{
      required("session_id", &T::session_id),
      required("scope", &T::scope),
      required("target", &T::target),
  };
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::GrantBodyAccessOnce);
// Must list the same keys as the one-time grant above as long as the two structs match; the kind
// name outside this object is what separates them.
template <>
struct Fields<SideEffect::GrantBodyAccessAlways> {
  static constexpr std::string_view name = "SideEffect::GrantBodyAccessAlways";
  static constexpr bool object_only = true;
  template <class T = SideEffect::GrantBodyAccessAlways>
  static inline const auto list = std::tuple{
      required("session_id", &T::session_id),
      required("scope", &T::scope),
      required("target", &T::target),
  };
};
TANDREL_JSON_EXTERN_CODEC(SideEffect::GrantBodyAccessAlways);

// Maps each variant alternative to the kind name written in JSON. For example, ApproveCandidate
// with id "c1" becomes {"kind":"approve_candidate","value":{"candidate_id":"c1"}}. The entries
// follow the order of the variant, which makes a forgotten one easy to spot.
template <>
struct TaggedFields<SideEffect> {
  static constexpr std::string_view name = "SideEffect";
  template <class T = SideEffect>
  static inline const auto kinds = std::tuple{
      unit_kind<typename T::None>("none", "None"),
      struct_kind<typename T::ApproveCandidate>("approve_candidate"),
      struct_kind<typename T::DismissCandidate>("dismiss_candidate"),
      struct_kind<typename T::ResolveDecisionItem>("resolve_decision_item"),
      struct_kind<typename T::DismissDecisionItem>("dismiss_decision_item"),
      struct_kind<typename T::SnoozeWakeup>("snooze_wakeup"),
      struct_kind<typename T::OpenDeepLink>("open_deep_link"),
      struct_kind<typename T::CompleteAssignment>("complete_assignment"),
      struct_kind<typename T::RescheduleAssignment>("reschedule_assignment"),
      struct_kind<typename T::DismissAssignment>("dismiss_assignment"),
      struct_kind<typename T::GrantBodyAccessOnce>("grant_body_access_once"),
      struct_kind<typename T::GrantBodyAccessAlways>("grant_body_access_always"),
  };
};
TANDREL_JSON_EXTERN_CODEC(SideEffect);

// The effect is a required key even when the option does nothing: such an option still carries a
// side_effect of kind "none".
template <>
struct Fields<AskOption> {
  static constexpr std::string_view name = "AskOption";
  template <class T = AskOption>
  static inline const auto list = std::tuple{
      required("key", &T::key),
      required("label", &T::label),
      required("side_effect", &T::side_effect),
  };
};
TANDREL_JSON_EXTERN_CODEC(AskOption);

// Only this plan has a payload and so needs Fields; the other two plans are unit kinds, known by
// their name alone.
template <>
struct Fields<ChannelPlan::BubbleThenSentinel> {
  static constexpr std::string_view name = "ChannelPlan::BubbleThenSentinel";
  static constexpr bool object_only = true;
  template <class T = ChannelPlan::BubbleThenSentinel>
  static inline const auto list =
      std::tuple{required("bubble_ttl_seconds", &T::bubble_ttl_seconds)};
};
TANDREL_JSON_EXTERN_CODEC(ChannelPlan::BubbleThenSentinel);

// Each plan's kind name is stored with the ask, so renaming one affects asks already written.
template <>
struct TaggedFields<ChannelPlan> {
  static constexpr std::string_view name = "ChannelPlan";
  template <class T = ChannelPlan>
  static inline const auto kinds = std::tuple{
      struct_kind<typename T::BubbleThenSentinel>("bubble_then_sentinel"),
      unit_kind<typename T::SentinelOnly>("sentinel_only", "SentinelOnly"),
      unit_kind<typename T::InlineOnly>("inline_only", "InlineOnly"),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChannelPlan);

}  // namespace tandrel

// Decision items: requests in a mail that wait for the user's decision, with their deadline,
// urgency, evidence and the focus projects they touch.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/focus_project.h"
#include "core/records/json_entry.h"

namespace tandrel {

enum class DecisionStatus { Pending, Resolved, Dismissed };
enum class DecisionUrgency { Low, Normal, Urgent };
// Where a deadline came from: the mail's text, a focus project's due time, or the user.
enum class DeadlineSource { MailText, FocusProject, UserProvided };

template <>
struct EnumNames<DecisionStatus> {
  static constexpr std::string_view name = "DecisionStatus";
  static constexpr std::array<std::string_view, 3> names = {"pending", "resolved", "dismissed"};
};
template <>
struct EnumNames<DecisionUrgency> {
  static constexpr std::string_view name = "DecisionUrgency";
  static constexpr std::array<std::string_view, 3> names = {"low", "normal", "urgent"};
};
template <>
struct EnumNames<DeadlineSource> {
  static constexpr std::string_view name = "DeadlineSource";
  static constexpr std::array<std::string_view, 3> names = {"mail_text", "focus_project",
                                                            "user_provided"};
};

struct DecisionItem {
  std::string id;
  std::string event_id;
  std::string ask_text;
  std::optional<UtcTime> deadline;
  std::optional<DeadlineSource> deadline_source;
  DecisionUrgency urgency = DecisionUrgency::Normal;
  std::string evidence_excerpt;
  std::vector<FocusHit> focus_hits;
  std::string source_run_id;
  DecisionStatus status = DecisionStatus::Pending;
  std::optional<UtcTime> resolved_at;
  UtcTime created_at;

  // A pending item with a fresh "decision" id, created now, without deadline source, focus hits
  // or resolution time (the extractor fills in the first two).
  static DecisionItem create(std::string event_id, std::string ask_text,
                             std::string evidence_excerpt, DecisionUrgency urgency,
                             std::optional<UtcTime> deadline, std::string source_run_id);

  // Status resolved (or dismissed) and resolved_at now, whatever the status was before.
  void resolve();
  void dismiss();

  bool operator==(const DecisionItem&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DecisionItem)
};

template <>
struct Fields<DecisionItem> {
  static constexpr std::string_view name = "DecisionItem";
  template <class T = DecisionItem>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("event_id", &T::event_id),
      required("ask_text", &T::ask_text),
      defaulted("deadline", &T::deadline, std::nullopt),
      defaulted("deadline_source", &T::deadline_source, std::nullopt),
      required("urgency", &T::urgency),
      required("evidence_excerpt", &T::evidence_excerpt),
      defaulted("focus_hits", &T::focus_hits, std::vector<FocusHit>{}),
      required("source_run_id", &T::source_run_id),
      required("status", &T::status),
      defaulted("resolved_at", &T::resolved_at, std::nullopt),
      required("created_at", &T::created_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(DecisionItem);

// Whether any hit names exactly this focus project id.
bool has_focus_hit(const std::vector<FocusHit>& hits, std::string_view focus_id);

// Each adds `key` with the value's name (null for an absent deadline source) to an object value
// being built.
void to_json_value_field(JsonValue& object, std::string key, DecisionStatus status);
void to_json_value_field(JsonValue& object, std::string key, std::optional<DeadlineSource> source);
void to_json_value_field(JsonValue& object, std::string key, DecisionUrgency urgency);

}  // namespace tandrel

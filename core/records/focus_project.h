// Focus projects: matters the user has declared important for a while, the hits that link a
// mail to them, what a project waits on, and the matcher that finds a mail's hits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/shared_enums.h"

namespace tandrel {

struct MailEvent;

enum class FocusPriority { Top, Normal };
enum class FocusStatus { Active, Paused, Archived };
// How a hit was found: one of the project's keywords occurs in the mail, or the classification
// model named the project.
enum class HitKind { Keyword, AiSemantic };

template <>
struct EnumNames<FocusPriority> {
  static constexpr std::string_view name = "FocusPriority";
  static constexpr std::array<std::string_view, 2> names = {"top", "normal"};
};
template <>
struct EnumNames<FocusStatus> {
  static constexpr std::string_view name = "FocusStatus";
  static constexpr std::array<std::string_view, 3> names = {"active", "paused", "archived"};
};
template <>
struct EnumNames<HitKind> {
  static constexpr std::string_view name = "HitKind";
  static constexpr std::array<std::string_view, 2> names = {"keyword", "ai_semantic"};
};

// Whom or what a project (or a decision) waits on: the user, a person, an outside party or
// event, or nothing in particular.
struct WaitingOn {
  struct Self_ {
    bool operator==(const Self_&) const = default;
  };
  struct Person {
    std::string name;
    bool operator==(const Person&) const = default;
  };
  struct External {
    std::string party;
    bool operator==(const External&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Self_, Person, External, Nothing> v;

  static WaitingOn self() { return {Self_{}}; }
  static WaitingOn person(std::string name) { return {Person{std::move(name)}}; }
  static WaitingOn external(std::string party) { return {External{std::move(party)}}; }
  static WaitingOn nothing() { return {Nothing{}}; }

  // The text the prompts show: "自己", "人：{name}", "外部：{party}" or "无明确卡点".
  std::string prompt_text() const;

  bool operator==(const WaitingOn&) const = default;
  TANDREL_JSON_ENTRY_POINTS(WaitingOn)
};

template <>
struct TaggedFields<WaitingOn> {
  static constexpr std::string_view name = "WaitingOn";
  template <class T = WaitingOn>
  static inline const auto kinds = std::tuple{
      unit_kind<typename T::Self_>("self_", "Self_"),
      newtype_kind("person", &T::Person::name),
      newtype_kind("external", &T::External::party),
      unit_kind<typename T::Nothing>("nothing", "Nothing"),
  };
};
TANDREL_JSON_EXTERN_CODEC(WaitingOn);

// One match between a mail event and a focus project, kept inside decision items and thread
// lines.
struct FocusHit {
  std::string focus_id;
  FocusPriority priority = FocusPriority::Normal;
  HitKind hit_kind = HitKind::Keyword;
  // The keyword that matched, in ASCII lower case; none for a hit the model proposed.
  std::optional<std::string> matched_term;

  // Adds `key` holding the hits as an array of object values to an object value being built.
  static void to_json_value_list_field(JsonValue& object, std::string key,
                                       const std::vector<FocusHit>& hits);

  bool operator==(const FocusHit&) const = default;
  TANDREL_JSON_ENTRY_POINTS(FocusHit)
};

template <>
struct Fields<FocusHit> {
  static constexpr std::string_view name = "FocusHit";
  template <class T = FocusHit>
  static inline const auto list = std::tuple{
      required("focus_id", &T::focus_id),
      required("priority", &T::priority),
      required("hit_kind", &T::hit_kind),
      defaulted("matched_term", &T::matched_term, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(FocusHit);

struct FocusProject {
  std::string id;
  // 1 to 60 characters once trimmed; stored as given.
  std::string title;
  WaitingOn waiting_on;
  std::optional<std::string> desired_outcome;
  std::optional<UtcTime> due_at;
  FocusPriority priority = FocusPriority::Normal;
  FocusStatus status = FocusStatus::Active;
  std::vector<std::string> keywords;
  // The one mailbox the project is limited to; none means every mailbox.
  std::optional<std::string> mailbox_scope;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<UtcTime> archived_at;

  // A new active project with a fresh "focus" id, the keywords cleaned by clean_keyword_list and
  // both stamps from one clock reading. Does not validate: callers run validate_focus_project
  // before storing.
  static FocusProject create(std::string title, WaitingOn waiting_on,
                             std::optional<std::string> desired_outcome,
                             std::optional<UtcTime> due_at, FocusPriority priority,
                             const std::vector<std::string>& keywords,
                             std::optional<std::string> mailbox_scope);

  // Status archived, archived_at and then updated_at from two clock readings; an archived
  // project is stamped again.
  void archive();

  bool operator==(const FocusProject&) const = default;
  TANDREL_JSON_ENTRY_POINTS(FocusProject)
};

template <>
struct Fields<FocusProject> {
  static constexpr std::string_view name = "FocusProject";
  template <class T = FocusProject>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("title", &T::title),
      required("waiting_on", &T::waiting_on),
      defaulted("desired_outcome", &T::desired_outcome, std::nullopt),
      defaulted("due_at", &T::due_at, std::nullopt),
      required("priority", &T::priority),
      required("status", &T::status),
      defaulted("keywords", &T::keywords, std::vector<std::string>{}),
      defaulted("mailbox_scope", &T::mailbox_scope, std::nullopt),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      defaulted("archived_at", &T::archived_at, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(FocusProject);

// Focus hits from a parsed value (as kept in audit metadata): an array of hit objects or arrays,
// read in order; the first bad element's error ends the read, and a value that is not an array
// fails with "invalid type: ..., expected a sequence".
inline JsonResult<std::vector<FocusHit>> focus_hit_list_from_value(const JsonValue& v) {
  return from_json_value<std::vector<FocusHit>>(v);
}

// Checks a project before it is saved, against the stored projects (any status): the trimmed
// title holds 1 to 60 characters, desired_outcome at most 200, and an active top project may
// join at most one other active top project of another id. Fails with CoreError::Validation
// naming the first broken limit; changes nothing.
CoreResult<void> validate_focus_project(const FocusProject& project,
                                        const std::vector<FocusProject>& existing);

// The keywords trimmed of Unicode white space, blanks and exact repeats dropped, first
// occurrences kept in place.
std::vector<std::string> clean_keyword_list(const std::vector<std::string>& keywords);

// The keywords of the focus project form: each trimmed of Unicode white space, blanks dropped,
// and a keyword dropped when its ASCII-lower-cased form equals that of an earlier one; the
// first occurrence keeps its own case and place.
std::vector<std::string> normalize_keywords(const std::vector<std::string>& keywords);

// A hit on a top project makes a mail important; any hit lifts unknown to normal; otherwise
// the importance stays.
Importance adjust_importance_for_focus_hits(Importance importance,
                                            const std::vector<FocusHit>& hits);

// The focus hits of a mail: at most one per active project in scope, in project order; a
// keyword found in the mail's subject, sender or AI summary gives a keyword hit, else a project
// the model named (ai_focus_ids, exact ids) gives an ai_semantic hit.
std::vector<FocusHit> compute_focus_hits(const std::vector<FocusProject>& projects,
                                         const MailEvent& event,
                                         const std::vector<std::string>& ai_focus_ids);

// One "{focus_id}:{priority}:{hit_kind}" per hit, in hit order: the form in which focus hits
// enter the input hashes of the model tasks.
std::vector<std::string> focus_hit_keys(const std::vector<FocusHit>& hits);

}  // namespace tandrel

// Small records and enums of the shapes the stored records use, for exercising the JSON engine
// before the real record families exist.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.h"

namespace tandrel::samples {

// The simplest record shape: three required strings and an optional one. The optional stands
// second, not last, so the array form cannot just drop it.
struct MailImage {
  std::string id;
  std::optional<std::string> filename;
  std::string mime_type;
  std::string data_base64;
  bool operator==(const MailImage&) const = default;
};

// Required members alone, ending in a time, which makes it the sample for exact array lengths and
// for time text.
struct RuleHitEvent {
  std::string id;
  std::string rule_id;
  std::string event_id;
  UtcTime hit_at;
  bool operator==(const RuleHitEvent&) const = default;
};

// The enumerators start at 0 and follow one another, and the names in EnumNames are listed in this
// same order. A new enumerator needs its name at the same place in that table.
enum class DecisionUrgency { Low, Normal, Urgent };
// Two values, so that the shorter wording of the unknown-name error is exercised too.
enum class FocusPriority { Top, Normal };

// Every member kind, with defaults, for the number, list and default rules.
struct Counters {
  // The initial values here serve records built in C++. They do not make a key optional: "seq"
  // starts at 0 and is still required in JSON, because the field table alone decides that.
  uint32_t seq = 0;
  uint16_t port = 0;
  int32_t priority = 0;
  int64_t lead = 0;
  uint64_t budget = 0;
  float confidence = 0;
  // Stands beside the plain float to show the two rules for a non-finite number: this one is
  // written as null, the required one makes the write fail.
  std::optional<float> score;
  bool enabled = false;
  std::vector<std::string> tags;
  std::optional<UtcTime> due;
  // The same default as in the field table; the two are stated separately and must be changed
  // together.
  DecisionUrgency urgency = DecisionUrgency::Normal;
  // Optional and defaulted at once, so it may be missing from an object, null, or left off the end
  // of an array.
  std::optional<DecisionUrgency> maybe_urgency;
  bool operator==(const Counters&) const = default;
};

// A tagged type is a struct with one variant member. Each kind is a struct of its own, so Person
// and External stay distinct alternatives although both hold one string.
struct WaitingOn {
  // A kind without data is an empty struct; comparing two of them gives true, so equality rests on
  // which alternative is held.
  struct Self_ {
    bool operator==(const Self_&) const = default;
  };
  struct Person {
    std::string name;
    bool operator==(const Person&) const = default;
  };
  struct External {
    std::string name;
    bool operator==(const External&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  // The alternatives stand in the same order as the kinds table. A default-made WaitingOn holds
  // the first one, Self_.
  std::variant<Self_, Person, External, Nothing> v;
  bool operator==(const WaitingOn&) const = default;
};

// The reverse arrangement of WaitingOn: the kind with a payload comes first and the empty one
// last.
struct AskOrigin {
  struct HarnessRun {
    std::string id;
    bool operator==(const HarnessRun&) const = default;
  };
  struct Manual {
    bool operator==(const Manual&) const = default;
  };
  std::variant<HarnessRun, Manual> v;
  bool operator==(const AskOrigin&) const = default;
};

// String payloads throughout, with no unit kind, so "value" is required whichever kind is named.
// It is also the payload of another tagged type, which tests nesting.
struct EventTrigger {
  struct FromSender {
    std::string sender;
    bool operator==(const FromSender&) const = default;
  };
  struct DecisionResolved {
    std::string id;
    bool operator==(const DecisionResolved&) const = default;
  };
  struct FocusDue {
    std::string id;
    bool operator==(const FocusDue&) const = default;
  };
  std::variant<FromSender, DecisionResolved, FocusDue> v;
  bool operator==(const EventTrigger&) const = default;
};

// Mixes the payload shapes: a bare time, two records with named keys, and another tagged type.
struct AssignmentTrigger {
  struct At {
    UtcTime at;
    bool operator==(const At&) const = default;
  };
  // A payload of two members, so it is written as an object with keys and has a Fields table of
  // its own; the single-member At is written as the bare value.
  struct Before {
    UtcTime deadline;
    int64_t lead_time_seconds = 0;
    bool operator==(const Before&) const = default;
  };
  struct RecurringUntil {
    int64_t interval_seconds = 0;
    UtcTime until;
    bool operator==(const RecurringUntil&) const = default;
  };
  struct OnEvent {
    // A Box around a complete type, so reading and writing must pass through it without leaving a
    // trace in the JSON.
    Box<EventTrigger> event;
    bool operator==(const OnEvent&) const = default;
  };
  std::variant<At, Before, RecurringUntil, OnEvent> v;
  bool operator==(const AssignmentTrigger&) const = default;
};

// A tree of scopes: All and Any hold further scopes of this same type, so codecs and comparison
// recurse to the depth of the data.
struct WatchScope {
  struct FromSender {
    std::string sender;
    bool operator==(const FromSender&) const = default;
  };
  struct SenderDomain {
    std::string domain;
    bool operator==(const SenderDomain&) const = default;
  };
  struct KeywordMatch {
    std::vector<std::string> keywords;
    bool operator==(const KeywordMatch&) const = default;
  };
  struct FocusProject {
    std::string id;
    bool operator==(const FocusProject&) const = default;
  };
  struct ThreadLine {
    std::string id;
    bool operator==(const ThreadLine&) const = default;
  };
  struct All {
    // The element type is still incomplete here. std::vector allows that as long as the type is
    // complete before the vector's members are used, so no Box is needed.
    std::vector<WatchScope> scopes;
    bool operator==(const All&) const = default;
  };
  struct Any {
    std::vector<WatchScope> scopes;
    bool operator==(const Any&) const = default;
  };
  // The position in this list is also the number a held array may use for the kind, from 0 for
  // FromSender to 6 for Any. Inserting an alternative in the middle shifts the numbers after it.
  std::variant<FromSender, SenderDomain, KeywordMatch, FocusProject, ThreadLine, All, Any> v;
  bool operator==(const WatchScope&) const = default;
};

enum class AskUrgency { Now, Today, Whenever };

// Two record payloads and one that holds another action, for nesting of the type within itself.
struct UnmetAction {
  struct NotifyUser {
    AskUrgency urgency;
    std::optional<std::string> message;
    bool operator==(const NotifyUser&) const = default;
  };
  struct Reschedule {
    int64_t lead_time_seconds;
    std::optional<uint32_t> max_reschedule_count;
    bool operator==(const Reschedule&) const = default;
  };
  struct Escalate {
    // UnmetAction is incomplete at this point and would contain itself without end if held
    // directly. The Box breaks that cycle by indirection.
    Box<UnmetAction> inner;
    bool operator==(const Escalate&) const = default;
  };
  std::variant<NotifyUser, Reschedule, Escalate> v;
  bool operator==(const UnmetAction&) const = default;
};

// A mail image as a page sees it: camelCase keys and no file name.
struct MailImageView : MailImage {
  bool operator==(const MailImageView&) const = default;
};

// A note with its images, its text also read under a second key, and its images shown by their
// view in the note's view.
struct Note {
  std::string note_id;
  std::string note_text;
  std::vector<MailImage> images;
  bool operator==(const Note&) const = default;
};

// Has the same members as Note; what differs is in its Fields table, which also says how the
// images are read and written.
struct NoteView : Note {
  bool operator==(const NoteView&) const = default;
};

// A note as a page sees it where it is filed: its folder after its id, and at the end the
// number of its images, which it shows in their place.
struct FiledNoteView : Note {
  std::string folder_name;
  std::optional<uint32_t> image_count;
  bool operator==(const FiledNoteView&) const = default;
};

// A delivery attempt whose label and retry count, rarely set, are left out of its text when
// none; the label comes first, so its absence must not leave a comma behind.
struct DeliveryAttempt {
  std::optional<std::string> label;
  std::string id;
  std::optional<uint32_t> retries;
  bool operator==(const DeliveryAttempt&) const = default;
};

}  // namespace tandrel::samples

namespace tandrel {

// The order of the rows matters twice: it is the order of keys in written text and the order of
// elements in the array form. Moving a row changes what a stored array means.
template <>
struct Fields<samples::MailImage> {
  // Appears in error text, as in "expected struct MailImage with 4 elements", where the 4 is the
  // number of rows in the table.
  static constexpr std::string_view name = "MailImage";
  template <class T = samples::MailImage>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      optional("filename", &T::filename),
      required("mime_type", &T::mime_type),
      required("data_base64", &T::data_base64),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::MailImage);

// With no optional or defaulted row, an object must have all four keys and an array all four
// elements.
template <>
struct Fields<samples::RuleHitEvent> {
  static constexpr std::string_view name = "RuleHitEvent";
  template <class T = samples::RuleHitEvent>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("rule_id", &T::rule_id),
      required("event_id", &T::event_id),
      required("hit_at", &T::hit_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::RuleHitEvent);

template <>
struct EnumNames<samples::DecisionUrgency> {
  static constexpr std::string_view name = "DecisionUrgency";
  // Names by position: index 0 is Low, 1 Normal, 2 Urgent. The list in an unknown-name error
  // follows this order as well.
  static constexpr std::array<std::string_view, 3> names = {"low", "normal", "urgent"};
};

template <>
struct EnumNames<samples::FocusPriority> {
  static constexpr std::string_view name = "FocusPriority";
  // `normal` is a name in DecisionUrgency too, but the tables are separate and the target type
  // picks the one to use.
  static constexpr std::array<std::string_view, 2> names = {"top", "normal"};
};

template <>
struct EnumNames<samples::AskUrgency> {
  static constexpr std::string_view name = "AskUrgency";
  static constexpr std::array<std::string_view, 3> names = {"now", "today", "whenever"};
};

// The kind of row decides what absence means. A missing required key is an error. A missing
// optional key is none, yet its place in an array must be filled. A defaulted row takes its
// default in both forms. Rows with defaults around "due" make the difference visible: an array may
// stop after "due" but not before it.
template <>
struct Fields<samples::Counters> {
  static constexpr std::string_view name = "Counters";
  template <class T = samples::Counters>
  static inline const auto list = std::tuple{
      required("seq", &T::seq),
      required("port", &T::port),
      required("priority", &T::priority),
      required("lead", &T::lead),
      required("budget", &T::budget),
      required("confidence", &T::confidence),
      optional("score", &T::score),
      required("enabled", &T::enabled),
      defaulted("tags", &T::tags, std::vector<std::string>{}),
      optional("due", &T::due),
      defaulted("urgency", &T::urgency, samples::DecisionUrgency::Normal),
      defaulted("maybe_urgency", &T::maybe_urgency, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::Counters);

// One row for each alternative of the variant, in the same order. unit_kind takes a second string
// for messages, so `self_` is reported as "unit variant WaitingOn::Self_". newtype_kind points at
// the single member that becomes "value" directly, with no object around it.
template <>
struct TaggedFields<samples::WaitingOn> {
  static constexpr std::string_view name = "WaitingOn";
  template <class T = samples::WaitingOn>
  static inline const auto kinds = std::tuple{
      unit_kind<typename T::Self_>("self_", "Self_"),
      newtype_kind("person", &T::Person::name),
      newtype_kind("external", &T::External::name),
      unit_kind<typename T::Nothing>("nothing", "Nothing"),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::WaitingOn);

// Has both row kinds in two entries, enough to check that the need for "value" follows the kind
// rather than the type.
template <>
struct TaggedFields<samples::AskOrigin> {
  static constexpr std::string_view name = "AskOrigin";
  template <class T = samples::AskOrigin>
  static inline const auto kinds = std::tuple{
      newtype_kind("harness_run", &T::HarnessRun::id),
      unit_kind<typename T::Manual>("manual", "Manual"),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::AskOrigin);

// The names in JSON are longer than the struct names and unrelated to them:
// "decision_item_resolved" stands for DecisionResolved. Renaming a struct therefore leaves stored
// text unchanged.
template <>
struct TaggedFields<samples::EventTrigger> {
  static constexpr std::string_view name = "EventTrigger";
  template <class T = samples::EventTrigger>
  static inline const auto kinds = std::tuple{
      newtype_kind("email_received_from_sender", &T::FromSender::sender),
      newtype_kind("decision_item_resolved", &T::DecisionResolved::id),
      newtype_kind("focus_project_due_at", &T::FocusDue::id),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::EventTrigger);

template <>
struct Fields<samples::AssignmentTrigger::Before> {
  // The full name with its outer type goes into messages, as in "expected struct variant
  // AssignmentTrigger::Before".
  static constexpr std::string_view name = "AssignmentTrigger::Before";
  // Turns off the array form that other records accept, so ["2024-05-01T08:00:00Z",60] is refused
  // as a sequence even though its elements would fit the rows.
  static constexpr bool object_only = true;
  template <class T = samples::AssignmentTrigger::Before>
  static inline const auto list = std::tuple{
      required("deadline", &T::deadline),
      required("lead_time_seconds", &T::lead_time_seconds),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::AssignmentTrigger::Before);

// A record payload like Before, with the number first and the time second, and likewise limited to
// the object form.
template <>
struct Fields<samples::AssignmentTrigger::RecurringUntil> {
  static constexpr std::string_view name = "AssignmentTrigger::RecurringUntil";
  static constexpr bool object_only = true;
  template <class T = samples::AssignmentTrigger::RecurringUntil>
  static inline const auto list = std::tuple{
      required("interval_seconds", &T::interval_seconds),
      required("until", &T::until),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::AssignmentTrigger::RecurringUntil);

// struct_kind names the payload type and leaves its keys to that type's own Fields table, which is
// why the tables for Before and RecurringUntil stand above. newtype_kind for `on_event` points at
// a Box, and the EventTrigger inside it appears directly under "value".
template <>
struct TaggedFields<samples::AssignmentTrigger> {
  static constexpr std::string_view name = "AssignmentTrigger";
  template <class T = samples::AssignmentTrigger>
  static inline const auto kinds = std::tuple{
      newtype_kind("at", &T::At::at),
      struct_kind<typename T::Before>("before"),
      struct_kind<typename T::RecurringUntil>("recurring_until"),
      newtype_kind("on_event", &T::OnEvent::event),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::AssignmentTrigger);

// Row 0 is `from_sender` and row 6 is `any`. A held array such as [6,[]] picks its kind by this
// position, so the rows must keep both their order and their match with the variant.
template <>
struct TaggedFields<samples::WatchScope> {
  static constexpr std::string_view name = "WatchScope";
  template <class T = samples::WatchScope>
  static inline const auto kinds = std::tuple{
      newtype_kind("from_sender", &T::FromSender::sender),
      newtype_kind("sender_domain", &T::SenderDomain::domain),
      newtype_kind("keyword_match", &T::KeywordMatch::keywords),
      newtype_kind("focus_project", &T::FocusProject::id),
      newtype_kind("thread_line", &T::ThreadLine::id),
      newtype_kind("all", &T::All::scopes),
      newtype_kind("any", &T::Any::scopes),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::WatchScope);

// An enum inside a payload record: "urgency" must be present and valid, while "message" may be
// missing or null.
template <>
struct Fields<samples::UnmetAction::NotifyUser> {
  static constexpr std::string_view name = "UnmetAction::NotifyUser";
  static constexpr bool object_only = true;
  template <class T = samples::UnmetAction::NotifyUser>
  static inline const auto list = std::tuple{
      required("urgency", &T::urgency),
      optional("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::UnmetAction::NotifyUser);

// A signed 64-bit and an optional unsigned 32-bit member, so the range checks of both can be tried
// inside a held payload.
template <>
struct Fields<samples::UnmetAction::Reschedule> {
  static constexpr std::string_view name = "UnmetAction::Reschedule";
  static constexpr bool object_only = true;
  template <class T = samples::UnmetAction::Reschedule>
  static inline const auto list = std::tuple{
      required("lead_time_seconds", &T::lead_time_seconds),
      optional("max_reschedule_count", &T::max_reschedule_count),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::UnmetAction::Reschedule);

// `escalate` points back to this same type through its Box, so its "value" is again an object with
// "kind" and, in its turn, a value.
template <>
struct TaggedFields<samples::UnmetAction> {
  static constexpr std::string_view name = "UnmetAction";
  template <class T = samples::UnmetAction>
  static inline const auto kinds = std::tuple{
      struct_kind<typename T::NotifyUser>("notify_user"),
      struct_kind<typename T::Reschedule>("reschedule"),
      newtype_kind("escalate", &T::Escalate::inner),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::UnmetAction);

// The rows are taken from the table of MailImage, with the keys respelled, so a field added to
// that record also shows up in this view unless it is listed in left_out.
template <>
struct Fields<samples::MailImageView> : CamelCaseView<samples::MailImage> {
  static constexpr std::string_view name = "MailImageView";
  // Members are named by pointer, not by key, so renaming a key in the base table does not bring
  // the file name back into the view.
  static constexpr auto left_out = std::tuple{&samples::MailImage::filename};
};
TANDREL_JSON_EXTERN_CODEC(samples::MailImageView);

// Of the three rows just "note_id" is required. The text is read under "note_text" or "body_text"
// and is empty when missing; missing images give an empty list.
template <>
struct Fields<samples::Note> {
  static constexpr std::string_view name = "Note";
  template <class T = samples::Note>
  static inline const auto list = std::tuple{
      required("note_id", &T::note_id),
      defaulted_with_alias("note_text", "body_text", &T::note_text, std::string()),
      defaulted("images", &T::images, std::vector<samples::MailImage>{}),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::Note);

template <>
struct Fields<samples::NoteView> : CamelCaseView<samples::Note> {
  static constexpr std::string_view name = "NoteView";
  // Replaces the codec of this one member: the images go through MailImageView instead of
  // MailImage, so they follow the view's keys as well and carry no file name. The member itself
  // keeps its type, a vector of MailImage.
  static constexpr auto codecs =
      std::tuple{member_codec<AsView<std::vector<samples::MailImageView>>>(&samples::Note::images)};
};
TANDREL_JSON_EXTERN_CODEC(samples::NoteView);

// Combines leaving out a base row with adding new ones. Extras go to the end unless placed_after
// puts them behind a named base member, so "image_count" comes last though it is listed first, and
// "folder_name" follows the id.
template <>
struct Fields<samples::FiledNoteView> : CamelCaseView<samples::Note> {
  static constexpr std::string_view name = "FiledNoteView";
  static constexpr auto left_out = std::tuple{&samples::Note::images};
  template <class T = samples::FiledNoteView>
  static inline const auto extras = std::tuple{
      defaulted("image_count", &T::image_count, std::nullopt),
      placed_after(&samples::Note::note_id, required("folder_name", &T::folder_name)),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::FiledNoteView);

// omitted_when_absent differs from optional in two ways: none leaves the key out instead of
// writing null, and a trailing element may be missing from an array. Reading still accepts an
// explicit null. "id" between the two keeps one such member at each end.
template <>
struct Fields<samples::DeliveryAttempt> {
  static constexpr std::string_view name = "DeliveryAttempt";
  template <class T = samples::DeliveryAttempt>
  static inline const auto list = std::tuple{
      omitted_when_absent("label", &T::label),
      required("id", &T::id),
      omitted_when_absent("retries", &T::retries),
  };
};
TANDREL_JSON_EXTERN_CODEC(samples::DeliveryAttempt);

}  // namespace tandrel

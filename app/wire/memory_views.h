// The memory screen's records: the pending memory candidate as the page shows it (camelCase,
// with the subject and sender of its mail), the manual memory note form, and the index of mail
// events by id that the memory features look events up in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"

namespace tandrel {

struct MemoryCandidateDto {
  std::string id;
  std::string event_id;
  MemoryKind kind = MemoryKind::Todo;
  std::string title;
  std::string summary;
  MemoryProposedAction proposed_action = MemoryProposedAction::Remember;
  // None when the stored confidence is not a finite number (written as null).
  std::optional<float> confidence;
  MemoryCandidateStatus status = MemoryCandidateStatus::Pending;
  std::string created_by_run_id;
  // RFC 3339 texts with the zero offset written "+00:00".
  std::string created_at;
  std::optional<std::string> reviewed_at;
  std::optional<std::string> source_subject;
  std::optional<std::string> source_sender;

  // The view of a candidate with the mail event it came from, if that event is known. Never
  // fails.
  static MemoryCandidateDto from_record(const MemoryCandidate& candidate, const MailEvent* event);

  bool operator==(const MemoryCandidateDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryCandidateDto)
};

template <>
struct Fields<MemoryCandidateDto> {
  static constexpr std::string_view name = "MemoryCandidateDto";
  template <class T = MemoryCandidateDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("eventId", &T::event_id),
      required("kind", &T::kind),
      required("title", &T::title),
      required("summary", &T::summary),
      required("proposedAction", &T::proposed_action),
      optional("confidence", &T::confidence),
      required("status", &T::status),
      required("createdByRunId", &T::created_by_run_id),
      required("createdAt", &T::created_at),
      optional("reviewedAt", &T::reviewed_at),
      optional("sourceSubject", &T::source_subject),
      optional("sourceSender", &T::source_sender),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryCandidateDto);

// The kinds a person may write by hand, the first five of MemoryKind (in its order); the others
// come only from proposals.
struct ManualMemoryKindNames {
  static constexpr std::string_view name = "ManualMemoryKind";
  static constexpr std::array<std::string_view, 5> names = {"contact", "project", "commitment",
                                                            "todo", "risk"};
};
static_assert([] {
  for (size_t i = 0; i < ManualMemoryKindNames::names.size(); ++i) {
    if (ManualMemoryKindNames::names[i] != EnumNames<MemoryKind>::names[i]) return false;
  }
  return true;
}());

// The manual memory note form of the memory screen. The kind is one of ManualMemoryKindNames,
// checked when the note is added.
struct MemoryDraftDto {
  std::string kind;
  std::string title;
  std::optional<std::string> detail;
  // Free text ("明天下午") or an RFC 3339 date-time.
  std::optional<std::string> due;

  bool operator==(const MemoryDraftDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MemoryDraftDto)
};

template <>
struct Fields<MemoryDraftDto> {
  static constexpr std::string_view name = "MemoryDraftDto";
  template <class T = MemoryDraftDto>
  static inline const auto list = std::tuple{
      required<EnumTextCodec<MemoryKind, ManualMemoryKindNames>>("kind", &T::kind),
      required("title", &T::title),
      optional("detail", &T::detail),
      optional("due", &T::due),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryDraftDto);

// The events by id, pointing into `events` (which must outlive the map); of two events with one
// id the later in the list wins. Never fails.
std::unordered_map<std::string, const MailEvent*> index_mail_events_by_id(
    const std::vector<MailEvent>& events);

// One view per pending candidate, in the given order, each with the subject and sender of the
// event named by its event_id (both none when that event is not in the list). Never fails.
std::vector<MemoryCandidateDto> build_pending_memory_candidate_dtos(
    const std::vector<MemoryCandidate>& candidates, const std::vector<MailEvent>& events);

}  // namespace tandrel

#include "app/views/memory_overview.h"

#include <algorithm>
#include <cstddef>

#include "app/ai/thread_line_view.h"
#include "app/views/dashboard_dtos.h"
#include "app/views/local_calendar.h"
#include "app/views/newest_first.h"
#include "app/wire/activity_rows.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/records/audit_log.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

// False also when the entry has no text under the key, so callers need no check of their own.
bool metadata_text_is(const AuditLog& entry, std::string_view key, std::string_view expected) {
  const std::string* text = audit_metadata_text(entry, key);
  return text && *text == expected;
}

// A stored count as the metrics read it: a non-negative integer, anything else 0.
uint32_t metadata_count(const AuditLog& entry, std::string_view key) {
  const JsonValue* value = entry.metadata.find(key);
  if (!value) return 0;
  if (const uint64_t* u = value->as_u64()) return static_cast<uint32_t>(*u);
  // A signed value is tested before the cast, since -1 cast to uint32_t would become 4294967295
  // and swamp a sum.
  if (const int64_t* i = value->as_i64(); i && *i >= 0) return static_cast<uint32_t>(*i);
  return 0;
}

// The zero test keeps 0/0, which is NaN in floating point, out of the figures; 3 over 4 gives
// 0.75.
float ratio(uint32_t numerator, uint32_t denominator) {
  return denominator == 0 ? 0.0f : static_cast<float>(numerator) / static_cast<float>(denominator);
}

}  // namespace

TodoDto TodoDto::from_memory_item(const MemoryItem& item) {
  TodoDto dto;
  dto.id = item.id;
  dto.text = item.title;
  const std::string_view summary = trim_unicode_whitespace(item.summary);
  // A summary of nothing but whitespace leaves `from` unset, so it is absent rather than an empty
  // string.
  if (!summary.empty()) dto.from = std::string(summary);
  dto.done = item.status == MemoryStatus::Done;
  // Being done wins over any scope value or due time the item still carries.
  dto.due = dto.done ? std::string("已完成") : memory_due_label(item);
  // Comparisons with NaN are false, so a NaN confidence falls through to "low".
  if (item.sensitivity == MemorySensitivity::Sensitive || item.confidence >= 0.9f) {
    // A sensitive item lands here whatever its confidence, so one at 0.2 is still "high".
    dto.priority = "high";
  } else if (item.confidence >= 0.6f) {
    dto.priority = "med";
  } else {
    dto.priority = "low";
  }
  return dto;
}

std::vector<std::string> json_string_items(const JsonValue& value) {
  std::vector<std::string> items;
  if (const auto* array = value.as_array()) {
    for (const JsonValue& element : *array) {
      if (const std::string* text = element.as_string()) items.push_back(*text);
    }
  }
  return items;
}

const JsonValue* used_memory_value(const AuditLog& entry, const std::string*& event_id) {
  // Set before the task type is tested, so a caller may get an event id together with a null
  // result. A non-null result means that event_id is non-null too.
  event_id = audit_metadata_text(entry, "event_id");
  if (!event_id || !metadata_text_is(entry, "task_type", "classify_importance")) return nullptr;
  return entry.metadata.find("used_memory_ids");
}

std::vector<std::string> find_used_memory_ids(const std::vector<AuditLog>& entries,
                                              std::string_view event_id) {
  for (const AuditLog& entry : entries) {
    const std::string* named = nullptr;
    const JsonValue* used = used_memory_value(entry, named);
    // `used` must be tested first, as `named` may be null without it. The first match ends the
    // search even when its value is not an array, so a later entry for the same event is not
    // consulted.
    if (used && *named == event_id) return json_string_items(*used);
  }
  return {};
}

std::string memory_due_label(const MemoryItem& item) {
  // A scope value that is present wins over due_at, even when it is empty text.
  if (item.scope_value) return *item.scope_value;
  if (item.due_at) return month_day_minute_label(*item.due_at);
  return "未设定";
}

MemoryOverviewDto build_memory_overview(const std::vector<MemoryItem>& items) {
  MemoryOverviewDto overview;
  // The sort yields indices, so the items stay in place, and each list below inherits the
  // newest-first order.
  for (size_t index : newest_first(items, [](const MemoryItem& m) { return m.updated_at; })) {
    const MemoryItem& m = items[index];
    if (m.status == MemoryStatus::Archived) continue;
    switch (m.kind) {
      case MemoryKind::Contact:
        overview.contacts.push_back(ContactDto{m.title, icon_letter(m.title), m.summary,
                                               month_day_minute_label(m.updated_at)});
        break;
      case MemoryKind::Project:
        // A project counts its source events as members, but at least one: no events gives 1,
        // three give 3.
        overview.projects.push_back(
            ProjectDto{m.title, icon_letter(m.title),
                       static_cast<uint32_t>(std::max<size_t>(m.source_event_ids.size(), 1)),
                       month_day_minute_label(m.updated_at)});
        break;
      case MemoryKind::Commitment:
        overview.commitments.push_back(CommitmentDto{m.id, m.title, memory_due_label(m)});
        break;
      case MemoryKind::Todo:
        (m.status == MemoryStatus::Done ? overview.completed_todos : overview.todos)
            .push_back(TodoDto::from_memory_item(m));
        break;
      case MemoryKind::Risk:
        overview.risks.push_back(RiskItemDto{m.id, m.title, m.summary});
        break;
      // These three kinds share one list, so the row carries its kind to tell them apart.
      case MemoryKind::Preference:
      case MemoryKind::RuleHint:
      case MemoryKind::FocusLinkCorrection:
        overview.hints.push_back(
            MemoryHintDto{m.id, m.kind, m.title, m.summary, month_day_minute_label(m.updated_at)});
        break;
    }
  }
  return overview;
}

// The pointers lead into `entries`, which must outlive the result and stay unchanged. Only the
// presence of returned_count is tested, so an entry with an unusable count is still a call, one
// that returned 0.
std::vector<const AuditLog*> memory_retrieval_audits(const std::vector<AuditLog>& entries) {
  std::vector<const AuditLog*> out;
  for (const AuditLog& e : entries) {
    if (metadata_text_is(e, "task_type", "retrieve_memory") && e.metadata.find("returned_count")) {
      out.push_back(&e);
    }
  }
  return out;
}

std::vector<const AuditLog*> classification_token_audits(const std::vector<AuditLog>& entries) {
  std::vector<const AuditLog*> out;
  for (const AuditLog& e : entries) {
    if (metadata_text_is(e, "task_type", "classify_importance") &&
        e.metadata.find("estimated_input_tokens")) {
      out.push_back(&e);
    }
  }
  return out;
}

// Calls that returned nothing stay in both divisors. Returned counts of 0, 2 and 4 give 3 calls, a
// hit rate of 2/3 and an average of 6/3 = 2.
MemoryMetricsDto build_memory_metrics(const std::vector<AuditLog>& entries,
                                      const std::vector<MemoryCandidate>& candidates) {
  MemoryMetricsDto m;
  const auto retrievals = memory_retrieval_audits(entries);
  uint32_t hits = 0, returned = 0;
  for (const AuditLog* e : retrievals) {
    const uint32_t count = metadata_count(*e, "returned_count");
    if (count > 0) ++hits;
    returned += count;
  }
  const auto classifications = classification_token_audits(entries);
  uint32_t tokens = 0;
  for (const AuditLog* e : classifications) tokens += metadata_count(*e, "estimated_input_tokens");

  const auto calls = static_cast<uint32_t>(retrievals.size());
  m.retrieve_calls = calls;
  m.retrieve_hit_rate = ratio(hits, calls);
  m.average_retrieved_memory = ratio(returned, calls);
  m.average_input_tokens = ratio(tokens, static_cast<uint32_t>(classifications.size()));
  for (const MemoryCandidate& c : candidates) {
    switch (c.status) {
      case MemoryCandidateStatus::Expired:
        ++m.candidates_expired;
        break;
      case MemoryCandidateStatus::Approved:
      // An edited candidate counts as approved.
      case MemoryCandidateStatus::Edited:
        ++m.candidates_approved;
        break;
      case MemoryCandidateStatus::Rejected:
        ++m.candidates_rejected;
        break;
      case MemoryCandidateStatus::Pending:
        ++m.candidates_pending;
        break;
    }
  }
  return m;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(TodoDto);
TANDREL_JSON_INSTANTIATE_SHAPE(TodoDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ContactDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ContactDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ProjectDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ProjectDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CommitmentDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CommitmentDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RiskItemDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RiskItemDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryHintDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MemoryHintDto);
// The overview's lists hold the six shapes above, so changing the fields of one changes the
// overview's JSON as well.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryOverviewDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MemoryOverviewDto);

}  // namespace tandrel

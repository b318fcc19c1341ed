/*
 * Turns memory candidates into views that also carry the subject and sender of their source mail
 * event. The list builder indexes the events by id once, then walks the candidates in order, keeps
 * the pending ones and joins each to its event by event_id.
 */
#include "app/wire/memory_views.h"

#include <cmath>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

MemoryCandidateDto MemoryCandidateDto::from_record(const MemoryCandidate& candidate,
                                                   const MailEvent* event) {
  MemoryCandidateDto dto;
  dto.id = candidate.id;
  dto.event_id = candidate.event_id;
  dto.kind = candidate.kind;
  dto.title = candidate.title;
  dto.summary = candidate.summary;
  dto.proposed_action = candidate.proposed_action;
  // A NaN or infinite confidence is not copied; the member keeps its initial value.
  if (std::isfinite(candidate.confidence)) dto.confidence = candidate.confidence;
  dto.status = candidate.status;
  dto.created_by_run_id = candidate.created_by_run_id;
  dto.created_at = format_rfc3339_offset(candidate.created_at);
  if (candidate.reviewed_at) dto.reviewed_at = format_rfc3339_offset(*candidate.reviewed_at);
  if (event) {
    dto.source_subject = event->subject;
    dto.source_sender = event->sender;
  }
  return dto;
}

// The map points into `events`, so the vector must outlive it and must not be resized meanwhile.
std::unordered_map<std::string, const MailEvent*> index_mail_events_by_id(
    const std::vector<MailEvent>& events) {
  std::unordered_map<std::string, const MailEvent*> index;
  // Of several events with one id the last wins, unlike the decision item views, which take the
  // first.
  for (const MailEvent& e : events) index[e.id] = &e;
  return index;
}

std::vector<MemoryCandidateDto> build_pending_memory_candidate_dtos(
    const std::vector<MemoryCandidate>& candidates, const std::vector<MailEvent>& events) {
  const auto index = index_mail_events_by_id(events);
  std::vector<MemoryCandidateDto> out;
  for (const MemoryCandidate& c : candidates) {
    if (c.status != MemoryCandidateStatus::Pending) continue;
    auto it = index.find(c.event_id);
    // A pending candidate whose event is gone is still listed, without source subject and sender.
    out.push_back(MemoryCandidateDto::from_record(c, it == index.end() ? nullptr : it->second));
  }
  return out;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryCandidateDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MemoryCandidateDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryDraftDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MemoryDraftDto);

}  // namespace tandrel

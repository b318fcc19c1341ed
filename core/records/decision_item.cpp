/*
 * Creates decision items, moves them out of the pending state and compiles their JSON codec. An
 * item starts in create with no resolved_at; resolve and dismiss then change it in memory only, so
 * the caller has to save the result. The remaining functions search focus hits and add enum values
 * to a JSON object under construction.
 */
#include "core/records/decision_item.h"

#include <algorithm>

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

DecisionItem DecisionItem::create(std::string event_id, std::string ask_text,
                                  std::string evidence_excerpt, DecisionUrgency urgency,
                                  std::optional<UtcTime> deadline, std::string source_run_id) {
  DecisionItem d;
  d.id = make_prefixed_id("decision");
  d.event_id = std::move(event_id);
  d.ask_text = std::move(ask_text);
  d.deadline = deadline;
  d.urgency = urgency;
  d.evidence_excerpt = std::move(evidence_excerpt);
  d.source_run_id = std::move(source_run_id);
  d.status = DecisionStatus::Pending;
  d.created_at = now_utc();
  return d;
}

void DecisionItem::resolve() {
  status = DecisionStatus::Resolved;
  resolved_at = now_utc();
}

// Shares resolved_at with resolve, so only the status tells the two endings apart; a later call to
// either replaces both values.
void DecisionItem::dismiss() {
  status = DecisionStatus::Dismissed;
  resolved_at = now_utc();
}

// Compares ids as whole, case-sensitive strings; an empty list gives false.
bool has_focus_hit(const std::vector<FocusHit>& hits, std::string_view focus_id) {
  return std::any_of(hits.begin(), hits.end(),
                     [&](const FocusHit& h) { return h.focus_id == focus_id; });
}

void to_json_value_field(JsonValue& object, std::string key, DecisionStatus status) {
  object.set(std::move(key), to_json_value(status));
}

// An absent source still sets the key, so readers find null rather than a missing member.
void to_json_value_field(JsonValue& object, std::string key, std::optional<DeadlineSource> source) {
  object.set(std::move(key), to_json_value(source));
}

void to_json_value_field(JsonValue& object, std::string key, DecisionUrgency urgency) {
  object.set(std::move(key), to_json_value(urgency));
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(DecisionItem);

}  // namespace tandrel

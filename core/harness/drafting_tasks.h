// The harness tasks of reply drafting, decision extraction and thread-line synthesis: each calls
// its model through the routed tier's adapter, checks the answer the service will rely on, and
// runs as one recorded harness run (reused when an identical input succeeded before).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/harness/harness.h"
#include "core/model/model_adapters.h"
#include "core/pipeline/privacy_gate.h"
#include "core/records/json_entry.h"

namespace tandrel {

inline constexpr std::string_view kComposeReplySchema = "tandrel.compose_reply.v1";
inline constexpr std::string_view kDecisionSchema = "tandrel.decision.v1";
inline constexpr std::string_view kThreadLineSchema = "tandrel.thread_line.v1";

// The input whose hash identifies one decision extraction; absent texts are written as null.
struct DecisionExtractionInput {
  std::string event_id;
  std::string message_uid;
  std::string subject;
  std::string sender;
  std::optional<std::string> body_preview_hash;
  std::optional<std::string> body_text_hash;
  std::optional<std::string> ai_summary_hash;
  std::optional<std::string> focus_context_hash;
  std::vector<std::string> focus_hits;
  bool operator==(const DecisionExtractionInput&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DecisionExtractionInput)
};

template <>
struct Fields<DecisionExtractionInput> {
  static constexpr std::string_view name = "DecisionExtractionInput";
  template <class T = DecisionExtractionInput>
  static inline const auto list = std::tuple{
      required("event_id", &T::event_id),
      required("message_uid", &T::message_uid),
      required("subject", &T::subject),
      required("sender", &T::sender),
      optional("body_preview_hash", &T::body_preview_hash),
      optional("body_text_hash", &T::body_text_hash),
      optional("ai_summary_hash", &T::ai_summary_hash),
      optional("focus_context_hash", &T::focus_context_hash),
      required("focus_hits", &T::focus_hits),
  };
};
TANDREL_JSON_EXTERN_CODEC(DecisionExtractionInput);

// The requests as the services build them: compose_reply (budget 120000 ms, at the level the
// privacy gate gave the source mail for a body-level task: header or body), extract_decision_item
// (body, 60000 ms), synthesize_thread_line (sanitized_summary, 60000 ms).
HarnessRequest compose_reply_request(std::string event_id, std::string input_hash,
                                     const MailAccess& source_access);
HarnessRequest extract_decision_request(std::string event_id, std::string input_hash);
HarnessRequest synthesize_thread_line_request(std::string event_id, std::string input_hash);

// What the drafting service gives for one draft: the composer's input and the privacy gate's
// verdict on the source mail for a body-level task (PrivacyGate::access with AccessLevel::Body).
struct ComposeReplyValues {
  ComposeReplyInput input;
  MailAccess source_access;
};

// The composer's input built from the values: the source body only when the verdict lets the
// body through, the source summary only when it lets summaries through, whatever the input
// holds; a blank self-introduction as none.
ComposeReplyInput compose_request_from_values(ComposeReplyValues values);

// What one thread-line synthesis gives the model: the cluster (full member records) and the
// focus context (active projects, the cluster's hits in display order, approved corrections).
struct ThreadSynthesisValues {
  EventCluster cluster;
  std::vector<FocusProject> focus_projects;
  std::vector<FocusHit> focus_hits;
  std::vector<MemoryItem> focus_corrections;
};

// The cluster as the synthesizer may see it (a sanitized_summary task): members the privacy
// gate leaves out (ignored mail) dropped, the others reduced to their headers plus the AI
// summary where the gate lets it through; member order kept. Never fails.
EventCluster gate_thread_cluster(const EventCluster& cluster, const PrivacyGate& gate);

// The identity of one decision extraction of the event: its id, UID, subject and sender, the
// SHA-256 hex of its preview, body text and AI summary (null when absent), the given hash of the
// active focus projects, and one "{focus_id}:{priority}:{hit_kind}" text per focus hit, sorted
// by bytes. Never fails.
DecisionExtractionInput decision_extraction_input(const MailEvent& event,
                                                  std::optional<std::string> focus_context_hash,
                                                  const std::vector<FocusHit>& focus_hits);

// What the extractor is shown of the event: its sender, subject and received time, the focus
// projects and hits, and of its texts only what `mail` (the gate's answer for the event at the
// body level) holds. Never fails.
DecisionExtractorInput decision_extractor_input(const MailEvent& event, const GatedMail& mail,
                                                std::vector<FocusProject> focus_projects,
                                                std::vector<FocusHit> focus_hits);

// Validation "decision ask_text is required" / "decision evidence_excerpt is required" for a
// decision with a blank text; an outcome without a decision passes.
CoreResult<void> check_decision_outcome(const DecisionExtractorOutput& outcome);

// Validation "thread no_thread_line reason is required" for no line with a blank reason, else
// "thread title is required" / "thread status_summary is required" for a line.
CoreResult<void> check_thread_outcome(const ThreadSynthesizerOutput& outcome);

// Each returns the completed outcome, the reused earlier run, the adapter's, client's or
// check's error after recording the run as failed, or a store error. The decision extraction
// sends of the mail's texts only what `mail` (the gate's answer for the event at the request's
// level) holds: its preview, body and AI summary replace whatever the input carries.
CoreResult<HarnessOutcome<ComposeReplyOutput>> run_compose_reply_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, ComposeReplyValues values);
CoreResult<HarnessOutcome<DecisionExtractorOutput>> run_extract_decision_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, DecisionExtractorInput input, const GatedMail& mail);
// The thread synthesis sends the cluster only as gate_thread_cluster gives it; a cluster of
// which the gate leaves no member is not sent at all (Validation "thread cluster has no mail the
// model may read", nothing recorded).
CoreResult<HarnessOutcome<ThreadSynthesizerOutput>> run_synthesize_thread_line_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, const ThreadSynthesisValues& values, const PrivacyGate& gate);

}  // namespace tandrel

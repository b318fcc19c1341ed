/*
 * Builds the requests and inputs for reply drafting, decision extraction and thread-line
 * synthesis, and runs each task through run_harness_task with its own output check. Mail texts are
 * narrowed before the work callback uses them: a draft by the verdict on its source mail, an
 * extraction by its GatedMail, a cluster by gate_thread_cluster. An output that fails its check
 * ends the run as failed, so it cannot be reused later as a success. No state is kept here between
 * calls.
 */
#include "core/harness/drafting_tasks.h"

#include <algorithm>
#include <utility>

#include "core/json/codec_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

HarnessRequest drafting_request(HarnessTaskType task, std::string event_id, std::string input_hash,
                                std::string_view schema, uint64_t budget_ms, AccessLevel access) {
  // The values are positional and must follow the order of HarnessRequest's fields.
  return HarnessRequest{
      std::move(event_id), std::move(input_hash), std::string(schema), budget_ms, access, task};
}

}  // namespace

// The level has two outcomes: a verdict that lets the summary through but not the body gives
// Header, the same as one that lets neither through.
HarnessRequest compose_reply_request(std::string event_id, std::string input_hash,
                                     const MailAccess& source_access) {
  return drafting_request(HarnessTaskType::ComposeReply, std::move(event_id), std::move(input_hash),
                          kComposeReplySchema, 120000,
                          source_access.body() ? AccessLevel::Body : AccessLevel::Header);
}

HarnessRequest extract_decision_request(std::string event_id, std::string input_hash) {
  return drafting_request(HarnessTaskType::ExtractDecisionItem, std::move(event_id),
                          std::move(input_hash), kDecisionSchema, 60000, AccessLevel::Body);
}

HarnessRequest synthesize_thread_line_request(std::string event_id, std::string input_hash) {
  return drafting_request(HarnessTaskType::SynthesizeThreadLine, std::move(event_id),
                          std::move(input_hash), kThreadLineSchema, 60000,
                          AccessLevel::SanitizedSummary);
}

ComposeReplyInput compose_request_from_values(ComposeReplyValues values) {
  // Only the input member is moved out, so values.source_access can still be read below.
  ComposeReplyInput input = std::move(values.input);
  if (input.self_introduction && is_blank(*input.self_introduction)) {
    input.self_introduction.reset();
  }
  if (!values.source_access.body()) input.source_body.reset();
  if (!values.source_access.summary()) input.source_summary.reset();
  return input;
}

// Domain and subject signature are copied even when no member passes. An empty result therefore
// still tells something about withheld mail, and a caller has to test members before sending it.
EventCluster gate_thread_cluster(const EventCluster& cluster, const PrivacyGate& gate) {
  EventCluster gated{cluster.sender_domain, cluster.subject_signature, {}};
  gated.members.reserve(cluster.members.size());
  for (const MailEvent& event : cluster.members) {
    GatedMail mail = gate.mail(event, AccessLevel::SanitizedSummary);
    if (!mail.access.include) continue;
    // The summary is taken from the gate's answer and not from the event, so one that the gate
    // withheld stays absent.
    MailEvent shown = mail_headers_only(event);
    shown.ai_summary = std::move(mail.ai_summary);
    gated.members.push_back(std::move(shown));
  }
  return gated;
}

DecisionExtractionInput decision_extraction_input(const MailEvent& event,
                                                  std::optional<std::string> focus_context_hash,
                                                  const std::vector<FocusHit>& focus_hits) {
  // Absent and empty texts stay distinct: a missing text gives null, a present but empty one gives
  // the hash of zero bytes, and the two lead to different input hashes.
  const auto hash_of = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return sha256_hex(*text);
  };
  std::vector<std::string> hits = focus_hit_keys(focus_hits);
  // The hash covers the list in its written order. Sorting makes hits A, B and hits B, A one
  // identity; without it a mere reordering would miss the earlier run.
  std::sort(hits.begin(), hits.end());
  // Neighbouring values share a type, so a swapped pair would still compile and would change the
  // identity of every extraction.
  return DecisionExtractionInput{event.id,
                                 event.message_uid,
                                 event.subject,
                                 event.sender,
                                 hash_of(event.body_preview),
                                 hash_of(event.body_text),
                                 hash_of(event.ai_summary),
                                 std::move(focus_context_hash),
                                 std::move(hits)};
}

DecisionExtractorInput decision_extractor_input(const MailEvent& event, const GatedMail& mail,
                                                std::vector<FocusProject> focus_projects,
                                                std::vector<FocusHit> focus_hits) {
  // Sender comes before subject here, the reverse of DecisionExtractionInput, and both are
  // strings, so the compiler would not notice a mix-up. The event holds preview, body and summary
  // too, but these must come from `mail`.
  return DecisionExtractorInput{event.sender,          event.subject,    std::move(focus_projects),
                                std::move(focus_hits), mail.ai_summary,  mail.preview,
                                mail.body_text,        event.received_at};
}

// The first blank text decides the message: when both are blank, the error names ask_text.
CoreResult<void> check_decision_outcome(const DecisionExtractorOutput& outcome) {
  if (!outcome.decision) return {};
  if (is_blank(outcome.decision->ask_text)) {
    return unexpected(CoreError::Validation("decision ask_text is required"));
  }
  if (is_blank(outcome.decision->evidence_excerpt)) {
    return unexpected(CoreError::Validation("decision evidence_excerpt is required"));
  }
  return {};
}

CoreResult<void> check_thread_outcome(const ThreadSynthesizerOutput& outcome) {
  // Declining to write a line is a valid result as long as it gives a reason, and the run then
  // succeeds. Returning from this branch also keeps the std::get below from meeting a
  // NoThreadLine, on which it would throw.
  if (const auto* none = std::get_if<NoThreadLine>(&outcome.result)) {
    if (is_blank(none->reason)) {
      return unexpected(CoreError::Validation("thread no_thread_line reason is required"));
    }
    return {};
  }
  const auto& thread = std::get<SynthesizedThread>(outcome.result);
  if (is_blank(thread.title)) return unexpected(CoreError::Validation("thread title is required"));
  if (is_blank(thread.status_summary)) {
    return unexpected(CoreError::Validation("thread status_summary is required"));
  }
  return {};
}

CoreResult<HarnessOutcome<ComposeReplyOutput>> run_compose_reply_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, ComposeReplyValues values) {
  // Filtered before the run starts and kept in a local that outlives the callback, so the adapter
  // is handed only the reduced input.
  const ComposeReplyInput input = compose_request_from_values(std::move(values));
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&] { return compose_reply_adapter(endpoint, input); },
      [](const ComposeReplyOutput& out) { return validate_compose_outcome(out.outcome); });
}

CoreResult<HarnessOutcome<DecisionExtractorOutput>> run_extract_decision_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, DecisionExtractorInput input, const GatedMail& mail) {
  // Assigned without a test, so a text missing from `mail` also clears the one the caller put in
  // `input`. This has to come before run_harness_task, whose callback reads `input` by reference.
  input.ai_summary = mail.ai_summary;
  input.sanitized_preview = mail.preview;
  input.body_text = mail.body_text;
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&] { return decision_extractor_adapter(endpoint, input); }, check_decision_outcome);
}

CoreResult<HarnessOutcome<ThreadSynthesizerOutput>> run_synthesize_thread_line_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, const ThreadSynthesisValues& values, const PrivacyGate& gate) {
  const EventCluster shown = gate_thread_cluster(values.cluster, gate);
  // The cluster's domain and subject signature are those of mail the gate keeps back.
  if (shown.members.empty()) {
    return unexpected(CoreError::Validation("thread cluster has no mail the model may read"));
  }
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&] {
        // The cluster must be passed as `shown`: values.cluster still holds the full member
        // records, and using it would go round the gate. Projects, hits and corrections are passed
        // as the caller gave them.
        return thread_synthesizer_adapter(endpoint, shown, values.focus_projects, values.focus_hits,
                                          values.focus_corrections);
      },
      check_thread_outcome);
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(DecisionExtractionInput);

}  // namespace tandrel

/*
 * Turns a routed tier endpoint into either an early refusal or a call to one of three model
 * clients, and prices finished runs. The adapters share one gate, adapter_endpoint, which is
 * steered by a constant set of texts and a timeout per client; its error goes back to the caller
 * as it is, and so does the client's own result. The cost functions are separate and run after a
 * call, since they need its output record. They work out a token estimate from byte lengths and
 * pass it along with the provider's reported usage, so the run's cost object settles which of the
 * two counts.
 */
#include "core/model/model_adapters.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/model/model_client.h"

namespace tandrel {
namespace {

// What differs between the adapters at the shared gate. The views don't own their text, so they
// must point at string literals or other storage that lives as long as the program.
struct AdapterTexts {
  std::string_view local_route;
  std::string_view missing_key;
  uint64_t timeout_seconds;
};

constexpr AdapterTexts kComposeTexts{"AI 不可用：起草回复需要远端模型，请配置 Capable 档位后再试",
                                     "compose reply endpoint is missing API key", 60};
constexpr AdapterTexts kDecisionTexts{
    "AI 不可用：决断抽取当前路由到本地启发式；请配置远端模型，或停用 AI",
    "decision extractor endpoint is missing API key", 30};
constexpr AdapterTexts kThreadTexts{"AI 不可用：主线综合当前路由到本地启发式；请配置远端模型",
                                    "thread synthesizer endpoint is missing API key", 60};

// The local test comes first, so a local endpoint without a key is told about its route and not
// about the key. Only an absent key is refused here; a key that is present but blank passes on to
// the client.
CoreResult<ModelEndpoint> adapter_endpoint(const TierEndpoint& endpoint,
                                           const AdapterTexts& texts) {
  if (is_local_provider(endpoint.provider)) {
    return unexpected(CoreError::Adapter(std::string(texts.local_route)));
  }
  if (!endpoint.api_key) return unexpected(CoreError::Validation(std::string(texts.missing_key)));
  // Positional initialisation: the order must follow the fields of ModelEndpoint. Four of them are
  // strings, so swapping two would still compile.
  return ModelEndpoint{endpoint.provider, endpoint.base_url, endpoint.model, *endpoint.api_key,
                       texts.timeout_seconds};
}

}  // namespace

CoreResult<ComposeReplyOutput> compose_reply_adapter(const TierEndpoint& endpoint,
                                                     const ComposeReplyInput& input) {
  auto config = adapter_endpoint(endpoint, kComposeTexts);
  // The error is rewrapped because the result type differs from that of adapter_endpoint; moving
  // it avoids a copy.
  if (!config) return unexpected(std::move(config).error());
  return run_compose_reply(*config, input);
}

CoreResult<DecisionExtractorOutput> decision_extractor_adapter(
    const TierEndpoint& endpoint, const DecisionExtractorInput& input) {
  auto config = adapter_endpoint(endpoint, kDecisionTexts);
  if (!config) return unexpected(std::move(config).error());
  return run_decision_extractor(*config, input);
}

CoreResult<ThreadSynthesizerOutput> thread_synthesizer_adapter(
    const TierEndpoint& endpoint, const EventCluster& cluster,
    const std::vector<FocusProject>& focus_projects, const std::vector<FocusHit>& focus_hits,
    const std::vector<MemoryItem>& focus_corrections) {
  auto config = adapter_endpoint(endpoint, kThreadTexts);
  if (!config) return unexpected(std::move(config).error());
  return synthesize_thread_line(*config, cluster, focus_projects, focus_hits, focus_corrections);
}

// The estimate takes four bytes as one token, with a floor for short texts. It counts UTF-8 bytes
// and not characters, so a Chinese character of three bytes weighs three times an ASCII letter.
void compose_reply_run_cost(HarnessRun& run, std::string_view provider, std::string_view model,
                            const ComposeReplyOutput& outcome, size_t prompt_bytes) {
  uint64_t output = 0;
  if (const auto* refused = std::get_if<ComposeRefused>(&outcome.outcome)) {
    // A refusal has only its reason to count: 20 bytes give 5, which the floor raises to 8, while
    // 100 bytes give 25.
    output = std::max<uint64_t>(refused->reason.size() / 4, 8);
  } else {
    // std::get throws if the variant holds neither a refusal nor a draft, so a further alternative
    // would need its own branch here.
    const auto& draft = std::get<ComposeDraft>(outcome.outcome);
    uint64_t bytes = draft.subject.size() + draft.body.size();
    for (const auto& r : draft.recipients_to) bytes += r.size();
    for (const auto& r : draft.recipients_cc) bytes += r.size();
    // With a subject of 20 bytes, a body of 400 and recipients of 30 together, 450 / 4 rounds down
    // to 112. A draft under 132 bytes ends at the floor of 32.
    output = std::max<uint64_t>(bytes / 4, 32);
  }
  run.cost.set_reported_or_estimated_usage(
      provider, model, outcome.usage,
      UsageFields{std::max<uint64_t>(prompt_bytes / 4, 16), 0, 0, output});
}

void decision_extraction_run_cost(HarnessRun& run, std::string_view provider,
                                  std::string_view model, const DecisionExtractorOutput& outcome,
                                  size_t prompt_bytes) {
  // Stands when no decision was found, as there is then no text to measure. It is above the floor
  // of 8 used for a decision that was found, so a very short decision is estimated lower than
  // none.
  uint64_t output = 32;
  if (outcome.decision) {
    uint64_t bytes = outcome.decision->ask_text.size() + outcome.decision->evidence_excerpt.size();
    if (outcome.decision->deadline) {
      // The deadline is held as a time value, so it is formatted only to learn how many bytes its
      // text form takes.
      bytes += format_rfc3339_offset(*outcome.decision->deadline).size();
    }
    output = std::max<uint64_t>(bytes / 4, 8);
  }
  run.cost.set_reported_or_estimated_usage(
      provider, model, outcome.usage,
      UsageFields{std::max<uint64_t>(prompt_bytes / 4, 1), 0, 0, output});
}

void thread_synthesis_run_cost(HarnessRun& run, std::string_view provider, std::string_view model,
                               const ThreadSynthesizerOutput& outcome, size_t input_bytes) {
  uint64_t output = 0;
  if (const auto* none = std::get_if<NoThreadLine>(&outcome.result)) {
    output = std::max<uint64_t>(none->reason.size() / 4, 8);
  } else {
    const auto& thread = std::get<SynthesizedThread>(outcome.result);
    uint64_t bytes = thread.title.size() + thread.status_summary.size();
    // Loops over pointers to the optional members so that no string is copied. The first
    // dereference gives the optional, the second its string; an absent one adds nothing.
    for (const auto* text : {&thread.waiting_on, &thread.last_progress, &thread.next_step}) {
      if (*text) bytes += (*text)->size();
    }
    output = std::max<uint64_t>(bytes / 4, 16);
  }
  run.cost.set_reported_or_estimated_usage(
      provider, model, outcome.usage,
      UsageFields{std::max<uint64_t>(input_bytes / 4, 8), 0, 0, output});
}

}  // namespace tandrel

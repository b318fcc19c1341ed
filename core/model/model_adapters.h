// The adapters between the routed tier and three model clients of the application (reply
// drafting, decision extraction, thread-line synthesis): each refuses a local endpoint or one
// without a key before any network use, and otherwise hands the client the endpoint with its
// fixed timeout. Also the cost of a finished drafting or extraction run: the provider's usage
// when reported, else an estimate from the text sizes, and the price.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/model/compose_reply_client.h"
#include "core/model/decision_extractor_client.h"
#include "core/model/thread_synthesizer_client.h"
#include "core/records/harness_run.h"

namespace tandrel {

// Adapter "AI 不可用：起草回复需要远端模型，请配置 Capable 档位后再试" for a local provider,
// Validation "compose reply endpoint is missing API key" without a key, else run_compose_reply
// with a 60 s timeout and its result unchanged.
CoreResult<ComposeReplyOutput> compose_reply_adapter(const TierEndpoint& endpoint,
                                                     const ComposeReplyInput& input);

// As compose_reply_adapter with the decision extractor's texts and 30 s; the input goes to
// run_decision_extractor unchanged.
CoreResult<DecisionExtractorOutput> decision_extractor_adapter(const TierEndpoint& endpoint,
                                                               const DecisionExtractorInput& input);

// As compose_reply_adapter with the thread synthesizer's texts and 60 s; the cluster and the
// focus context go to synthesize_thread_line unchanged.
CoreResult<ThreadSynthesizerOutput> thread_synthesizer_adapter(
    const TierEndpoint& endpoint, const EventCluster& cluster,
    const std::vector<FocusProject>& focus_projects, const std::vector<FocusHit>& focus_hits,
    const std::vector<MemoryItem>& focus_corrections);

// Fill the run's token counts, usage source and price (model, tier and degrade fields stay).
// `prompt_bytes` is the byte length of the texts sent. Cannot fail.
void compose_reply_run_cost(HarnessRun& run, std::string_view provider, std::string_view model,
                            const ComposeReplyOutput& outcome, size_t prompt_bytes);
void decision_extraction_run_cost(HarnessRun& run, std::string_view provider,
                                  std::string_view model, const DecisionExtractorOutput& outcome,
                                  size_t prompt_bytes);
// `input_bytes` is thread_synthesis_input_bytes of what was sent. Estimate: input max(8, n / 4);
// output for a card max(16, m / 4) over its title, summary and present optional texts, for no
// thread max(8, r / 4) over the reason.
void thread_synthesis_run_cost(HarnessRun& run, std::string_view provider, std::string_view model,
                               const ThreadSynthesizerOutput& outcome, size_t input_bytes);

}  // namespace tandrel

// The thread synthesizer's model client: a cluster of related mails in, one thread-line card (a
// title, a status summary, who it waits on, the last progress, the next step, an urgency) or a
// refusal out. This is the client's working core; the clustering and the full prompt of
// thread-line synthesis may refine it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/model/model_call.h"
#include "core/records/thread_line.h"
#include "core/time/utc_time.h"

namespace tandrel {

// One member mail as the synthesizer sees it.
struct ThreadClusterMail {
  std::string event_id;
  std::string subject;
  std::string sender;
  UtcTime received_at;
  std::optional<std::string> summary;
};

// The cluster to synthesize.
struct ThreadSynthesisRequest {
  std::string sender_domain;
  std::string subject_signature;
  std::vector<ThreadClusterMail> members;  // newest first
  std::vector<std::string> focus_hits;     // ids of the focus projects the cluster touches
};

struct SynthesizedThread {
  std::string title;
  std::string status_summary;
  std::optional<std::string> waiting_on;
  std::optional<std::string> last_progress;
  std::optional<std::string> next_step;
  ThreadUrgency urgency = ThreadUrgency::Calm;
  bool operator==(const SynthesizedThread&) const = default;
};

struct NoThreadLine {
  std::string reason;
  bool operator==(const NoThreadLine&) const = default;
};

struct ThreadSynthesizerOutput {
  std::optional<UsageFields> usage;
  std::variant<SynthesizedThread, NoThreadLine> result;
};

// One blocking call with label "thread synthesizer" (temperature 0.1, max_tokens 700).
// `focus_corrections` are the user's approved corrections, one line each, shown to the model.
// Returns the output, or the endpoint, transport or reply error. A model `error` fails with
// Validation "thread synthesizer refused to synthesize: {}" unless it is insufficient_signal
// (then no thread line with that reason); a blank title or summary with "thread synthesizer
// title is required" / "thread synthesizer status_summary is required"; an unknown urgency with
// "thread synthesizer returned unknown urgency: {}".
CoreResult<ThreadSynthesizerOutput> synthesize_thread_line(
    const ModelEndpoint& endpoint, const ThreadSynthesisRequest& request,
    const std::vector<std::string>& focus_corrections);

}  // namespace tandrel

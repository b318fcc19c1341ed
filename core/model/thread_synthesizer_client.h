// The thread synthesizer: the clustering of stored mail into candidate threads (one sender
// domain, one normalised subject signature, automated senders left out) and the model client
// that turns one cluster into a thread-line card (a title, a status summary, who it waits on,
// the last progress, the next step, an urgency) or a refusal. Neither part touches the store.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/model/model_call.h"
#include "core/records/focus_project.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"
#include "core/records/thread_line.h"

namespace tandrel {

struct ModelThreadOutput;

// One candidate cluster: mail of one sender domain whose subjects give one signature.
struct EventCluster {
  std::string sender_domain;       // lower case, as email_domain gives it
  std::string subject_signature;   // never empty
  std::vector<MailEvent> members;  // newest received_at first
  bool operator==(const EventCluster&) const = default;
};

// The groups as the clustering collects them: keyed by (sender domain, subject signature),
// ordered byte-wise, members in the order they were added.
using ClusterGroups = std::map<std::pair<std::string, std::string>, std::vector<MailEvent>>;

// The signature of a subject: reply and forward prefixes ("re:", "fwd：", "回复:", ...) and
// leading "[...]" / "【...】" groups removed any number of times, then Unicode lower-cased with
// white-space runs made one blank. Empty for a subject of only prefixes and groups.
std::string normalize_subject_signature(std::string_view subject);

// Whether the sender (display name and angle-bracketed address allowed) is a machine: its
// address's local part holds one of the automated tokens (noreply, notifications, bounce, ...),
// or the whole sender text holds one of the markers ("请勿回复", "系统通知", ...). A sender with
// an empty local part is never automated.
bool is_automated_sender(std::string_view sender);

// The groups with at least max(min_members, 1) members, in key order, each with its members
// sorted newest first (stable, so equal times keep their insertion order).
std::vector<EventCluster> select_thread_clusters(ClusterGroups groups, size_t min_members);

// Groups the events (automated senders, senders without a domain and subjects without a
// signature left out), keeps the clusters of at least max(min_members, 1) members, and orders
// them by member count, largest first, equal counts in key order. Never fails.
std::vector<EventCluster> build_thread_clusters(const std::vector<MailEvent>& events,
                                                size_t min_members);

// The member ids in member order.
std::vector<std::string> cluster_member_ids(const EventCluster& cluster);

// One line "- {title} | {summary}" per item, in order.
std::vector<std::string> format_focus_correction_lines(const std::vector<MemoryItem>& items);

// The text trimmed; none for none, a blank text, or "null" in any ASCII case.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);

// An accepted card.
struct SynthesizedThread {
  std::string title;           // trimmed, 1 to 60 characters
  std::string status_summary;  // trimmed, 1 to 200 characters
  std::optional<std::string> waiting_on;
  std::optional<std::string> last_progress;
  std::optional<std::string> next_step;
  ThreadUrgency urgency = ThreadUrgency::Calm;
  bool operator==(const SynthesizedThread&) const = default;
};

// The model's judgement that the cluster holds no thread.
struct NoThreadLine {
  std::string reason;  // "insufficient_signal"
  bool operator==(const NoThreadLine&) const = default;
};

using ThreadSynthesisResult = std::variant<SynthesizedThread, NoThreadLine>;

struct ThreadSynthesizerOutput {
  std::optional<UsageFields> usage;
  ThreadSynthesisResult result;
};

// Checks a model answer, first failure wins (all CoreError::Validation): a refusal
// ("insufficient_signal" gives NoThreadLine, any other text "thread synthesizer refused to
// synthesize: {}"), then the required title and status_summary, the urgency ("thread
// synthesizer returned unknown urgency: {}"), the focus outcome rule (a hit whose project has a
// desired outcome needs a next_step quoting it), then the 60 / 200 character limits.
CoreResult<ThreadSynthesisResult> validate_thread_output(const ModelThreadOutput& output,
                                                         const std::vector<FocusProject>& projects,
                                                         const std::vector<FocusHit>& hits);

// The fixed system prompt, sent unchanged.
std::string_view thread_synthesizer_system_prompt();
// The stored user template, developer comment included, CR LF line ends.
const std::string& thread_synthesizer_user_template();
// The user prompt for the cluster: the template without its comment, every placeholder filled
// (members newest first; "（无当前焦点）", "（本簇未命中当前焦点）" and "（无已批准焦点纠错）"
// for empty lists).
std::string render_thread_synthesizer_user_prompt(const EventCluster& cluster,
                                                  const std::vector<FocusProject>& projects,
                                                  const std::vector<FocusHit>& hits,
                                                  const std::vector<MemoryItem>& corrections);

// The byte length of what the size estimate of a run counts: every member's sender, subject and
// AI summary, every project's title and desired outcome, every correction's title and summary.
size_t thread_synthesis_input_bytes(const EventCluster& cluster,
                                    const std::vector<FocusProject>& projects,
                                    const std::vector<MemoryItem>& corrections);

// One blocking call with label "thread synthesizer" (temperature 0.1, max_tokens 700) over the
// members as given: the caller decides what of each mail the model may see. Returns the usage
// and the checked result, or the endpoint, transport or reply error; an answer that does not
// read fails with Classification "invalid thread synthesizer output: {}", a failed check with
// its validation error (the usage is then dropped).
CoreResult<ThreadSynthesizerOutput> synthesize_thread_line(
    const ModelEndpoint& endpoint, const EventCluster& cluster,
    const std::vector<FocusProject>& projects, const std::vector<FocusHit>& hits,
    const std::vector<MemoryItem>& corrections);

}  // namespace tandrel

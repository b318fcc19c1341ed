// Rule suggestions from the mail already stored: senders who write often get a proposed rule
// by what their mail looks like (deadlines and bills, system notices, marketing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/records/mail_rule.h"

namespace tandrel {

// Marks the candidates this suggestion makes; no harness run is involved.
inline constexpr std::string_view kFirstScanRunId = "first_scan_sender_cluster";
inline constexpr float kFirstScanConfidence = 0.86f;

// What one sender's cluster is proposed.
struct FirstScanSuggestion {
  RuleResult result;
  RuleAction action;
  int32_t priority;
  std::string_view rationale;

  bool operator==(const FirstScanSuggestion&) const = default;
};

// The suggestion for a cluster of `event_count` mails from `sender_key` (already normalised)
// whose subjects and previews make `cluster_text`; the first class that applies wins: deadline,
// bill or code words in the text, then a system sender, then a marketing sender with 3 or more
// mails. None for any other cluster and for fewer than 2 mails. Matching ignores ASCII case and
// finds words inside longer words.
std::optional<FirstScanSuggestion> first_scan_suggestion(std::string_view sender_key,
                                                         std::string_view cluster_text,
                                                         size_t event_count);

}  // namespace tandrel

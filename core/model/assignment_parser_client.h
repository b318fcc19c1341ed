// The assignment parser: one sentence in which the user states a standing instruction becomes an
// assignment candidate draft, read by the model of the routed tier. The adapter is what the
// parse_assignment harness run calls; the client makes the one request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/assignment.h"
#include "core/records/focus_project.h"
#include "core/records/json_entry.h"
#include "core/records/mailbox_account.h"
#include "core/records/model_tier.h"

namespace tandrel {

// The parse run's hashed input.
struct AssignmentParseInput {
  std::string utterance;
  std::vector<std::string> mailbox_ids;
  std::vector<std::string> focus_ids;
  bool operator==(const AssignmentParseInput&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentParseInput)
};

template <>
struct Fields<AssignmentParseInput> {
  static constexpr std::string_view name = "AssignmentParseInput";
  template <class T = AssignmentParseInput>
  static inline const auto list = std::tuple{
      required("utterance", &T::utterance),
      required("mailbox_ids", &T::mailbox_ids),
      required("focus_ids", &T::focus_ids),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentParseInput);

struct AssignmentParserConfig {
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;
  uint64_t timeout_seconds = 45;  // 0 counts as 1
};

// The client's result: the provider's usage (none when not reported) and the draft.
struct AssignmentParserOutcome {
  std::optional<UsageFields> usage;
  AssignmentCandidateDraft draft;
};

// One request (label "assignment parser"): the endpoint checks and reply errors of
// call_json_model's family; an answer that is not a draft fails with Classification
// "invalid assignment parser output: {}".
CoreResult<AssignmentParserOutcome> run_assignment_parser(
    const AssignmentParserConfig& config, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects);

// Validation "assignment parser requires a configured model endpoint" for a local provider,
// Validation "assignment parser endpoint is missing API key" without a key; otherwise
// run_assignment_parser with the endpoint's settings and 45 s, its error unchanged.
CoreResult<AssignmentParserOutcome> assignment_parser_adapter(
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects);

}  // namespace tandrel

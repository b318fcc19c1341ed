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
#include "core/records/harness_run.h"
#include "core/records/json_entry.h"
#include "core/records/mailbox_account.h"
#include "core/records/model_tier.h"
#include "core/time/utc_time.h"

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

// The fixed system message: twelve lines joined by "\n", no line feed after the last.
std::string_view assignment_parser_system_prompt();

// The user message: the time (RFC 3339 with "+00:00"), the mailbox lines and the focus lines
// (format_mailbox_lines / format_focus_lines, records sorted by id in byte order, "（无）" when
// there are none) and the trimmed sentence, under their headings. Values are inserted in one
// pass and never filled in again.
std::string assignment_parser_user_prompt(UtcTime now, std::string_view utterance,
                                          const std::vector<MailboxAccount>& accounts,
                                          const std::vector<FocusProject>& projects);

// One request to the chat-completions endpoint of `config` (max_tokens 900, temperature 0, JSON
// object replies), dated by the process clock. Fails before any network use with Adapter
// "assignment parser provider is not supported yet: {trimmed, lower-cased provider}" (only
// openai_compatible, openai and custom are served), Validation "assignment parser API key is
// required" (blank key) or "assignment parser model is required" (blank model). Then Adapter
// with the transport's text, or "assignment parser API returned HTTP {status}: {body cut to
// 512 characters, "..." when cut}"; Validation "invalid assignment parser response JSON: {}",
// "invalid assignment parser chat response: {}", the reply-content and JSON-span texts of
// read_reply_content and extract_json_object (label "assignment parser"), "invalid assignment
// parser output: {reader's text}" for a reply that is no draft (read strictly: a missing
// required field or an unknown kind fails). A draft with a blank source utterance gets the
// trimmed sentence; its confidence is clamped into 0..1; then validate_assignment_candidate,
// whose error is returned unchanged. Usage of a refused reply is dropped with it.
CoreResult<AssignmentParserOutcome> run_assignment_parser(
    const AssignmentParserConfig& config, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects);

// Validation "assignment parser requires a configured model endpoint" for a local provider,
// Validation "assignment parser endpoint is missing API key" without a key; otherwise
// run_assignment_parser with the endpoint's settings and 45 s, its error unchanged.
CoreResult<AssignmentParserOutcome> assignment_parser_adapter(
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects);

// The cost of a succeeded parse run: the provider's four counts (usage source provider) when
// reported, else an estimate (usage source estimated, no cache counts): input (sentence bytes +
// each account's id, address and display-name bytes + each project's id and title bytes +
// 2200) / 4, output the draft's compact JSON bytes / 4 but at least 1. The price from
// estimate_price_micros of the route's provider and model. Cannot fail.
HarnessRunCost assignment_parse_run_cost(HarnessRunCost cost, std::string_view provider,
                                         std::string_view model,
                                         const AssignmentParserOutcome& outcome,
                                         std::string_view utterance,
                                         const std::vector<MailboxAccount>& accounts,
                                         const std::vector<FocusProject>& projects);

}  // namespace tandrel

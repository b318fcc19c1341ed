// Turning a rule the user states in words into a rule candidate draft: the local parser with its
// fixed word lists, the AI rule parser client of an OpenAI-compatible endpoint, the choice
// between them for a routed tier, and the small helpers around a draft (its validation, its
// review mark, the task input of a parse run and the run's cost).
//
// Every function is pure apart from the HTTP call of run_rule_parser (and route_rule_parse when
// it reaches that call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/harness_run.h"
#include "core/records/json_entry.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"
#include "core/records/model_tier.h"

namespace tandrel {

// The input of a parse_rule run; its compact JSON gives the run's input hash.
struct RuleParseInput {
  std::string utterance;
  // The ids of all mailbox accounts, in the order of the account list.
  std::vector<std::string> mailbox_ids;

  bool operator==(const RuleParseInput&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RuleParseInput)
};

template <>
struct Fields<RuleParseInput> {
  static constexpr std::string_view name = "RuleParseInput";
  template <class T = RuleParseInput>
  static inline const auto list = std::tuple{
      required("utterance", &T::utterance),
      required("mailbox_ids", &T::mailbox_ids),
  };
};
TANDREL_JSON_EXTERN_CODEC(RuleParseInput);

// The result of one parse, local or by a model.
struct RuleParseOutcome {
  // The provider's reported usage; never set by the local parser.
  std::optional<UsageFields> usage;
  RuleCandidateDraft draft;
  bool operator==(const RuleParseOutcome&) const = default;
};

// Where the AI rule parser sends its request.
struct RuleParserConfig {
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;
  // The whole call's time limit; 0 counts as 1.
  uint64_t timeout_seconds = 45;
};

// The domain as a rule stores it: trimmed, leading "@" and "*." removed, trailing "." removed,
// ASCII capitals lowered. May be empty.
std::string normalize_domain_text(std::string_view text);

// The draft the fixed word lists, the tokenizer and the accounts give for the sentence. Never
// fails: a sentence it cannot use gives an empty predicate with confidence 0.32.
RuleCandidateDraft parse_rule_heuristic(std::string_view utterance,
                                        const std::vector<MailboxAccount>& accounts);

// The action a lower-cased, trimmed action text names: "skip"/"block", "notify"/"protect"/
// "notify_only", "ai"/"allow"/"ai_judge", "task"/"create_task"; none for any other text.
std::optional<RuleAction> rule_action_from_text(std::string_view text);

// The rule parser's system prompt (CR LF lines).
const std::string& rule_parser_system_prompt();

// The user prompt for the sentence and the accounts (listed sorted by id, "（无）" for none).
std::string render_rule_parser_user_prompt(std::string_view utterance,
                                           const std::vector<MailboxAccount>& accounts);

// The chat-completions request body of one parse.
JsonValue rule_parser_request_body(const RuleParserConfig& config, std::string_view utterance,
                                   const std::vector<MailboxAccount>& accounts);

// The draft a model answer (the reply content) gives. Fails with CoreError::Rule when the answer
// holds no readable JSON object or names an unknown result or action.
CoreResult<RuleCandidateDraft> rule_draft_from_model_reply(std::string_view content,
                                                           std::string_view utterance);

// One parse by the model: the configuration checks (Adapter for an unsupported provider,
// Validation for a blank key or model), one POST, and the answer read into a draft. Transport
// and HTTP-status failures are Adapter errors; every reading failure is a Rule error.
CoreResult<RuleParseOutcome> run_rule_parser(const RuleParserConfig& config,
                                             std::string_view utterance,
                                             const std::vector<MailboxAccount>& accounts);

// The parse for a routed tier: the local parser for a local provider (no usage), else the AI
// parser with a 45-second limit. Fails with Validation "rule parser endpoint is missing API key"
// for a remote tier without a key, or with the AI parser's error.
CoreResult<RuleParseOutcome> route_rule_parse(const TierEndpoint& endpoint,
                                              std::string_view utterance,
                                              const std::vector<MailboxAccount>& accounts);

// Validation of a draft before it is stored: the confidence must be within 0..1 (NaN fails) and
// the rationale must not be blank.
CoreResult<void> validate_rule_draft(const RuleCandidateDraft& draft);

// Marks the candidate reviewed: the status, and reviewed_at = now.
void set_rule_candidate_review_status(RuleCandidate& candidate, RuleCandidateStatus status);

// The cost of a parse run: `cost` (from the route) with the token counts, usage source and price
// filled in — the reported usage when the outcome has one, else an estimate from the bytes sent
// (utterance, account texts and 2000 for the prompts) and the draft's JSON, four bytes a token.
HarnessRunCost rule_parse_run_cost(HarnessRunCost cost, std::string_view provider,
                                   std::string_view model, const RuleParseOutcome& outcome,
                                   size_t utterance_bytes,
                                   const std::vector<MailboxAccount>& accounts);

}  // namespace tandrel

// Records that hold a model's JSON output: the classifier's verdict with its action items and
// reminder, the decision extractor's, the thread synthesizer's and the reply composer's answers,
// and the rule parser's reading of a rule stated in words with its "then" part. All are read
// leniently: every key may be absent and takes its default, unknown keys are skipped, and `{}` or
// `[]` is a record of defaults. A key that is present must still hold a value of its kind, and a
// repeated key fails. Nothing is trimmed, clamped or validated here; the consumers decide. The
// memory proposal (ModelMemoryCandidate) is in core/records/memory.h, included here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/mail_rule.h"
#include "core/records/memory.h"
#include "core/records/shared_enums.h"

namespace tandrel {

// The rule's outcome and action as a rule parser reply may nest them under "then"; both texts
// are taken as written.
struct ModelRuleThen {
  std::optional<std::string> result;
  std::optional<std::string> action;
  bool operator==(const ModelRuleThen&) const = default;
};

template <>
struct Fields<ModelRuleThen> {
  static constexpr std::string_view name = "ModelRuleThen";
  template <class T = ModelRuleThen>
  static inline const auto list = std::tuple{
      defaulted("result", &T::result, std::nullopt),
      defaulted("action", &T::action, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelRuleThen);

// The rule parser's reading of a rule the user stated in words. The outcome and the action may
// come at the top level or nested under "then"; both are kept as written, and the parser picks.
// The predicate is also accepted under the key "when"; giving both keys is a repeated key.
struct ModelRuleCandidate {
  ModelRulePredicate predicate;
  std::optional<ModelRuleThen> then;
  std::optional<std::string> result;
  std::optional<std::string> action;
  int32_t priority = 100;
  std::string rationale;
  std::optional<std::string> source_utterance;
  float parser_confidence = 0.5f;

  // Reads the reply text; only whitespace may follow the value.
  static JsonResult<ModelRuleCandidate> from_json(std::string_view text) {
    return from_json_text<ModelRuleCandidate>(text);
  }
  bool operator==(const ModelRuleCandidate&) const = default;
};

template <>
struct Fields<ModelRuleCandidate> {
  static constexpr std::string_view name = "ModelRuleCandidate";
  template <class T = ModelRuleCandidate>
  static inline const auto list = std::tuple{
      defaulted_with_alias("predicate", "when", &T::predicate, ModelRulePredicate{}),
      defaulted("then", &T::then, std::nullopt),
      defaulted("result", &T::result, std::nullopt),
      defaulted("action", &T::action, std::nullopt),
      defaulted("priority", &T::priority, int32_t{100}),
      defaulted("rationale", &T::rationale, std::string()),
      defaulted("source_utterance", &T::source_utterance, std::nullopt),
      defaulted("parser_confidence", &T::parser_confidence, 0.5f),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelRuleCandidate);

// One action item proposed by the classifier; the due time is kept as the model wrote it.
struct ModelActionItem {
  std::string title;
  std::optional<std::string> due_at;
  bool operator==(const ModelActionItem&) const = default;
};

template <>
struct Fields<ModelActionItem> {
  static constexpr std::string_view name = "ModelActionItem";
  template <class T = ModelActionItem>
  static inline const auto list = std::tuple{
      defaulted("title", &T::title, std::string()),
      defaulted("due_at", &T::due_at, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelActionItem);

// The reminder a classifier reply may propose; the scheduled time is kept as written.
struct ModelReminder {
  std::string title;
  std::string body;
  std::optional<std::string> scheduled_at;
  bool operator==(const ModelReminder&) const = default;
};

template <>
struct Fields<ModelReminder> {
  static constexpr std::string_view name = "ModelReminder";
  template <class T = ModelReminder>
  static inline const auto list = std::tuple{
      defaulted("title", &T::title, std::string()),
      defaulted("body", &T::body, std::string()),
      defaulted("scheduled_at", &T::scheduled_at, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelReminder);

// The classifier's verdict on one mail.
struct ModelClassificationResponse {
  Importance importance = Importance::Unknown;
  float score = 0.5f;
  std::string reason;
  std::vector<ModelActionItem> action_items;
  std::vector<ModelMemoryCandidate> memory_candidates;
  std::optional<ModelReminder> reminder;
  std::vector<std::string> used_memory_ids;
  std::vector<std::string> focus_project_ids;

  // Reads the reply text; only whitespace may follow the value.
  static JsonResult<ModelClassificationResponse> from_json(std::string_view text) {
    return from_json_text<ModelClassificationResponse>(text);
  }
  bool operator==(const ModelClassificationResponse&) const = default;
};

template <>
struct Fields<ModelClassificationResponse> {
  static constexpr std::string_view name = "ModelClassificationResponse";
  template <class T = ModelClassificationResponse>
  static inline const auto list = std::tuple{
      defaulted("importance", &T::importance, Importance::Unknown),
      defaulted("score", &T::score, 0.5f),
      defaulted("reason", &T::reason, std::string()),
      defaulted("action_items", &T::action_items, std::vector<ModelActionItem>{}),
      defaulted("memory_candidates", &T::memory_candidates, std::vector<ModelMemoryCandidate>{}),
      defaulted("reminder", &T::reminder, std::nullopt),
      defaulted("used_memory_ids", &T::used_memory_ids, std::vector<std::string>{}),
      defaulted("focus_project_ids", &T::focus_project_ids, std::vector<std::string>{}),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelClassificationResponse);

// The decision extractor's answer about one mail. Urgency, deadline and its source are texts
// as the model wrote them; the extractor checks them.
struct ModelDecisionOutput {
  bool is_decision_request = false;
  std::optional<std::string> ask_text;
  std::optional<std::string> urgency;
  std::optional<std::string> deadline;
  std::optional<std::string> deadline_source;
  std::optional<std::string> deadline_focus_id;
  std::optional<std::string> evidence_excerpt;

  // Reads the reply text; only whitespace may follow the value.
  static JsonResult<ModelDecisionOutput> from_json(std::string_view text) {
    return from_json_text<ModelDecisionOutput>(text);
  }
  bool operator==(const ModelDecisionOutput&) const = default;
};

template <>
struct Fields<ModelDecisionOutput> {
  static constexpr std::string_view name = "ModelDecisionOutput";
  template <class T = ModelDecisionOutput>
  static inline const auto list = std::tuple{
      defaulted("is_decision_request", &T::is_decision_request, false),
      defaulted("ask_text", &T::ask_text, std::nullopt),
      defaulted("urgency", &T::urgency, std::nullopt),
      defaulted("deadline", &T::deadline, std::nullopt),
      defaulted("deadline_source", &T::deadline_source, std::nullopt),
      defaulted("deadline_focus_id", &T::deadline_focus_id, std::nullopt),
      defaulted("evidence_excerpt", &T::evidence_excerpt, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelDecisionOutput);

// The thread synthesizer's answer for one cluster of mails: the parts of a thread line, or an
// `error` such as "insufficient_signal" in their place.
struct ModelThreadOutput {
  std::optional<std::string> error;
  std::optional<std::string> title;
  std::optional<std::string> status_summary;
  std::optional<std::string> waiting_on;
  std::optional<std::string> last_progress;
  std::optional<std::string> next_step;
  std::optional<std::string> urgency;

  // Reads the reply text; only whitespace may follow the value.
  static JsonResult<ModelThreadOutput> from_json(std::string_view text) {
    return from_json_text<ModelThreadOutput>(text);
  }
  bool operator==(const ModelThreadOutput&) const = default;
};

template <>
struct Fields<ModelThreadOutput> {
  static constexpr std::string_view name = "ModelThreadOutput";
  template <class T = ModelThreadOutput>
  static inline const auto list = std::tuple{
      defaulted("error", &T::error, std::nullopt),
      defaulted("title", &T::title, std::nullopt),
      defaulted("status_summary", &T::status_summary, std::nullopt),
      defaulted("waiting_on", &T::waiting_on, std::nullopt),
      defaulted("last_progress", &T::last_progress, std::nullopt),
      defaulted("next_step", &T::next_step, std::nullopt),
      defaulted("urgency", &T::urgency, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelThreadOutput);

// The reply-drafting model's answer: a draft, or a refusal with its reason.
struct ModelComposeOutput {
  bool refused = false;
  std::optional<std::string> reason;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  std::optional<std::string> language;

  // Reads the reply text; only whitespace may follow the value.
  static JsonResult<ModelComposeOutput> from_json(std::string_view text) {
    return from_json_text<ModelComposeOutput>(text);
  }
  bool operator==(const ModelComposeOutput&) const = default;
};

template <>
struct Fields<ModelComposeOutput> {
  static constexpr std::string_view name = "ModelComposeOutput";
  template <class T = ModelComposeOutput>
  static inline const auto list = std::tuple{
      defaulted("refused", &T::refused, false),
      defaulted("reason", &T::reason, std::nullopt),
      defaulted("subject", &T::subject, std::nullopt),
      defaulted("body", &T::body, std::nullopt),
      defaulted("recipients_to", &T::recipients_to, std::vector<std::string>{}),
      defaulted("recipients_cc", &T::recipients_cc, std::vector<std::string>{}),
      defaulted("language", &T::language, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelComposeOutput);

}  // namespace tandrel

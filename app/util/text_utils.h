// Small pure helpers the service's operations share: digests and input hashes, shortened texts,
// sender keys and recipient lists, keyword tests, chat-tool argument fallbacks and the choice of
// the latest thread-synthesis run. None holds state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"
#include "core/records/focus_project.h"
#include "core/records/harness_run.h"
#include "core/text/text_helpers.h"  // sha256_hex, truncate_chars

namespace tandrel {

// SHA-256 of the compact JSON list of the projects, in list order; none for an empty list.
AppResult<std::optional<std::string>> hash_focus_projects(
    const std::vector<FocusProject>& projects);

// The trimmed text, at most 72 characters: 71 and "…" when longer.
std::string truncate_with_ellipsis(std::string_view text);

// The address inside the last "<...>" pair, or the whole trimmed text, ASCII-lower-cased.
std::string lowercase_angle_address(std::string_view address);

// The lower-cased domain of the address, or the whole trimmed text lower-cased when it has none.
std::string sender_domain_or_address(std::string_view address);

// True when the ASCII-lower-cased text contains any ASCII-lower-cased keyword.
bool contains_any_keyword(std::string_view text, const std::vector<std::string>& keywords);

// None for an absent, empty or all-blank text; any other text unchanged.
std::optional<std::string> filter_non_blank(const std::optional<std::string>& text);

// A value found so far, else the trimmed non-blank string under the key in the tool arguments.
std::optional<std::string> or_json_string_arg(std::optional<std::string> value,
                                              const JsonValue& args, std::string_view key);
inline std::optional<std::string> or_body_arg(std::optional<std::string> v, const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "body");
}
inline std::optional<std::string> or_body_text_arg(std::optional<std::string> v,
                                                   const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "body_text");
}
inline std::optional<std::string> or_body_html_arg(std::optional<std::string> v,
                                                   const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "body_html");
}
inline std::optional<std::string> or_proposed_action_arg(std::optional<std::string> v,
                                                         const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "proposed_action");
}
inline std::optional<std::string> or_source_utterance_arg(std::optional<std::string> v,
                                                          const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "source_utterance");
}

// The thread-synthesis run for this input hash with the latest finish (else start) time; on a
// tie the one later in the list. Runs without any time rank below every timed run.
std::optional<HarnessRun> latest_thread_synthesis_run(const std::vector<HarnessRun>& runs,
                                                      std::string_view input_hash);

}  // namespace tandrel

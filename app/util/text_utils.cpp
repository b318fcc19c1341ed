/*
 * Turns lists and loosely formed text into values that can be compared or shown: a digest, a
 * shortened line, a sender key, a keyword verdict, a chosen run. Most functions trim Unicode
 * blanks first and lower-case ASCII letters only, so other letters keep their case. The functions
 * don't depend on each other and can be called in any order. Missing input comes back as an empty
 * optional; only the digest can report an error.
 */
#include "app/util/text_utils.h"

#include "core/json/json.h"
#include "core/text/address.h"

namespace tandrel {

AppResult<std::optional<std::string>> hash_focus_projects(
    const std::vector<FocusProject>& projects) {
  // An empty list has no digest at all, which keeps it distinct from a hash of "[]".
  if (projects.empty()) return std::optional<std::string>{};
  std::string text = "[";
  for (size_t i = 0; i < projects.size(); ++i) {
    auto one = to_json_text(projects[i]);
    // One project that cannot be written as JSON ends the whole call, so no digest of a partial
    // list gets out.
    if (!one) return unexpected(AppError::Core(CoreError::Validation(one.error().to_string())));
    if (i > 0) text += ",";
    text += *one;
  }
  text += "]";
  return std::optional<std::string>(sha256_hex(text));
}

std::string truncate_with_ellipsis(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  // The limit counts characters, not bytes: 72 pass unchanged, 73 are cut.
  if (char_count(t) <= 72) return std::string(t);
  // truncate_chars appends "..."; cut to 71 characters and add the one-character ellipsis.
  std::string cut = truncate_chars(t, 71);
  cut.resize(cut.size() - 3);
  return cut + "…";
}

std::string lowercase_angle_address(std::string_view address) {
  const std::string_view t = trim_unicode_whitespace(address);
  const size_t lt = t.rfind('<');
  if (lt == std::string_view::npos) return ascii_lowercase(t);
  const size_t gt = t.find('>', lt + 1);
  if (gt == std::string_view::npos) return ascii_lowercase(t);
  const std::string_view inner = trim_unicode_whitespace(t.substr(lt + 1, gt - lt - 1));
  // An empty or blank pair falls back to the whole text, so "Bob <>" gives "bob <>" and not an
  // empty key.
  return ascii_lowercase(inner.empty() ? t : inner);
}

std::string sender_domain_or_address(std::string_view address) {
  if (auto domain = email_domain(address)) return *domain;
  return ascii_lowercase(trim_unicode_whitespace(address));
}

bool contains_any_keyword(std::string_view text, const std::vector<std::string>& keywords) {
  const std::string lower = ascii_lowercase(text);
  for (const std::string& k : keywords) {
    // Plain substring search, so "art" also matches "start"; an empty keyword matches every text.
    if (lower.find(ascii_lowercase(k)) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> filter_non_blank(const std::optional<std::string>& text) {
  if (!text || trim_unicode_whitespace(*text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> or_json_string_arg(std::optional<std::string> value,
                                              const JsonValue& args, std::string_view key) {
  // A value already found wins even when it is blank; blank text is rejected only for the JSON
  // argument.
  if (value) return value;
  const JsonValue* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*v->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<HarnessRun> latest_thread_synthesis_run(const std::vector<HarnessRun>& runs,
                                                      std::string_view input_hash) {
  const HarnessRun* best = nullptr;
  std::optional<UtcTime> best_time;
  for (const HarnessRun& run : runs) {
    if (run.task_type != HarnessTaskType::SynthesizeThreadLine || run.input_hash != input_hash) {
      continue;
    }
    const std::optional<UtcTime> t = run.finished_at ? run.finished_at : run.started_at;
    // ">=" lets a later run of the list win a tie; a run without a time only beats nothing.
    const bool better = !best || (t && (!best_time || !(*t < *best_time)));
    // Lets a later untimed run replace an untimed best but not a timed one. With the times none,
    // 10, 10, none, the third run is returned.
    const bool untimed_tie = best && !t && !best_time;
    if (better || untimed_tie) {
      best = &run;
      best_time = t;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace tandrel

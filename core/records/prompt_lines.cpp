/*
 * Turns records into prompt lines, hash inputs, size estimates and tool definitions, without
 * keeping state or changing its arguments. Each line renderer gives one string per input record in
 * input order, so an empty input gives an empty list. mailbox_text_bytes counts the same three
 * members that format_mailbox_lines prints, so the two must change together.
 * tool_definition_from_spec handles one row at a time for build_tool_definitions, which stops at
 * the first error.
 */
#include "core/records/prompt_lines.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/codec_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kNone = "无";

}  // namespace

std::vector<std::string> render_memory_context_lines(const std::vector<MemoryContextItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // The confidence is rounded to two decimals, so 0.876 prints as 0.88.
    out.push_back(fmt::format("- id: {} | kind: {} | title: {} | summary: {} | confidence: {:.2f}",
                              item.id, memory_kind_variant_name(item.kind),
                              truncate_chars(item.title, 160), truncate_chars(item.summary, 320),
                              static_cast<double>(item.confidence)));
  }
  return out;
}

std::vector<std::string> render_focus_context_lines(const std::vector<FocusProject>& projects) {
  std::vector<std::string> out;
  out.reserve(projects.size());
  for (const auto& p : projects) {
    std::string keywords;
    for (size_t i = 0; i < p.keywords.size(); ++i) {
      // The separator goes before every keyword but the first, so "a" and "b" give "a / b".
      if (i) keywords += " / ";
      keywords += p.keywords[i];
    }
    // The placeholder for keywords depends on the list being empty, not on the joined text: a list
    // holding one empty keyword prints as empty text.
    out.push_back(fmt::format(
        "- id={} | 标题={} | priority={} | waiting_on={} | desired_outcome={} | due_at={} | "
        "keywords={}",
        p.id, p.title, enum_name(p.priority), p.waiting_on.prompt_text(),
        p.desired_outcome ? std::string_view(*p.desired_outcome) : kNone,
        p.due_at ? format_rfc3339_offset(*p.due_at) : std::string(kNone),
        p.keywords.empty() ? std::string(kNone) : keywords));
  }
  return out;
}

std::vector<std::string> format_focus_lines(const std::vector<FocusProject>& projects) {
  std::vector<std::string> out;
  out.reserve(projects.size());
  for (const auto& p : projects) {
    // The display word, capitalised unlike the status's JSON name.
    std::string_view status = "Active";
    // Any status other than the two tested here keeps the word Active, and that would include a
    // status added to the enum later.
    if (p.status == FocusStatus::Paused) status = "Paused";
    if (p.status == FocusStatus::Archived) status = "Archived";
    out.push_back(fmt::format("- id: {} | title: {} | status: {}", p.id, p.title, status));
  }
  return out;
}

std::vector<std::string> format_mailbox_lines(const std::vector<MailboxAccount>& accounts) {
  std::vector<std::string> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) {
    out.push_back(fmt::format("- id: {} | email: {} | display_name: {}", a.id, a.email,
                              a.display_name.value_or("")));
  }
  return out;
}

uint64_t mailbox_text_bytes(const std::vector<MailboxAccount>& accounts) {
  uint64_t bytes = 0;
  for (const MailboxAccount& account : accounts) {
    // These are bytes, not characters, so non-ASCII names weigh more than their length on screen.
    // The fixed labels and separators of the printed line are not counted.
    bytes += account.id.size() + account.email.size() +
             (account.display_name ? account.display_name->size() : 0);
  }
  return bytes;
}

std::vector<std::string> render_focus_hit_lines(const std::vector<FocusHit>& hits,
                                                const std::vector<FocusProject>& projects) {
  std::vector<std::string> out;
  out.reserve(hits.size());
  for (const auto& hit : hits) {
    // The title is a view, either of this literal or of a project's own string; both outlive the
    // format call below, so nothing is copied.
    std::string_view title = "未知焦点";
    for (const auto& p : projects) {
      if (p.id == hit.focus_id) {
        title = p.title;
        // The first project with the id wins.
        break;
      }
    }
    out.push_back(fmt::format("- focus_id={} | title={} | hit_kind={} | matched_term={}",
                              hit.focus_id, title, enum_name(hit.hit_kind),
                              hit.matched_term ? std::string_view(*hit.matched_term) : kNone));
  }
  return out;
}

std::vector<std::string> render_thread_member_lines(const std::vector<MailEvent>& events) {
  std::vector<std::string> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    // An absent summary and a blank one both become empty text here, so the one empty() test below
    // covers both. Trimming comes before the cut, so leading blanks do not use up the 200.
    std::string_view summary = e.ai_summary ? trim_unicode_whitespace(*e.ai_summary) : "";
    out.push_back(fmt::format(
        "- [{}] {} | 主题: {} | 摘要: {}", format_rfc3339_offset(e.received_at), e.sender,
        e.subject, summary.empty() ? std::string("（无 AI 摘要）") : truncate_chars(summary, 200)));
  }
  return out;
}

ImageHashRef ImageHashRef::from_image(const MailImage& image) {
  // The Base64 text is hashed as it stands, without decoding, so the same picture encoded with
  // different line breaks gets another hash.
  return ImageHashRef{image.id, image.filename, image.mime_type, sha256_hex(image.data_base64)};
}

std::vector<FocusVersion> sorted_focus_versions(const std::vector<FocusProject>& projects) {
  std::vector<FocusVersion> out;
  out.reserve(projects.size());
  for (const auto& p : projects) out.push_back(FocusVersion{p.id, p.updated_at});
  // Sorting makes the result independent of the order in which projects with distinct ids arrive:
  // "b", "a" and "a", "b" both give "a", "b". Entries with equal ids keep their input order.
  std::stable_sort(out.begin(), out.end(),
                   [](const FocusVersion& a, const FocusVersion& b) { return a.id < b.id; });
  return out;
}

// Images and focus projects in the request add nothing to the estimate.
uint64_t estimate_input_tokens(const ClassificationRequest& request) {
  uint64_t chars = char_count(request.event.sender) + char_count(request.event.subject);
  if (request.body_text) chars += char_count(*request.body_text);
  if (request.sanitized_preview) chars += char_count(*request.sanitized_preview);
  for (const auto& m : request.memory) chars += char_count(m.title) + char_count(m.summary);
  // Integer division rounds down, so 10 characters give 2; the test keeps 0 to 3 characters from
  // giving 0.
  return chars < 4 ? 1 : chars / 4;
}

CoreResult<JsonValue> tool_definition_from_spec(std::string_view name, std::string_view description,
                                                std::string_view input_schema) {
  // Only the JSON syntax is checked; the parsed value becomes "parameters" whatever its kind.
  auto schema = parse_json_value(input_schema);
  if (!schema) {
    return unexpected(CoreError::Validation(fmt::format(
        "invalid TandChat tool input schema for {}: {}", name, schema.error().to_string())));
  }
  JsonValue function = JsonValue::object();
  function.set("name", JsonValue(name));
  function.set("description", JsonValue(description));
  function.set("parameters", std::move(*schema));
  JsonValue def = JsonValue::object();
  def.set("type", JsonValue("function"));
  // The function object is moved from here, so its members must all be set before this line.
  def.set("function", std::move(function));
  return def;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(ImageHashRef);
TANDREL_JSON_INSTANTIATE_CODEC(FocusVersion);

}  // namespace tandrel

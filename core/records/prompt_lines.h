// What the AI tasks put into their prompts and input hashes: the context lines of memory items,
// focus projects, focus hits and thread member mails; the image and focus-version references of
// the classification input; the classifier's request and its token estimate; and the chat
// planner's tool definitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/focus_project.h"
#include "core/records/mail_event.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/time/utc_time.h"

namespace tandrel {

// "- id: {} | kind: {} | title: {} | summary: {} | confidence: {:.2}" per item: the kind in
// upper camel case, the title cut to 160 and the summary to 320 characters.
std::vector<std::string> render_memory_context_lines(const std::vector<MemoryContextItem>& items);

// "- id={} | 标题={} | priority={} | waiting_on={} | desired_outcome={} | due_at={} |
// keywords={}" per project; "无" for an absent outcome, due time or keyword list.
std::vector<std::string> render_focus_context_lines(const std::vector<FocusProject>& projects);

// "- id: {} | title: {} | status: {}" per project, the status as Active, Paused or Archived;
// the assignment parser's list of focus projects.
std::vector<std::string> format_focus_lines(const std::vector<FocusProject>& projects);

// "- id: {} | email: {} | display_name: {}" per account, an absent display name written as empty
// text; the mailbox list of the rule and assignment parsers.
std::vector<std::string> format_mailbox_lines(const std::vector<MailboxAccount>& accounts);

// The bytes of every account's id, address and display name: what the mailbox list adds to a
// parser's prompt, for the token estimate of a run whose provider reported no usage.
uint64_t mailbox_text_bytes(const std::vector<MailboxAccount>& accounts);

// "- focus_id={} | title={} | hit_kind={} | matched_term={}" per hit, the title looked up in
// `projects` ("未知焦点" when none matches) and "无" for no matched term.
std::vector<std::string> render_focus_hit_lines(const std::vector<FocusHit>& hits,
                                                const std::vector<FocusProject>& projects);

// "- [{received_at}] {sender} | 主题: {subject} | 摘要: {summary}" per member mail, the AI
// summary trimmed and cut to 200 ("（无 AI 摘要）" when absent or blank).
std::vector<std::string> render_thread_member_lines(const std::vector<MailEvent>& events);

// An inline image as the classification input refers to it: by the SHA-256 of its Base64 text.
struct ImageHashRef {
  std::string id;
  std::optional<std::string> filename;
  std::string mime_type;
  std::string data_hash;

  static ImageHashRef from_image(const MailImage& image);
  bool operator==(const ImageHashRef&) const = default;
};

template <>
struct Fields<ImageHashRef> {
  static constexpr std::string_view name = "ImageHashRef";
  template <class T = ImageHashRef>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      optional("filename", &T::filename),
      required("mime_type", &T::mime_type),
      required("data_hash", &T::data_hash),
  };
};
TANDREL_JSON_EXTERN_CODEC(ImageHashRef);

// A focus project's id and the time of its last change.
struct FocusVersion {
  std::string id;
  UtcTime updated_at;
  bool operator==(const FocusVersion&) const = default;
};

template <>
struct Fields<FocusVersion> {
  static constexpr std::string_view name = "FocusVersion";
  template <class T = FocusVersion>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("updated_at", &T::updated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(FocusVersion);

// The projects' versions sorted by id in byte order (stable).
std::vector<FocusVersion> sorted_focus_versions(const std::vector<FocusProject>& projects);

// What one classification of a mail hands to the classifier: the event, its images, the
// retrieved memories, the active focus projects, and the body and preview the privacy rules let
// the model read.
struct ClassificationRequest {
  MailEvent event;
  std::vector<MailImage> images;
  std::vector<MemoryContextItem> memory;
  std::vector<FocusProject> focus_projects;
  std::optional<std::string> body_text;
  std::optional<std::string> sanitized_preview;
  bool operator==(const ClassificationRequest&) const = default;
};

// The characters of sender, subject, body text, sanitized preview and every memory title and
// summary, divided by 4; at least 1.
uint64_t estimate_input_tokens(const ClassificationRequest& request);

// One function tool for the chat model: {"type":"function","function":{"name","description",
// "parameters"}} with the input schema text parsed. Fails with CoreError::Validation "invalid
// TandChat tool input schema for {name}: {JSON error}" when the schema is not JSON.
CoreResult<JsonValue> tool_definition_from_spec(std::string_view name, std::string_view description,
                                                std::string_view input_schema);

// The tool definitions of a catalogue (rows with `name`, `description` and `input_schema`), in
// row order, or the first row's failure with nothing else returned.
template <class Rows>
CoreResult<std::vector<JsonValue>> build_tool_definitions(const Rows& rows) {
  std::vector<JsonValue> out;
  for (const auto& row : rows) {
    auto def = tool_definition_from_spec(row.name, row.description, row.input_schema);
    if (!def) return unexpected(std::move(def).error());
    out.push_back(std::move(*def));
  }
  return out;
}

}  // namespace tandrel

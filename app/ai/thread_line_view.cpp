/*
 * Turns stored thread lines into what the list displays, adding explanations for the two states
 * that produced no usable line. build_thread_line_dto starts from the record, then for a failed
 * extraction combines the source run's code and retry count with the error text in the audit log,
 * and for an empty result reads the reason from that log. Both branches finish by filling in a
 * sample mail, found through a lookup that hides whether the events come as a vector or an index.
 * A failed audit read aborts the whole view.
 */
#include "app/ai/thread_line_view.h"

#include <algorithm>
#include <optional>

#include "app/ai/model_tiers.h"
#include "core/harness/harness.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kRefusedPrefix = "thread synthesizer refused to synthesize: ";
constexpr std::string_view kUnknownUrgencyPrefix = "thread synthesizer returned unknown urgency: ";

// The metadata member `key` of the first audit row of the run whose `state` is `state`, trimmed;
// none when there is no such row or the member is no text or blank. Only that first row counts.
// A failed read is the store's error, not "no reason": a generic text in place of the recorded
// one would hide both the reason and the broken store.
CoreResult<std::optional<std::string>> audit_text(Store& store, const std::string& run_id,
                                                  std::string_view state, std::string_view key) {
  auto logs = store.list_audit_logs_for_target(run_id);
  if (!logs) return unexpected(std::move(logs).error());
  for (const auto& log : *logs) {
    const JsonValue* s = log.metadata.find("state");
    // Rows whose state is missing or is not text are passed over, so they cannot end the search
    // early.
    if (!s || !s->as_string() || *s->as_string() != state) continue;
    const JsonValue* v = log.metadata.find(key);
    if (!v || !v->as_string()) return std::optional<std::string>();
    const std::string_view trimmed = trim_unicode_whitespace(*v->as_string());
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trimmed));
  }
  return std::optional<std::string>();
}

std::optional<std::string> trimmed_text(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string thread_failure_text(std::string_view error_text) {
  // The prefix has to go first because the comparisons below match from the start of the text:
  // "validation error: thread synthesizer title is required" is recognised only once "validation
  // error: " is removed.
  const std::string_view text = strip_core_error_prefix(trim_unicode_whitespace(error_text));
  if (text.starts_with(kRefusedPrefix)) {
    const std::string_view rest = trim_unicode_whitespace(text.substr(kRefusedPrefix.size()));
    // This reason gets its own text because retrying the same mails will not help; other reasons
    // are appended as recorded.
    if (rest == "insufficient_signal") {
      return "AI 判定这组邮件信息量不够整理出主线（如只有 1 来 1 回、缺少进展时间线），"
             "同一组邮件重试不会有新结果。";
    }
    return "AI 认为这簇邮件不适合整理为主线：" + std::string(rest);
  }
  if (text == "thread synthesizer title is required" ||
      text == "thread synthesizer status_summary is required") {
    return "AI 输出缺少标题或状态摘要";
  }
  // Only the start is compared here, so whatever follows "exceeds" does not affect the match.
  if (text.starts_with("thread synthesizer title exceeds")) return "AI 生成的标题过长（>60 字）";
  if (text.starts_with("thread synthesizer status_summary exceeds")) {
    return "AI 生成的状态摘要过长（>200 字）";
  }
  if (text.starts_with(kUnknownUrgencyPrefix)) {
    return "AI 返回了无法识别的紧急度值：" + std::string(text.substr(kUnknownUrgencyPrefix.size()));
  }
  if (text == "thread synthesizer API key is required") return "AI 模型缺少 API Key 配置";
  if (text == "thread synthesizer model is required") return "AI 模型档位未配置 model 名";
  return std::string(text);
}

namespace {

// The first event of the id in the list, by a walk: a view builds one line's at a time.
EventLookup first_in(const std::vector<MailEvent>& events) {
  // The lookup holds a reference to the vector and returns pointers into it, so the vector must
  // outlive the lookup and stay unmodified while either is in use. The overloads here use it only
  // within their own call.
  return [&events](std::string_view id) -> const MailEvent* {
    for (const MailEvent& event : events) {
      if (event.id == id) return &event;
    }
    return nullptr;
  };
}

}  // namespace

void fill_thread_line_sample(ThreadLineDto& dto, const ThreadLine& line,
                             const std::vector<MailEvent>& events) {
  fill_thread_line_sample(dto, line, first_in(events));
}

void fill_thread_line_sample(ThreadLineDto& dto, const ThreadLine& line,
                             const EventLookup& lookup) {
  // front() on an empty list is undefined, so a line without members leaves before the lookup and
  // keeps its sample fields as they were.
  if (line.member_event_ids.empty()) return;
  const MailEvent* event = lookup(line.member_event_ids.front());
  if (!event) return;
  dto.sample_subject = trimmed_text(event->subject);
  dto.sample_sender = trimmed_text(event->sender);
}

CoreResult<ThreadLineDto> build_thread_line_dto(const ThreadLine& line,
                                                const std::vector<MailEvent>& events,
                                                const std::vector<HarnessRun>& runs, Store& store) {
  return build_thread_line_dto(line, first_in(events), runs, store);
}

CoreResult<ThreadLineDto> build_thread_line_dto(const ThreadLine& line, const EventLookup& events,
                                                const std::vector<HarnessRun>& runs, Store& store) {
  ThreadLineDto dto = ThreadLineDto::from_record(line);
  if (line.state == ThreadLineState::ExtractionFailed) {
    for (const auto& run : runs) {
      // The runs are only those the caller has at hand. If the source run is not among them, the
      // code and retry count stay as from_record left them, and the audit log can still supply the
      // message.
      if (run.id != line.source_run_id) continue;
      dto.error_code = run.error_code;
      dto.retry_count = run.retry_count;
      break;
    }
    auto read_error = audit_text(store, line.source_run_id, "extraction_failed", "error");
    if (!read_error) return unexpected(std::move(read_error).error());
    const std::optional<std::string>& audit_error = *read_error;
    if (audit_error) dto.error_message = thread_failure_text(*audit_error);
    // The recorded text wins because it is more specific; the code's general text is used only
    // when the audit log gave none.
    if (!dto.error_message && dto.error_code) {
      dto.error_message = harness_error_text(*dto.error_code);
    }
    // The resolution is chosen from the raw audit text, not from dto.error_message, which has
    // already been translated for display.
    const std::string_view resolution = thread_failure_resolution(audit_error, dto.error_code);
    dto.resolution = std::string(resolution);
    dto.retryable = resolution == "manual_retry" || resolution == "auto_retry";
    fill_thread_line_sample(dto, line, events);
  } else if (line.state == ThreadLineState::NoThreadLine) {
    auto read_reason = audit_text(store, line.source_run_id, "no_thread_line", "reason");
    if (!read_reason) return unexpected(std::move(read_reason).error());
    // A missing or blank reason is treated as insufficient_signal, so the user sees the general
    // wording instead of a message with an empty ending.
    const std::string reason = read_reason->value_or("insufficient_signal");
    dto.no_thread_line_reason =
        reason == "insufficient_signal"
            ? std::string("这组邮件暂无可整理的主线；等同一主题出现更多进展后，哨兵会重新整理。")
            : "这组邮件暂未形成可整理的主线：" + reason;
    fill_thread_line_sample(dto, line, events);
  }
  return dto;
}

std::string icon_letter(std::string_view text) {
  if (text.empty()) return "记";
  // Plain char may be signed, in which case a lead byte such as 0xE8 would be negative and fail
  // every comparison below.
  const auto lead = static_cast<unsigned char>(text.front());
  size_t length = 1;
  // The UTF-8 lead byte gives the character's length: "记" starts with 0xE8, which is at least 0xE0
  // but below 0xF0, so three bytes are taken. ASCII keeps length 1.
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // A text cut off inside its first character yields just the bytes that are there: two bytes of a
  // three-byte character give min(3, 2) = 2.
  return std::string(text.substr(0, std::min(length, text.size())));
}

}  // namespace tandrel

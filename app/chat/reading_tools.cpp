// The reading branches of the chat tool executor. They change nothing. What they hand the model
// of a mail passes the privacy gate at the tool's own level (sanitized_summary): the preview and
// the stored AI summary only where the gate lets them through, the body only with the session's
// body access, and no ignored mail at all. What the assistant wrote from mail (the texts of
// thread lines, decision items, memory drawn from mail, audit notes about such records) passes
// the same gate as that mail. A search finds mail the gate keeps the body of only through what
// the model may see of it, and no memory marked sensitive, or drawn from mail the gate keeps
// back, is handed out.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/ai/inbox_summary.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_tool_task.h"
#include "app/chat/derived_text_gate.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_branches.h"
#include "app/chat/tool_catalogue.h"
#include "app/record_lists.h"
#include "app/service_context.h"
#include "app/wire/activity_rows.h"
#include "core/records/assignment.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/memory.h"
#include "core/records/thread_line.h"
#include "core/store/mail_search.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

constexpr size_t kToolPreviewChars = 120;
constexpr std::string_view kIgnoredMailClosedToChat = "已拦截的邮件不提供给助手";
constexpr uint64_t kSearchDefaultLimit = 10;
constexpr uint64_t kSearchMaxLimit = 50;
constexpr uint64_t kAuditDefaultLimit = 20;
constexpr uint64_t kAuditMaxLimit = 50;
constexpr uint64_t kMemoryListDefaultLimit = 20;
constexpr uint64_t kMemoryRetrieveDefaultLimit = 10;
constexpr uint64_t kMemoryMaxLimit = 50;

// {key: [record form of each record]}.
template <class Record>
JsonValue records_result(std::string_view key, const std::vector<Record>& records) {
  JsonValue::Array list;
  list.reserve(records.size());
  for (const Record& record : records) list.push_back(to_json_value(record));
  JsonValue result = JsonValue::object();
  result.set(std::string(key), JsonValue(std::move(list)));
  return result;
}

JsonValue one_record(std::string_view key, JsonValue record) {
  JsonValue result = JsonValue::object();
  result.set(std::string(key), std::move(record));
  return result;
}

// The seven keys every mail shows the model; summary and preview are null where the gate keeps
// them back.
JsonValue::Object mail_item(const MailEvent& event, const MailAccess& access) {
  JsonValue::Object item;
  item["id"] = JsonValue(event.id);
  item["mailboxId"] = JsonValue(event.mailbox_id);
  item["subject"] = JsonValue(event.subject);
  item["sender"] = JsonValue(event.sender);
  item["receivedAt"] = JsonValue(format_rfc3339(event.received_at));
  item["summary"] =
      access.summary() && event.ai_summary ? JsonValue(*event.ai_summary) : JsonValue();
  item["preview"] = access.summary() && event.body_preview
                        ? JsonValue(truncate_chars(*event.body_preview, kToolPreviewChars))
                        : JsonValue();
  return item;
}

AccessLevel tool_level(ToolName tool) {
  auto spec = tool_spec(tool);
  return spec ? (*spec)->access_level : AccessLevel::Metadata;
}

}  // namespace

AppResult<JsonValue> thread_lines_json(const ChatToolCall& call,
                                       const std::vector<ThreadLine>& lines) {
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  DerivedTextGate texts(store_of(call), *gate);
  JsonValue::Array list;
  list.reserve(lines.size());
  for (const ThreadLine& line : lines) {
    JsonValue record = to_json_value(line);
    if (auto r = texts.gate_thread_line(record); !r) return unexpected(std::move(r).error());
    list.push_back(std::move(record));
  }
  return JsonValue(std::move(list));
}

AppResult<JsonValue> decision_item_json(const ChatToolCall& call, const DecisionItem& item) {
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  JsonValue record = to_json_value(item);
  if (auto r = DerivedTextGate(store_of(call), *gate).gate_decision_item(record); !r) {
    return unexpected(std::move(r).error());
  }
  return record;
}

AppResult<JsonValue> list_thread_lines_tool(const ChatToolCall& call) {
  auto lines = from_core(store_of(call).list_thread_lines(ThreadLineState::Active));
  if (!lines) return unexpected(std::move(lines).error());
  auto list = thread_lines_json(call, *lines);
  if (!list) return unexpected(std::move(list).error());
  return one_record("threads", std::move(*list));
}

AppResult<JsonValue> get_thread_detail_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto line = from_core(store_of(call).get_thread_line(*id));
  if (!line) return unexpected(std::move(line).error());
  if (!*line) return unexpected(AppError::NotFound("thread " + *id));
  auto list = thread_lines_json(call, {**line});
  if (!list) return unexpected(std::move(list).error());
  return one_record("thread", std::move(list->as_array()->front()));
}

AppResult<JsonValue> list_decision_items_tool(const ChatToolCall& call) {
  auto items = from_core(store_of(call).list_decision_items(DecisionStatus::Pending));
  if (!items) return unexpected(std::move(items).error());
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  DerivedTextGate texts(store_of(call), *gate);
  JsonValue::Array list;
  list.reserve(items->size());
  for (const DecisionItem& item : *items) {
    JsonValue record = to_json_value(item);
    if (auto r = texts.gate_decision_item(record); !r) return unexpected(std::move(r).error());
    list.push_back(std::move(record));
  }
  return one_record("decisions", JsonValue(std::move(list)));
}

AppResult<JsonValue> list_focus_projects_tool(const ChatToolCall& call) {
  auto projects = from_core(store_of(call).list_focus_projects(std::nullopt));
  if (!projects) return unexpected(std::move(projects).error());
  return records_result("focusProjects", *projects);
}

AppResult<JsonValue> list_assignments_tool(const ChatToolCall& call) {
  auto assignments = from_core(store_of(call).list_user_assignments(std::nullopt));
  if (!assignments) return unexpected(std::move(assignments).error());
  return records_result("assignments", *assignments);
}

AppResult<JsonValue> search_emails_tool(const ChatToolCall& call) {
  auto query = required_str_arg(call.args, "query");
  if (!query) return unexpected(std::move(query).error());
  const uint64_t limit = bounded_limit(call.args, kSearchDefaultLimit, kSearchMaxLimit);
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  // The widest search, since the gate may set hits aside; the ranking stays the store's.
  auto events = from_core(store_of(call).search_mail_events(*query, kSearchMaxLimit));
  if (!events) return unexpected(std::move(events).error());
  const std::vector<std::string> terms = search_query_terms(*query);
  const AccessLevel level = tool_level(ToolName::SearchEmails);
  JsonValue::Array items;
  for (const MailEvent& event : *events) {
    if (items.size() >= limit) break;
    auto gated = gate_chat_tool_mail(call.chat, *gate, call.session_id, event, level);
    if (!gated) return unexpected(std::move(gated).error());
    if (!gated->access.include) continue;
    // The store matched the body too. Mail whose body the gate keeps back must match on what
    // the model may see of it, or the hit itself would tell what its body says.
    const bool body_open = gate->access(event, AccessLevel::Body).body() || gated->access.body();
    if (!body_open &&
        !mail_event_match_score(mail_visible_to_model(event, gated->access), terms).matched) {
      continue;
    }
    items.emplace_back(mail_item(event, gated->access));
  }
  return one_record("events", JsonValue(std::move(items)));
}

AppResult<JsonValue> get_mail_event_detail_tool(const ChatToolCall& call) {
  auto id = required_str_arg(call.args, "id");
  if (!id) return unexpected(std::move(id).error());
  auto found = from_core(store_of(call).get_mail_event(*id));
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return unexpected(AppError::NotFound("mail event " + *id));
  const MailEvent& event = **found;
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  auto gated = gate_chat_tool_mail(call.chat, *gate, call.session_id, event,
                                   tool_level(ToolName::GetMailEventDetail));
  if (!gated) return unexpected(std::move(gated).error());
  if (!gated->access.include) {
    return unexpected(AppError::Validation(std::string(kIgnoredMailClosedToChat)));
  }
  const bool body = gated->access.body();
  JsonValue::Object detail = mail_item(event, gated->access);
  detail["decision"] = JsonValue(enum_name(event.decision));
  detail["bodyAccess"] = JsonValue(body ? "granted" : "metadata_only");
  detail["bodyText"] = body && gated->body_text ? JsonValue(*gated->body_text) : JsonValue();
  return one_record("event", JsonValue(std::move(detail)));
}

AppResult<JsonValue> get_audit_trail_tool(const ChatToolCall& call) {
  const uint64_t limit = bounded_limit(call.args, kAuditDefaultLimit, kAuditMaxLimit);
  const auto target = first_str_arg(call.args, {"targetId", "target_id", "id"});
  auto entries = from_core(target ? store_of(call).list_audit_logs_for_target(*target)
                                  : store_of(call).list_audit_logs(limit));
  if (!entries) return unexpected(std::move(entries).error());
  if (entries->size() > limit) entries->resize(limit);
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  // A note may quote what the assistant wrote from mail (a memory's title, a reminder, why a
  // reply was refused): it goes as far as texts of the record it is about.
  DerivedTextGate texts(store_of(call), *gate);
  JsonValue::Array rows;
  for (const AuditEntryDto& row : collect_activity_log_rows(*entries)) {
    JsonValue shown = to_json_value(row);
    if (auto r = texts.gate_audit_row(shown); !r) return unexpected(std::move(r).error());
    rows.push_back(std::move(shown));
  }
  return one_record("audit", JsonValue(std::move(rows)));
}

namespace {

// The items whose texts may reach the model now, at most `limit`.
AppResult<std::vector<MemoryItem>> memory_open_now(const ChatToolCall& call,
                                                   std::vector<MemoryItem> items, uint64_t limit) {
  auto gate = from_core(call.chat.context().core->privacy_gate());
  if (!gate) return unexpected(std::move(gate).error());
  DerivedTextGate texts(store_of(call), *gate);
  std::vector<MemoryItem> kept;
  for (MemoryItem& item : items) {
    if (kept.size() >= limit) break;
    auto open = texts.memory_open(item);
    if (!open) return unexpected(std::move(open).error());
    if (*open) kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace

AppResult<JsonValue> summarize_recent_inbox_tool(const ChatToolCall& call) {
  return call.chat.ports().build_recent_inbox_summary(recent_inbox_limit(call.args));
}

AppResult<JsonValue> list_memory_items_tool(const ChatToolCall& call) {
  const uint64_t limit = bounded_limit(call.args, kMemoryListDefaultLimit, kMemoryMaxLimit);
  auto all = from_core(store_of(call).list_memory_items());
  if (!all) return unexpected(std::move(all).error());
  std::vector<MemoryItem> items = keep_active_memory_items(std::move(*all));
  // Most recently used first; an item never used counts from its last update.
  std::stable_sort(items.begin(), items.end(), [](const MemoryItem& a, const MemoryItem& b) {
    return a.last_used_at.value_or(a.updated_at) > b.last_used_at.value_or(b.updated_at);
  });
  auto open = memory_open_now(call, std::move(items), limit);
  if (!open) return unexpected(std::move(open).error());
  return records_result("items", *open);
}

AppResult<JsonValue> retrieve_memory_tool(const ChatToolCall& call) {
  auto query = required_str_arg(call.args, "query");
  if (!query) return unexpected(std::move(query).error());
  const uint64_t limit = bounded_limit(call.args, kMemoryRetrieveDefaultLimit, kMemoryMaxLimit);
  // The widest search, since the gate may set items aside; an item found through a text the
  // model may not see is left out, like the text.
  auto items = from_core(store_of(call).retrieve_memory_items(*query, kMemoryMaxLimit));
  if (!items) return unexpected(std::move(items).error());
  auto open = memory_open_now(call, std::move(*items), limit);
  if (!open) return unexpected(std::move(open).error());
  return records_result("items", *open);
}

}  // namespace tandrel

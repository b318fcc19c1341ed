/*
 * Turns audit entries into timeline rows, letting texts in an entry's metadata win over fixed
 * labels. collect_activity_log_rows makes one pass in the given order and asks the metadata first
 * for each text column but the time, then falls back to a label or the entry's own target id. The
 * functions keep no state; the clock text alone depends on the local time zone.
 */
#include "app/wire/activity_rows.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "core/time/local_time.h"

namespace tandrel {

namespace {

// Without a default case, a compiler that warns about unhandled enumerators can point here when an
// action is added. A value that matches no case gets an empty label.
std::string_view action_label(AuditAction action) {
  switch (action) {
    case AuditAction::Connect:
      return "连接邮箱";
    case AuditAction::Fetch:
      return "抓取邮件";
    case AuditAction::RuleHit:
      return "规则命中";
    case AuditAction::HarnessRun:
    case AuditAction::AiCall:
      return "AI 调用";
    case AuditAction::Notify:
      return "通知投递";
    case AuditAction::MemoryReview:
      return "记忆审阅";
    case AuditAction::Export:
      return "导出";
    case AuditAction::StorageMigration:
      return "存储迁移";
  }
  return "";
}

// Each task is listed in snake_case and in CamelCase, and the comparison is exact: "parse_rule"
// and "ParseRule" both give "规则解析", while "PARSE_RULE" falls through to the general label.
std::string_view task_type_label(std::string_view task_type) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"classify_importance", "邮件分类"}, {"ClassifyImportance", "邮件分类"},
      {"retrieve_memory", "记忆检索"},     {"RetrieveMemory", "记忆检索"},
      {"send_notification", "通知投递"},   {"SendNotification", "通知投递"},
      {"parse_rule", "规则解析"},          {"ParseRule", "规则解析"},
      {"propose_memory", "记忆候选"},      {"ProposeMemory", "记忆候选"},
      {"create_reminder", "提醒创建"},     {"CreateReminder", "提醒创建"},
      {"extract_action", "动作抽取"},      {"ExtractAction", "动作抽取"},
  };
  for (const auto& [name, label] : kLabels) {
    if (name == task_type) return label;
  }
  return "AI 任务";
}

// Zero-padded, as in "09:05:03", and without the date; the row carries the full instant separately
// in created_at.
std::string clock_text(UtcTime t) {
  const CivilTime c = to_local_civil(t);
  return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

std::string text_or(const AuditLog& entry, std::string_view key, std::string_view fallback) {
  const std::string* text = audit_metadata_text(entry, key);
  return text ? *text : std::string(fallback);
}

}  // namespace

// The pointer leads into the entry's metadata, so it is valid only while the entry lives
// unchanged; do not call this on a temporary and keep the result.
const std::string* audit_metadata_text(const AuditLog& entry, std::string_view key) {
  const JsonValue* value = entry.metadata.find(key);
  return value ? value->as_string() : nullptr;
}

// The target_type argument picks the label, not the type held in the entry, whose metadata is
// consulted for a harness run only.
std::string audit_emphasis_label(AuditTargetType target_type, const AuditLog& entry) {
  switch (target_type) {
    case AuditTargetType::Mailbox:
      return "邮箱";
    case AuditTargetType::Event:
      return "邮件";
    case AuditTargetType::Rule:
      return "规则";
    case AuditTargetType::RuleCandidate:
      return "规则候选";
    case AuditTargetType::AssignmentCandidate:
      return "嘱托候选";
    case AuditTargetType::HarnessRun: {
      const std::string* task_type = audit_metadata_text(entry, "task_type");
      return std::string(task_type ? task_type_label(*task_type) : "AI 任务");
    }
    case AuditTargetType::Reminder:
      return "提醒";
    case AuditTargetType::Memory:
      return "记忆";
    case AuditTargetType::Settings:
      return "设置";
    case AuditTargetType::Storage:
      return "存储";
  }
  return "";
}

std::vector<AuditEntryDto> collect_activity_log_rows(const std::vector<AuditLog>& entries) {
  std::vector<AuditEntryDto> rows;
  rows.reserve(entries.size());
  for (const AuditLog& entry : entries) {
    AuditEntryDto row;
    row.id = entry.id;
    row.time = clock_text(entry.created_at);
    row.created_at = entry.created_at;
    row.category = text_or(entry, "category", "note");
    row.action = text_or(entry, "action", action_label(entry.action));
    const std::string* emphasis = audit_metadata_text(entry, "emphasis");
    // Not done through text_or, so that the fallback label is built only when the metadata has no
    // emphasis.
    row.emphasis = emphasis ? *emphasis : audit_emphasis_label(entry.target_type, entry);
    row.target = text_or(entry, "target", entry.target_id);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tandrel

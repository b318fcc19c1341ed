// Activity rows: an audit note shows the texts it was written with (an empty one included);
// other entries show the labels of their action and target type, a harness run the label of its
// task type.
#include "app/wire/activity_rows.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace tandrel {
namespace {

AuditLog entry(AuditAction action, AuditTargetType target, std::string_view metadata) {
  AuditLog log;
  log.id = "audit_1";
  log.action = action;
  log.target_type = target;
  log.target_id = "target_1";
  log.metadata = *parse_json_value(metadata);
  log.created_at = UtcTime{1'750'000'000, 5};
  return log;
}

TEST(ActivityRows, NotesKeepTheirTextsAndOtherEntriesGetLabels) {
  const struct {
    AuditLog log;
    const char* category;
    const char* action;
    const char* emphasis;
    const char* target;
  } cases[] = {
      {entry(AuditAction::Export, AuditTargetType::Settings,
             R"({"category":"protect","action":"保存焦点","emphasis":"","target":"focus_1"})"),
       "protect", "保存焦点", "", "focus_1"},
      {entry(AuditAction::Fetch, AuditTargetType::Event, "null"), "note", "抓取邮件", "邮件",
       "target_1"},
      {entry(AuditAction::HarnessRun, AuditTargetType::HarnessRun,
             R"({"task_type":"ClassifyImportance","action":7})"),
       "note", "AI 调用", "邮件分类", "target_1"},
      {entry(AuditAction::AiCall, AuditTargetType::HarnessRun, R"({"task_type":"chat_plan_turn"})"),
       "note", "AI 调用", "AI 任务", "target_1"},
      {entry(AuditAction::StorageMigration, AuditTargetType::AssignmentCandidate, "[]"), "note",
       "存储迁移", "嘱托候选", "target_1"},
  };
  for (const auto& c : cases) {
    const auto rows = collect_activity_log_rows({c.log});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, "15:06:40");
    EXPECT_EQ(rows[0].created_at, c.log.created_at);
    EXPECT_EQ(rows[0].category, c.category);
    EXPECT_EQ(rows[0].action, c.action);
    EXPECT_EQ(rows[0].emphasis, c.emphasis);
    EXPECT_EQ(rows[0].target, c.target);
  }
}

}  // namespace
}  // namespace tandrel

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/commands/command_list.h"

namespace tandrel::desktop {
namespace {

// The AI, view, mailbox, mail body, rule and memory commands: each is in the table with its
// kind and, when asynchronous, its own join text.
TEST(CommandKindsTest, MailRuleAndViewCommandsHaveTheirKindsAndJoinTexts) {
  struct Expected {
    const char* name;
    CommandKind kind;
    const char* join_text;
  };
  constexpr auto S = CommandKind::Sync;
  constexpr auto A = CommandKind::Async;
  const std::vector<Expected> expected = {
      {"cmd_process_event_with_ai", A, "AI 处理任务执行失败：{}"},
      {"cmd_process_unprocessed_with_ai", A, "AI 批处理任务执行失败：{}"},
      {"cmd_ai_diagnostic_probe", S, ""},
      {"cmd_event_harness_runs", S, ""},
      {"cmd_get_dashboard_overview", S, ""},
      {"cmd_get_dashboard_trend", S, ""},
      {"cmd_get_dashboard_breakdown", S, ""},
      {"cmd_export_dashboard_csv", S, ""},
      {"cmd_list_audit", S, ""},
      {"cmd_list_decisions", S, ""},
      {"cmd_get_decision", S, ""},
      {"cmd_add_mailbox_account", S, ""},
      {"cmd_update_mailbox_account", S, ""},
      {"cmd_toggle_mailbox_account", S, ""},
      {"cmd_delete_mailbox_account", S, ""},
      {"cmd_clear_mailbox_cache", S, ""},
      {"cmd_first_scan_summary", S, ""},
      {"cmd_run_manual_scan", S, ""},
      {"cmd_sync_mailbox_account", A, "同步任务执行失败：{}"},
      {"cmd_sync_mailbox_since", A, "同步任务执行失败：{}"},
      {"cmd_sync_all_mailboxes", A, "同步任务执行失败：{}"},
      {"cmd_reveal_event_body", A, "正文授权读取任务执行失败：{}"},
      {"cmd_refetch_mailbox_bodies", A, "正文补抓任务执行失败：{}"},
      {"cmd_fetch_attachment", A, "附件下载任务执行失败：{}"},
      {"cmd_save_attachment", A, "附件保存任务执行失败：{}"},
      {"cmd_save_text_file", A, "文件保存任务执行失败：{}"},
      {"cmd_add_rule", S, ""},
      {"cmd_import_rules", S, ""},
      {"cmd_toggle_rule", S, ""},
      {"cmd_list_rule_groups", S, ""},
      {"cmd_parse_rule_utterance", A, "规则解析任务执行失败：{}"},
      {"cmd_approve_rule_candidate", S, ""},
      {"cmd_reject_rule_candidate", S, ""},
      {"cmd_add_memory_note", S, ""},
      {"cmd_toggle_todo", S, ""},
      {"cmd_archive_memory_item", S, ""},
      {"cmd_list_pending_memory_candidates", S, ""},
      {"cmd_approve_memory_candidate", S, ""},
      {"cmd_reject_memory_candidate", S, ""},
  };
  const CommandTable table = build_command_table();
  for (const auto& e : expected) {
    const CommandSpec* spec = table.find(e.name);
    ASSERT_NE(spec, nullptr) << e.name;
    EXPECT_EQ(spec->kind, e.kind) << e.name;
    EXPECT_EQ(spec->join_text, e.join_text) << e.name;
  }
}

// The commands that talk to a mail server, or wait for a mailbox's sync to end, and only they,
// run on the mailbox threads.
TEST(CommandKindsTest, MailServerCommandsRunOnTheMailboxThreads) {
  const std::set<std::string> mailbox_io = {
      "cmd_run_manual_scan",        "cmd_sync_mailbox_account",   "cmd_sync_mailbox_since",
      "cmd_sync_all_mailboxes",     "cmd_refetch_mailbox_bodies", "cmd_reveal_event_body",
      "cmd_fetch_attachment",       "cmd_save_attachment",        "cmd_send_outgoing_message",
      "cmd_delete_mailbox_account", "cmd_clear_mailbox_cache",
  };
  const CommandTable table = build_command_table();
  for (const CommandSpec& spec : table.commands()) {
    EXPECT_EQ(spec.mailbox_io, mailbox_io.contains(spec.name)) << spec.name;
  }
}

// Only the bubble page's report runs on the window thread: it changes windows alone, and a
// delivery on the command thread may be waiting for it.
TEST(CommandKindsTest, OnlyTheBubbleReportRunsOnTheWindowThread) {
  const CommandTable table = build_command_table();
  for (const CommandSpec& spec : table.commands()) {
    EXPECT_EQ(spec.window_only, spec.name == "cmd_set_bubble_window_state") << spec.name;
  }
}

}  // namespace
}  // namespace tandrel::desktop

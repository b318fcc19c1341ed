// The one command table as a whole: every name the pages may call, its kind and the text a
// job that cannot complete is rejected with.
#include "desktop/shell/core/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/commands/command_list.h"
#include "desktop/commands/wire_types.h"

namespace tandrel::desktop {
namespace {

// One row of the expected table, written out by hand as plain literals. Nothing in it is derived
// from build_command_table, so a change to the real table cannot silently change what it is
// compared with.
struct ExpectedCommand {
  const char* name;
  CommandKind kind;
  // Compared character for character, with the {} still unfilled. It is empty for every
  // synchronous command and for the asynchronous cloud commands.
  const char* join_text;
};

// Every command, in the order of the reference list. The cloud commands that are asynchronous
// report their own failures and have no join text of their own.
const std::vector<ExpectedCommand> kCommands = {
    {"cmd_cloud_me", CommandKind::Async, ""},
    {"cmd_cloud_refresh", CommandKind::Async, ""},
    {"cmd_cloud_register_device", CommandKind::Sync, ""},
    {"cmd_cloud_start_device_code", CommandKind::Async, ""},
    {"cmd_cloud_start_pkce", CommandKind::Async, ""},
    {"cmd_cloud_status", CommandKind::Sync, ""},
    {"cmd_cloud_sync_now", CommandKind::Async, ""},
    {"cmd_cloud_sync_status", CommandKind::Sync, ""},
    {"cmd_cloud_wait_authorized", CommandKind::Async, ""},
    {"cmd_cloud_wait_pkce", CommandKind::Async, ""},
    {"cmd_bubble_action", CommandKind::Sync, ""},
    {"cmd_bubble_focus_event", CommandKind::Sync, ""},
    {"cmd_bubble_open_ask", CommandKind::Sync, ""},
    {"cmd_set_bubble_window_state", CommandKind::Sync, ""},
    {"cmd_ai_diagnostic_probe", CommandKind::Sync, ""},
    {"cmd_ai_runtime_status", CommandKind::Sync, ""},
    {"cmd_event_harness_runs", CommandKind::Sync, ""},
    {"cmd_list_recent_harness_runs", CommandKind::Sync, ""},
    {"cmd_process_event_with_ai", CommandKind::Async, "AI 处理任务执行失败：{}"},
    {"cmd_process_unprocessed_with_ai", CommandKind::Async, "AI 批处理任务执行失败：{}"},
    {"cmd_export_dashboard_csv", CommandKind::Sync, ""},
    {"cmd_get_dashboard_breakdown", CommandKind::Sync, ""},
    {"cmd_get_dashboard_overview", CommandKind::Sync, ""},
    {"cmd_get_dashboard_trend", CommandKind::Sync, ""},
    {"cmd_get_decision", CommandKind::Sync, ""},
    {"cmd_list_audit", CommandKind::Sync, ""},
    {"cmd_list_decisions", CommandKind::Sync, ""},
    {"cmd_open_devtools", CommandKind::Sync, ""},
    {"cmd_open_external_url", CommandKind::Sync, ""},
    {"cmd_snapshot", CommandKind::Async, "快照任务执行失败：{}"},
    {"cmd_snapshot_update", CommandKind::Async, "快照任务执行失败：{}"},
    {"cmd_snapshot_rows", CommandKind::Async, "快照任务执行失败：{}"},
    {"cmd_add_mailbox_account", CommandKind::Sync, ""},
    {"cmd_clear_mailbox_cache", CommandKind::Sync, ""},
    {"cmd_delete_mailbox_account", CommandKind::Sync, ""},
    {"cmd_first_scan_summary", CommandKind::Sync, ""},
    {"cmd_run_manual_scan", CommandKind::Sync, ""},
    {"cmd_sync_all_mailboxes", CommandKind::Async, "同步任务执行失败：{}"},
    {"cmd_sync_mailbox_account", CommandKind::Async, "同步任务执行失败：{}"},
    {"cmd_sync_mailbox_since", CommandKind::Async, "同步任务执行失败：{}"},
    {"cmd_toggle_mailbox_account", CommandKind::Sync, ""},
    {"cmd_update_mailbox_account", CommandKind::Sync, ""},
    {"cmd_fetch_attachment", CommandKind::Async, "附件下载任务执行失败：{}"},
    {"cmd_refetch_mailbox_bodies", CommandKind::Async, "正文补抓任务执行失败：{}"},
    {"cmd_reveal_event_body", CommandKind::Async, "正文授权读取任务执行失败：{}"},
    {"cmd_save_attachment", CommandKind::Async, "附件保存任务执行失败：{}"},
    {"cmd_save_text_file", CommandKind::Async, "文件保存任务执行失败：{}"},
    {"cmd_add_memory_note", CommandKind::Sync, ""},
    {"cmd_add_rule", CommandKind::Sync, ""},
    {"cmd_approve_memory_candidate", CommandKind::Sync, ""},
    {"cmd_approve_rule_candidate", CommandKind::Sync, ""},
    {"cmd_archive_memory_item", CommandKind::Sync, ""},
    {"cmd_import_rules", CommandKind::Sync, ""},
    {"cmd_list_pending_memory_candidates", CommandKind::Sync, ""},
    {"cmd_list_rule_groups", CommandKind::Sync, ""},
    {"cmd_parse_rule_utterance", CommandKind::Async, "规则解析任务执行失败：{}"},
    {"cmd_reject_memory_candidate", CommandKind::Sync, ""},
    {"cmd_reject_rule_candidate", CommandKind::Sync, ""},
    {"cmd_toggle_rule", CommandKind::Sync, ""},
    {"cmd_toggle_todo", CommandKind::Sync, ""},
    {"cmd_delete_outgoing_message", CommandKind::Sync, ""},
    {"cmd_dismiss_decision_item", CommandKind::Sync, ""},
    {"cmd_generate_reply_draft", CommandKind::Async, "AI 起草任务执行失败：{}"},
    {"cmd_get_outgoing_message", CommandKind::Sync, ""},
    {"cmd_list_decision_items", CommandKind::Sync, ""},
    {"cmd_list_decision_items_history", CommandKind::Sync, ""},
    {"cmd_list_outgoing_messages", CommandKind::Sync, ""},
    {"cmd_list_thread_lines", CommandKind::Sync, ""},
    {"cmd_refresh_thread_lines", CommandKind::Async, "主线刷新任务执行失败：{}"},
    {"cmd_report_thread_line_feedback", CommandKind::Sync, ""},
    {"cmd_resolve_decision_item", CommandKind::Sync, ""},
    {"cmd_retry_thread_line", CommandKind::Async, "主线重试任务执行失败：{}"},
    {"cmd_save_outgoing_draft", CommandKind::Sync, ""},
    {"cmd_send_outgoing_message", CommandKind::Async, "发送任务执行失败：{}"},
    {"cmd_answer_agent_ask", CommandKind::Sync, ""},
    {"cmd_approve_assignment_candidate", CommandKind::Sync, ""},
    {"cmd_archive_focus_project", CommandKind::Sync, ""},
    {"cmd_create_assignment_candidate", CommandKind::Sync, ""},
    {"cmd_dismiss_agent_ask", CommandKind::Sync, ""},
    {"cmd_list_agent_asks", CommandKind::Sync, ""},
    {"cmd_list_assignment_candidates", CommandKind::Sync, ""},
    {"cmd_list_focus_projects", CommandKind::Sync, ""},
    {"cmd_list_user_assignments", CommandKind::Sync, ""},
    {"cmd_parse_assignment_candidate", CommandKind::Async, "嘱托解析任务执行失败：{}"},
    {"cmd_reject_assignment_candidate", CommandKind::Sync, ""},
    {"cmd_review_user_assignment", CommandKind::Async, "嘱托复核任务执行失败：{}"},
    {"cmd_save_focus_project", CommandKind::Sync, ""},
    {"cmd_save_user_assignment", CommandKind::Sync, ""},
    {"cmd_list_channels", CommandKind::Sync, ""},
    {"cmd_list_notification_events", CommandKind::Sync, ""},
    {"cmd_retry_notification", CommandKind::Sync, ""},
    {"cmd_send_test_delivery", CommandKind::Sync, ""},
    {"cmd_set_cloud_on", CommandKind::Sync, ""},
    {"cmd_toggle_channel", CommandKind::Sync, ""},
    {"cmd_active_chat_session", CommandKind::Sync, ""},
    {"cmd_archive_active_chat_session", CommandKind::Sync, ""},
    {"cmd_list_chat_sessions", CommandKind::Sync, ""},
    {"cmd_list_chat_turns", CommandKind::Sync, ""},
    {"cmd_respond_chat_confirmation", CommandKind::Async, "雀语确认任务执行失败：{}"},
    {"cmd_run_chat_suggested_action", CommandKind::Async, "雀语工具任务执行失败：{}"},
    {"cmd_send_chat_message", CommandKind::Async, "雀语对话任务执行失败：{}"},
    {"cmd_settings", CommandKind::Sync, ""},
    {"cmd_update_settings", CommandKind::Sync, ""},
};

// Listed but not registered yet; remove a name here when its command lands.
const std::set<std::string> kNotYetRegistered = {};

// Checks the list itself and never builds the table. The totals guard the expected data against a
// row lost or repeated in an edit, which matters because the next test trusts it. Adding or
// removing a command means changing the row, the totals and this test's name together.
TEST(CommandTableWhole, TheListHasOneHundredAndThreeNamesSeventyThreeOfThemSynchronous) {
  std::set<std::string> names;
  size_t sync = 0;
  for (const auto& c : kCommands) {
    // insert reports false in second when the name is already there, so a repeated row is named in
    // the failure instead of only showing up as a wrong total.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.kind == CommandKind::Sync) ++sync;
    // The bounds are the exact ends of the present list: cmd_cloud_me has 12 characters and
    // cmd_list_pending_memory_candidates has 34. A shorter or longer new name needs the bound
    // moved.
    const size_t length = std::string_view(c.name).size();
    EXPECT_TRUE(length >= 12 && length <= 34) << c.name;
  }
  // Counts distinct names, while the asynchronous total below is taken from the rows. The three
  // numbers agree, 73 + 30 = 103, only without repeats: one asynchronous row listed twice would
  // keep 103 names here but give 31 below.
  EXPECT_EQ(names.size(), 103u);
  EXPECT_EQ(sync, 73u);
  EXPECT_EQ(kCommands.size() - sync, 30u);
}

// Compares in both directions: first each listed name is looked up in the table and its entry
// checked, then the two sets of names are compared to catch commands the list does not have.
TEST(CommandTableWhole, EveryRegisteredCommandHasItsKindAndJoinText) {
  const CommandTable table = build_command_table();
  std::set<std::string> expected;
  for (const auto& c : kCommands) {
    // A name still waiting must be absent from the table, and it stays out of the expected set so
    // that the final comparison holds. Once its command is registered, the lookup succeeds and the
    // message says what to do.
    if (kNotYetRegistered.contains(c.name)) {
      EXPECT_EQ(table.find(c.name), nullptr) << c.name << " is registered: drop it from the list";
      continue;
    }
    expected.insert(c.name);
    const CommandSpec* spec = table.find(c.name);
    // Ends the test at the first missing command, because the checks below read through the
    // pointer. The comparison of the whole sets is then not reached.
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->kind, c.kind) << c.name;
    EXPECT_EQ(spec->join_text, c.join_text) << c.name;
    // An entry can have the right name, kind and text and still hold nothing to run, so the
    // handler is checked separately.
    EXPECT_TRUE(spec->handler) << c.name;
  }
  // Nothing beyond the list.
  std::set<std::string> registered;
  // Gathering the names into a set makes the order of registration irrelevant; the order of the
  // list above is for readers only.
  for (const auto& spec : table.commands()) registered.insert(spec.name);
  // The loop has already found every expected name, so a difference here is a command that was
  // registered without a row in the list. Its name appears in the printed sets.
  EXPECT_EQ(registered, expected);
}

// The front end's command list is generated from the signatures, so a command registered without
// one (or a signature left behind by a removed command) would be missing from it or stale.
TEST(CommandTableWhole, TheSignaturesNameEveryRegisteredCommandOnce) {
  // The vector keeps repeats and the set drops them, so comparing their sizes finds a doubled
  // signature. With 104 signatures of which one is a repeat, the set would hold 103.
  std::vector<std::string> signatures;
  for (std::string_view name : signature_command_names()) signatures.emplace_back(name);
  std::set<std::string> unique(signatures.begin(), signatures.end());
  EXPECT_EQ(unique.size(), signatures.size()) << "a signature is listed twice";
  const CommandTable table = build_command_table();
  std::set<std::string> registered;
  for (const auto& spec : table.commands()) registered.insert(spec.name);
  // Equality catches both a command without a signature and a signature without a command. It is
  // taken against the table itself and not against kCommands, so it does not depend on the list
  // written by hand.
  EXPECT_EQ(unique, registered);
}

}  // namespace
}  // namespace tandrel::desktop

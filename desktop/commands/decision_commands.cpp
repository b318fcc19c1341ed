// Decision items, thread lines and outgoing mail. The commands that wait on the model or on the
// mail servers are asynchronous, so a slow draft, refresh or send never holds the command thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/decisions/decision_service.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/threads/thread_service.h"
#include "app/views/core_views.h"
#include "app/views/memory_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_decision_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::ListDecisionItems>(table,
                                   [](DecisionService& d) { return d.list_decision_items(); });
  add_sync<sig::ListDecisionItemsHistory>(
      table, [](DecisionService& d, const DecisionItemHistoryQuery& query) {
        return d.list_decision_items_history(query);
      });
  add_sync<sig::ResolveDecisionItem>(
      table, [](DecisionService& d, const Text& id) { return d.resolve_decision_item(id); });
  add_sync<sig::DismissDecisionItem>(
      table, [](DecisionService& d, const Text& id) { return d.dismiss_decision_item(id); });
  add_sync<sig::ListThreadLines>(table, [](ThreadService& t) { return t.list_thread_lines(); });
  add_async<sig::RefreshThreadLines>(table, "主线刷新任务执行失败：{}",
                                     [](ThreadService& t) { return t.refresh_thread_lines(); });
  add_async<sig::RetryThreadLine>(
      table, "主线重试任务执行失败：{}",
      [](ThreadService& t, const Text& id) { return t.retry_thread_line(id); });
  add_sync<sig::ReportThreadLineFeedback>(
      table, [](ThreadService& t, const Text& id, const std::optional<Text>& reason) {
        return t.report_thread_line_feedback(id, reason);
      });
  add_async<sig::GenerateReplyDraft>(table, "AI 起草任务执行失败：{}",
                                     [](MailService& m, const GenerateReplyRequestDto& request) {
                                       return m.generate_reply_draft(request);
                                     });
  add_sync<sig::SaveOutgoingDraft>(table, [](MailService& m, const OutgoingDraftInputDto& input) {
    return m.save_outgoing_draft(input);
  });
  add_sync<sig::GetOutgoingMessage>(
      table, [](MailService& m, const Text& id) { return m.get_outgoing_message(id); });
  add_sync<sig::ListOutgoingMessages>(table, [](MailService& m, const std::optional<Text>& filter) {
    return m.list_outgoing_messages(filter);
  });
  add_sync<sig::DeleteOutgoingMessage>(
      table, [](MailService& m, const Text& id) { return m.delete_outgoing_message(id); });
  // SMTP, then the copy into the Sent folder over IMAP.
  command_support::add_mailbox_io<sig::SendOutgoingMessage>(
      table, CommandKind::Async, MailboxLane::Sending, "发送任务执行失败：{}",
      [](MailService& m, const Text& id) { return m.send_outgoing_message(id); });
}

}  // namespace tandrel::desktop

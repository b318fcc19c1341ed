// Outgoing mail: AI reply drafts, saved drafts and their sending. The draft and the send wait on
// the model or on the mail servers, so they are asynchronous and never hold the command thread.
#include <optional>
#include <string>

#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_outgoing_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using Text = std::string;
  add_async<sig::GenerateReplyDraft>(table, "AI 起草任务执行失败：{}",
                                     [](MailService& m, const GenerateReplyRequestDto& request) {
                                       return m.generate_reply_draft(request);
                                     });
  add_sync<sig::SaveOutgoingDraft>(table, [](MailService& m, const OutgoingDraftInputDto& input,
                                             const std::optional<Text>& base_updated_at) {
    return m.save_outgoing_draft_since(input, base_updated_at);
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

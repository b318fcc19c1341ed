// Content the store does not hold, fetched back from the IMAP server: one mail's body, the
// missing bodies of a mailbox, and one attachment, handed to the page or saved to a file the
// user picks.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/mail/imap_fetch.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"
#include "desktop/commands/file_saving.h"

namespace tandrel::desktop {
namespace {

// The user picks the location first, so a cancelled dialog costs no network traffic and a failed
// download leaves no file behind.
Expected<std::optional<std::string>, std::string> save_attachment(const CommandEnv& env,
                                                                  MailService& service,
                                                                  const std::string& event_id,
                                                                  const std::string& part_path,
                                                                  const std::string& suggested) {
  // The name comes from the mail's sender: it is cut down to a bare file name, so that it can
  // only name a file in the folder the dialog shows. The bytes go to the file as they are
  // decoded rather than being held first.
  return save_through_dialog(env.app.save_dialog.get(), SavedFile::kAttachment, suggested,
                             [&](const FileSink& sink) -> Expected<void, std::string> {
                               const AttachmentSink pieces = sink;
                               auto attachment =
                                   service.load_event_attachment(event_id, part_path, &pieces);
                               if (!attachment)
                                 return unexpected(map_err_to_string(attachment.error()));
                               return {};
                             });
}

}  // namespace

void register_mail_body_commands(CommandTable& table) {
  using command_support::add_mailbox_io;
  using Text = std::string;
  constexpr auto kAsync = CommandKind::Async;
  add_mailbox_io<sig::RevealEventBody>(
      table, kAsync, MailboxLane::EventAccount, "正文授权读取任务执行失败：{}",
      [](MailService& s, const Text& event_id) { return s.reveal_event_body(event_id); });
  add_mailbox_io<sig::RefetchMailboxBodies>(
      table, kAsync, MailboxLane::Account, "正文补抓任务执行失败：{}",
      [](MailService& s, const Text& id) { return s.refetch_mailbox_bodies(id); });
  add_mailbox_io<sig::FetchAttachment>(
      table, kAsync, MailboxLane::EventAccount, "附件下载任务执行失败：{}",
      [](MailService& s, const Text& event_id, const Text& part_path) {
        return s.fetch_event_attachment(event_id, part_path);
      });
  // Its job also waits for the save dialog, which must not keep the page's pool either.
  add_mailbox_io<sig::SaveAttachment>(table, kAsync, MailboxLane::EventAccount,
                                      "附件保存任务执行失败：{}", save_attachment);
}

}  // namespace tandrel::desktop

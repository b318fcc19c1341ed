// Content the store does not hold, fetched back from the IMAP server: one mail's body, the
// missing bodies of a mailbox, and one attachment, handed to the page or saved to a file the
// user picks.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/mail/imap_fetch.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

// Writes the bytes in one go, creating the file or truncating the one there; the system's text
// on failure.
Expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return unexpected(std::string(std::strerror(errno)));
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file);
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written != data.size()) return unexpected(std::string(std::strerror(write_errno)));
  if (!closed) return unexpected(std::string(std::strerror(errno)));
  return {};
}

// The user picks the location first, so a cancelled dialog costs no network traffic and a failed
// download leaves no file behind.
Expected<std::optional<std::string>, std::string> save_attachment(const CommandEnv& env,
                                                                  MailService& service,
                                                                  const std::string& event_id,
                                                                  const std::string& part_path,
                                                                  const std::string& suggested) {
  if (!env.app.save_dialog) return unexpected(std::string("保存路径非法：no save dialog"));
  const std::optional<std::string> prefill =
      suggested.empty() ? std::nullopt : std::optional<std::string>(suggested);
  const auto chosen = env.app.save_dialog->ask(prefill);
  if (!chosen) return std::optional<std::string>();
  if (chosen->empty()) return unexpected(std::string("保存路径非法：empty path"));

  auto attachment = service.load_event_attachment(event_id, part_path);
  if (!attachment) return unexpected(map_err_to_string(attachment.error()));
  if (auto written = write_file(*chosen, attachment->data); !written) {
    return unexpected(fmt::format("写入文件失败：{}", written.error()));
  }
  return std::optional<std::string>(chosen->string());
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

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
#include "app/mail/sync_dtos.h"
#include "app/service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::by_text;
using command_support::json_text;
using command_support::service_of;

CommandOutcome cmd_fetch_attachment(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto event_id = env.args.text("eventId");
  if (!event_id) return unexpected(std::move(event_id).error());
  auto part_path = env.args.text("partPath");
  if (!part_path) return unexpected(std::move(part_path).error());
  return answer((*service)->fetch_event_attachment(*event_id, *part_path));
}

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
CommandOutcome cmd_save_attachment(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto event_id = env.args.text("eventId");
  if (!event_id) return unexpected(std::move(event_id).error());
  auto part_path = env.args.text("partPath");
  if (!part_path) return unexpected(std::move(part_path).error());
  auto suggested = env.args.text("suggestedFilename");
  if (!suggested) return unexpected(std::move(suggested).error());

  if (!env.app.save_dialog) return unexpected(std::string("保存路径非法：no save dialog"));
  const std::optional<std::string> prefill =
      suggested->empty() ? std::nullopt : std::optional<std::string>(*suggested);
  const auto chosen = env.app.save_dialog->ask(prefill);
  if (!chosen) return std::string("null");
  if (chosen->empty()) return unexpected(std::string("保存路径非法：empty path"));

  auto attachment = (*service)->load_event_attachment(*event_id, *part_path);
  if (!attachment) return unexpected(map_err_to_string(attachment.error()));
  if (auto written = write_file(*chosen, attachment->data); !written) {
    return unexpected(fmt::format("写入文件失败：{}", written.error()));
  }
  return json_text(chosen->string());
}

}  // namespace

void register_mail_body_commands(CommandTable& table) {
  using command_support::add_mailbox_io;
  constexpr auto kAsync = CommandKind::Async;
  add_mailbox_io(
      table, "cmd_reveal_event_body", kAsync, "正文授权读取任务执行失败：{}",
      [](const CommandEnv& env) { return by_text<&Service::reveal_event_body>(env, "eventId"); });
  add_mailbox_io(
      table, "cmd_refetch_mailbox_bodies", kAsync, "正文补抓任务执行失败：{}",
      [](const CommandEnv& env) { return by_text<&Service::refetch_mailbox_bodies>(env, "id"); });
  add_mailbox_io(table, "cmd_fetch_attachment", kAsync, "附件下载任务执行失败：{}",
                 cmd_fetch_attachment);
  // Its job also waits for the save dialog, which must not keep the page's pool either.
  add_mailbox_io(table, "cmd_save_attachment", kAsync, "附件保存任务执行失败：{}",
                 cmd_save_attachment);
}

}  // namespace tandrel::desktop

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
#include <string_view>
#include <system_error>
#include <utility>

#include "app/mail/imap_fetch.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

// A file written piece by piece under a name of its own ("<path>.part"), which becomes the
// chosen name only once every byte is written and flushed: a failed or half-done download
// leaves no file, and never a cut-short one under the name the user chose.
class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& target)
      : target_(target), part_(target.string() + ".part") {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (file_) std::fclose(file_);
    if (!done_) {
      std::error_code ignored;
      std::filesystem::remove(part_, ignored);
    }
  }

  // The system's text on failure.
  Expected<void, std::string> open() {
    file_ = std::fopen(part_.c_str(), "wb");
    if (!file_) return unexpected(std::string(std::strerror(errno)));
    return {};
  }
  // False on the first failed write; error() tells why.
  bool write(std::string_view piece) {
    if (!error_.empty()) return false;
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string& error() const { return error_; }
  Expected<void, std::string> finish() {
    if (!error_.empty()) return unexpected(error_);
    std::FILE* file = std::exchange(file_, nullptr);
    if (std::fclose(file) != 0) return unexpected(std::string(std::strerror(errno)));
    std::error_code ec;
    std::filesystem::rename(part_, target_, ec);
    if (ec) return unexpected(ec.message());
    done_ = true;
    return {};
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path part_;
  std::FILE* file_ = nullptr;
  std::string error_;
  bool done_ = false;
};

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

  PartFile file(*chosen);
  if (auto opened = file.open(); !opened) {
    return unexpected(fmt::format("写入文件失败：{}", opened.error()));
  }
  // The bytes go to the file as they are decoded rather than being held first.
  const AttachmentSink sink = [&file](std::string_view piece) { return file.write(piece); };
  auto attachment = service.load_event_attachment(event_id, part_path, &sink);
  if (!file.error().empty()) return unexpected(fmt::format("写入文件失败：{}", file.error()));
  if (!attachment) return unexpected(map_err_to_string(attachment.error()));
  if (auto finished = file.finish(); !finished) {
    return unexpected(fmt::format("写入文件失败：{}", finished.error()));
  }
  return std::optional<std::string>(chosen->string());
}

}  // namespace

void register_mail_body_commands(CommandTable& table) {
  using command_support::add_mailbox_io;
  using Text = std::string;
  constexpr auto kAsync = CommandKind::Async;
  add_mailbox_io<sig::RevealEventBody>(
      table, kAsync, "正文授权读取任务执行失败：{}",
      [](MailService& s, const Text& event_id) { return s.reveal_event_body(event_id); });
  add_mailbox_io<sig::RefetchMailboxBodies>(
      table, kAsync, "正文补抓任务执行失败：{}",
      [](MailService& s, const Text& id) { return s.refetch_mailbox_bodies(id); });
  add_mailbox_io<sig::FetchAttachment>(
      table, kAsync, "附件下载任务执行失败：{}",
      [](MailService& s, const Text& event_id, const Text& part_path) {
        return s.fetch_event_attachment(event_id, part_path);
      });
  // Its job also waits for the save dialog, which must not keep the page's pool either.
  add_mailbox_io<sig::SaveAttachment>(table, kAsync, "附件保存任务执行失败：{}", save_attachment);
}

}  // namespace tandrel::desktop

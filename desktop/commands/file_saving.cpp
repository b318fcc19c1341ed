#include "desktop/commands/file_saving.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/text/text_helpers.h"

namespace tandrel::desktop {
namespace {

// Characters no file name keeps: C0 and C1 controls, DEL, and the marks that change the order
// in which the rest is shown (a right-to-left override makes "txt.exe" look like "exe.txt").
bool dropped(std::string_view ch) {
  const auto b0 = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  if (ch.size() == 2) {
    // U+0080 ... U+009F
    return b0 == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
  }
  if (ch.size() == 3 && b0 == 0xE2) {
    const auto b1 = static_cast<unsigned char>(ch[1]);
    const auto b2 = static_cast<unsigned char>(ch[2]);
    if (b1 == 0x80) return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE);
    if (b1 == 0x81) return b2 >= 0xA6 && b2 <= 0xA9;
  }
  return false;
}

bool trimmed(char c) { return c == ' ' || c == '.'; }
// A leading "~" is read by the dialog as a home folder ("~/x", "~user/x"), which would put the
// file outside the folder it shows.
bool trimmed_at_start(char c) { return trimmed(c) || c == '~'; }

// A file written piece by piece under a name of its own ("<path>.part"), which becomes the
// chosen name only once every byte is written and flushed.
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

  // The system's text on failure. Readable by the user alone (0600), whatever the umask: the
  // folder chosen may be open to other users (a download folder often is), and what is saved
  // (a stranger's attachment, an export of the user's mail and records) is the user's own.
  Expected<void, std::string> open() {
    const int fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return unexpected(std::string(std::strerror(errno)));
    // A part file left by an earlier save keeps the mode it had.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !(file_ = ::fdopen(fd, "wb"))) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return unexpected(why);
    }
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

}  // namespace

std::string bare_file_name(std::string_view suggested) {
  if (const size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string kept;
  kept.reserve(suggested.size());
  bool blank = false;
  for (size_t pos = 0; pos < suggested.size();) {
    const size_t start = pos;
    const char32_t c = next_char(suggested, pos);
    const std::string_view ch = suggested.substr(start, pos - start);
    if (dropped(ch)) continue;
    if (is_unicode_whitespace(c)) {
      blank = true;
      continue;
    }
    if (blank) kept += ' ';
    blank = false;
    kept.append(ch);
  }
  size_t begin = 0;
  size_t end = kept.size();
  while (begin < end && trimmed_at_start(kept[begin])) ++begin;
  while (end > begin && trimmed(kept[end - 1])) --end;
  return kept.substr(begin, end - begin);
}

std::string save_dialog_title(SavedFile what, std::string_view name) {
  const std::string_view saved = what == SavedFile::kAttachment ? "保存附件" : "保存导出文件";
  return name.empty() ? std::string(saved) : fmt::format("{}：{}", saved, name);
}

Expected<std::optional<std::string>, std::string> save_through_dialog(
    SaveDialog* dialog, SavedFile what, std::string_view suggested,
    const std::function<Expected<void, std::string>(const FileSink&)>& contents) {
  if (!dialog) return unexpected(std::string("保存路径非法：no save dialog"));
  std::string name = bare_file_name(suggested);
  const std::string title = save_dialog_title(what, name);
  const std::optional<std::string> prefill =
      name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
  const auto chosen = dialog->ask(prefill, title);
  if (!chosen) return std::optional<std::string>();
  if (chosen->empty()) return unexpected(std::string("保存路径非法：empty path"));

  PartFile file(*chosen);
  if (auto opened = file.open(); !opened) {
    return unexpected(fmt::format("写入文件失败：{}", opened.error()));
  }
  const FileSink sink = [&file](std::string_view piece) { return file.write(piece); };
  auto made = contents(sink);
  if (!file.error().empty()) return unexpected(fmt::format("写入文件失败：{}", file.error()));
  if (!made) return unexpected(std::move(made).error());
  if (auto finished = file.finish(); !finished) {
    return unexpected(fmt::format("写入文件失败：{}", finished.error()));
  }
  return std::optional<std::string>(chosen->string());
}

}  // namespace tandrel::desktop

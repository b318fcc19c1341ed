#include "desktop/commands/file_saving.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tandrel::desktop {
namespace {

// The length of the UTF-8 sequence that starts with `lead`; 1 for a byte that starts none, so
// that a broken sequence is walked over a byte at a time.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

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

}  // namespace

std::string bare_file_name(std::string_view suggested) {
  if (const size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string kept;
  kept.reserve(suggested.size());
  for (size_t i = 0; i < suggested.size();) {
    const size_t n =
        std::min(sequence_length(static_cast<unsigned char>(suggested[i])), suggested.size() - i);
    const std::string_view ch = suggested.substr(i, n);
    if (!dropped(ch)) kept.append(ch);
    i += n;
  }
  size_t begin = 0;
  size_t end = kept.size();
  while (begin < end && trimmed(kept[begin])) ++begin;
  while (end > begin && trimmed(kept[end - 1])) --end;
  return kept.substr(begin, end - begin);
}

Expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                             const std::string& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return unexpected(std::string(std::strerror(errno)));
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file);
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written != data.size()) return unexpected(std::string(std::strerror(write_errno)));
  if (!closed) return unexpected(std::string(std::strerror(errno)));
  return {};
}

Expected<std::optional<std::string>, std::string> save_through_dialog(
    SaveDialog* dialog, std::string_view suggested,
    const std::function<Expected<std::string, std::string>()>& contents) {
  if (!dialog) return unexpected(std::string("保存路径非法：no save dialog"));
  std::string name = bare_file_name(suggested);
  const std::optional<std::string> prefill =
      name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
  const auto chosen = dialog->ask(prefill);
  if (!chosen) return std::optional<std::string>();
  if (chosen->empty()) return unexpected(std::string("保存路径非法：empty path"));
  auto data = contents();
  if (!data) return unexpected(std::move(data).error());
  if (auto written = write_whole_file(*chosen, *data); !written) {
    return unexpected(fmt::format("写入文件失败：{}", written.error()));
  }
  return std::optional<std::string>(chosen->string());
}

}  // namespace tandrel::desktop

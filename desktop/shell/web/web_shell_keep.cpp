#include "desktop/shell/web/web_shell_keep.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/json/text_reader.h"
#include "desktop/shell/core/random_token.h"

namespace tandrel::desktop {
namespace {

// A file larger than this is not one of ours.
constexpr size_t kKeepTextLimit = 4096;

bool is_key(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The file's text; none when it is missing. Not followed when it is a symbolic link.
ShellValue<std::optional<std::string>> read_text(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    // A link or another odd entry is not ours: the values start afresh.
    if (errno == ELOOP) return std::optional<std::string>{std::string()};
    return unexpected(fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
  }
  std::string text(kKeepTextLimit + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

// The values of a file this program wrote; none for anything else.
std::optional<WebShellKeep> parse_keep(std::string_view text) {
  if (text.size() > kKeepTextLimit) return std::nullopt;
  auto value = parse_json_value(text);
  if (!value) return std::nullopt;
  const JsonValue* key = value->find("resume_key");
  if (!key || !key->is_string() || !is_key(*key->as_string())) return std::nullopt;
  WebShellKeep keep{*key->as_string(), std::nullopt};
  if (const JsonValue* port = value->find("port")) {
    const uint64_t* n = port->as_u64();
    if (!n || *n == 0 || *n > 65535) return std::nullopt;
    keep.port = static_cast<uint16_t>(*n);
  }
  return keep;
}

}  // namespace

ShellValue<WebShellKeep> read_web_shell_keep(const std::filesystem::path& dir, bool renew) {
  auto text = read_text(dir / kWebShellKeepFileName);
  if (!text) return unexpected(std::move(text).error());
  std::optional<WebShellKeep> kept = *text ? parse_keep(**text) : std::nullopt;
  if (kept && !renew) return std::move(*kept);
  auto key = random_token();
  if (!key) return unexpected(std::move(key).error());
  return WebShellKeep{std::move(*key), kept ? kept->port : std::nullopt};
}

ShellResult write_web_shell_keep(const std::filesystem::path& dir, const WebShellKeep& keep) {
  const std::filesystem::path file = dir / kWebShellKeepFileName;
  const std::filesystem::path partial = dir / (std::string(kWebShellKeepFileName) + ".partial");
  std::string text = fmt::format(R"({{"resume_key":"{}")", keep.resume_key);
  if (keep.port) text += fmt::format(R"(,"port":{})", *keep.port);
  text += "}\n";
  const auto failed = [&](std::string_view what) {
    const std::string why = std::strerror(errno);
    std::remove(partial.c_str());
    return unexpected(fmt::format("cannot {} {}: {}", what, file.string(), why));
  };
  std::remove(partial.c_str());
  const int fd =
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed("write");
  size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failed("write");
    }
    put += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return failed("write");
  }
  if (::close(fd) != 0) return failed("write");
  if (std::rename(partial.c_str(), file.c_str()) != 0) return failed("replace");
  return {};
}

}  // namespace tandrel::desktop

/*
 * Turns the data folder's JSON file into a WebShellKeep and back. Reading goes from raw text to
 * JSON, then takes the keys and the port separately, so a damaged key list costs the keys while a
 * valid port survives. Text that does not parse ends in a freshly generated shell key rather than
 * an error. Writing builds the whole text first, fills a partial file beside the target and
 * renames it over the old one, so a reader meets either the old file or the new one.
 */
#include "desktop/shell/web/web_shell_keep.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/json/text_reader.h"
#include "desktop/shell/web/resume_keys.h"

namespace tandrel::desktop {
namespace {

// A file larger than this is not one of ours.
constexpr size_t kKeepTextLimit = 64 * 1024;

// The file's text; none when it is missing. Not followed when it is a symbolic link.
ShellValue<std::optional<std::string>> read_text(const std::filesystem::path& file) {
  // With O_NOFOLLOW a symbolic link as the last part of the path makes open fail with ELOOP, which
  // is handled below apart from a missing file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    // A link or another odd entry is not ours: the values start afresh.
    if (errno == ELOOP) return std::optional<std::string>{std::string()};
    return unexpected(fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
  }
  // One byte more than the limit is asked for: a file of exactly 65536 bytes still fits and is
  // accepted, while a larger one fills all 65537 and is recognised by its size without reading the
  // rest.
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

// The port a file names; none when it names none.
std::optional<uint16_t> port_of(const JsonValue& value) {
  const JsonValue* port = value.find("port");
  const uint64_t* n = port ? port->as_u64() : nullptr;
  // Zero is refused because the server takes it as a request for any free port, and the upper
  // bound keeps the cast from wrapping (65537 would become port 1).
  if (!n || *n == 0 || *n > 65535) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

// The keys of a file this program wrote; none for anything else.
std::optional<WebShellKeep> keys_of(const JsonValue& value) {
  const JsonValue* shell = value.find("shell_key");
  const JsonValue* pages = value.find("page_keys");
  if (!shell || !shell->is_string() || !SigningKey::from_private_hex(*shell->as_string())) {
    return std::nullopt;
  }
  // A list longer than the limit is not shortened: 33 entries void the whole record, the shell key
  // included.
  if (!pages || !pages->is_array() || pages->as_array()->size() > kKeptPageKeys) {
    return std::nullopt;
  }
  WebShellKeep keep{*shell->as_string(), {}, std::nullopt};
  for (const JsonValue& page : *pages->as_array()) {
    // One malformed entry voids the shell key and the other pages too, so the caller gets all keys
    // or none.
    if (!page.is_string() || !is_public_key(*page.as_string())) return std::nullopt;
    keep.page_keys.push_back(*page.as_string());
  }
  return keep;
}

}  // namespace

ShellValue<WebShellKeep> read_web_shell_keep(const std::filesystem::path& dir, bool renew) {
  auto text = read_text(dir / kWebShellKeepFileName);
  if (!text) return unexpected(std::move(text).error());
  // A missing or oversized file becomes a null value here, which is no object and so gives neither
  // keys nor port.
  JsonResult<JsonValue> value = *text && (*text)->size() <= kKeepTextLimit
                                    ? parse_json_value(**text)
                                    : JsonResult<JsonValue>(JsonValue());
  std::optional<WebShellKeep> kept;
  std::optional<uint16_t> port;
  if (value && value->is_object()) {
    kept = keys_of(*value);
    port = port_of(*value);
  }
  if (kept && !renew) {
    kept->port = port;
    return std::move(*kept);
  }
  auto key = SigningKey::generate();
  if (!key) return unexpected(std::move(key).error());
  // Page keys are left empty because they belong with the old shell key; the port is carried over
  // whether or not the keys were usable.
  return WebShellKeep{key->private_hex(), {}, port};
}

ShellResult write_web_shell_keep(const std::filesystem::path& dir, const WebShellKeep& keep) {
  const std::filesystem::path file = dir / kWebShellKeepFileName;
  const std::filesystem::path partial = dir / (std::string(kWebShellKeepFileName) + ".partial");
  JsonValue value = JsonValue::object();
  value.set("shell_key", keep.shell_key);
  JsonValue pages = JsonValue::array();
  for (const std::string& page : keep.page_keys) pages.push(JsonValue(page));
  value.set("page_keys", std::move(pages));
  if (keep.port) value.set("port", JsonValue(static_cast<uint64_t>(*keep.port)));
  std::string text = value.dump() + "\n";
  const auto failed = [&](std::string_view what) {
    // The reason is copied first because removing the partial file may set errno again.
    const std::string why = std::strerror(errno);
    std::remove(partial.c_str());
    return unexpected(fmt::format("cannot {} {}: {}", what, file.string(), why));
  };
  // A partial file left by an interrupted run would make O_EXCL fail. Creating the file anew also
  // matters for its mode: 0600 applies only when open creates it.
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
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // a file whose contents never reached the disk.
  if (::fsync(fd) != 0) {
    ::close(fd);
    return failed("write");
  }
  if (::close(fd) != 0) return failed("write");
  if (std::rename(partial.c_str(), file.c_str()) != 0) return failed("replace");
  return {};
}

}  // namespace tandrel::desktop

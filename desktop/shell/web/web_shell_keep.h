// What the web shell keeps in the data folder between its runs, in web_shell.json (its owner's
// alone, like every file there): the resume key, with which a browser tab that a run opened comes
// back to a later run of the same data folder (web_server.h), and the port the last run listened
// on, where a later run started without --port listens again so that the open tabs find it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

inline constexpr std::string_view kWebShellKeepFileName = "web_shell.json";

struct WebShellKeep {
  // 64 lower-case hex digits.
  std::string resume_key;
  std::optional<uint16_t> port;
};

// The kept values of the data folder. A new key and no port when there is no file, or when the
// file is not one this program wrote (it is then not trusted). `renew` asks for a new key beside
// the kept port: the tabs of earlier runs are then refused and must open the address this run
// prints. Fails only when the file cannot be read for another reason than its absence, or
// without randomness.
ShellValue<WebShellKeep> read_web_shell_keep(const std::filesystem::path& dir, bool renew);

// Writes the values, replacing the file in one step (a new file of its owner's alone, renamed
// over the old one). Fails with the system's text.
ShellResult write_web_shell_keep(const std::filesystem::path& dir, const WebShellKeep& keep);

}  // namespace tandrel::desktop

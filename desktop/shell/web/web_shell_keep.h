// What the web shell keeps in the data folder between its runs, in web_shell.json (its owner's
// alone, like every file there): the shell's private key and the public keys of the pages it let
// in, with which a browser tab that a run opened comes back to a later run of the same data
// folder (web_server.h), and the port the last run listened on, where a later run started
// without --port listens again so that the open tabs find it. The file holds nothing a page
// could come back with: each page's private key stays in its tab.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

inline constexpr std::string_view kWebShellKeepFileName = "web_shell.json";

// At most this many pages are kept: a page beyond them takes the place of the one let in first.
inline constexpr size_t kKeptPageKeys = 32;

struct WebShellKeep {
  // The shell's private key (resume_keys.h).
  std::string shell_key;
  // The public keys of the pages let in, the one let in first first; at most kKeptPageKeys.
  std::vector<std::string> page_keys;
  std::optional<uint16_t> port;
};

// The kept values of the data folder. A new shell key and no page key when there is no file, or
// when the file is not one this program wrote (it is then not trusted; a port it names is still
// listened on again). `renew` asks for a new shell key and no page key beside the kept port: the
// tabs of earlier runs are then refused and must open the address this run prints. Fails only
// when the file cannot be read for another reason than its absence, or without randomness.
ShellValue<WebShellKeep> read_web_shell_keep(const std::filesystem::path& dir, bool renew);

// Writes the values, replacing the file in one step (a new file of its owner's alone, renamed
// over the old one). Fails with the system's text.
ShellResult write_web_shell_keep(const std::filesystem::path& dir, const WebShellKeep& keep);

}  // namespace tandrel::desktop

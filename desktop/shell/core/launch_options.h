// The command line of tandrel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/expected.h"

namespace tandrel::desktop {

inline constexpr std::string_view kUsage =
    "usage: tandrel [--help] [--version] [--web] [--shell=web|gtk] [--data-dir DIR] [--port PORT]"
    " [--new-web-key] [--automation]";

// Which back end of the shell runs: the web shell (any browser, no display needed) or the desktop
// windows and tray.
enum class ShellKind { kWeb, kGtk };

struct LaunchOptions {
  // "--help": print the usage and stop.
  bool show_help = false;
  bool show_version = false;
  // "--web": the web back end (run.sh asks for it without a display).
  bool web = false;
  // "--shell=web|gtk"; "--web" is "--shell=web". The web back end when neither is given.
  ShellKind shell = ShellKind::kWeb;
  std::optional<std::filesystem::path> data_dir;
  // None: the port of the last run on the data directory when it is free, else a free one.
  std::optional<uint16_t> port;
  // "--new-web-key": the web shell replaces the key with which browser tabs of its earlier runs
  // come back to it (they then need the newly printed address).
  bool new_web_key = false;
  // "--automation": the desktop windows may be driven through the web engine's WebDriver (only
  // in debug builds, for the desktop tests).
  bool automation = false;
};

// Reads the arguments after the program name ("--opt value" or "--opt=value"). Fails with the
// first problem: "unknown argument: {}", "missing value for {}", "invalid port: {}" (1..65535),
// "empty data directory", "invalid shell: {}" (web or gtk).
Expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args);

}  // namespace tandrel::desktop

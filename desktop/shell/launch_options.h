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
    "usage: tandrel [--version] [--web] [--data-dir DIR] [--port PORT]";

struct LaunchOptions {
  bool show_version = false;
  // The web back end (the only one this build has; run.sh asks for it without a display).
  bool web = false;
  std::optional<std::filesystem::path> data_dir;
  // None: a free port.
  std::optional<uint16_t> port;
};

// Reads the arguments after the program name ("--opt value" or "--opt=value"). Fails with the
// first problem: "unknown argument: {}", "missing value for {}", "invalid port: {}" (1..65535),
// "empty data directory".
Expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args);

}  // namespace tandrel::desktop

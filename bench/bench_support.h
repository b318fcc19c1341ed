// What every benchmark program shares: where its files go and how a figure is printed beside its
// baseline.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace tandrel::bench {

// A fresh directory for the run's files: under argv[1] when given, else /dev/shm (memory, so the
// disk's speed does not enter the figures), else the system's temp directory. Empty when it
// cannot be made.
inline std::optional<std::filesystem::path> make_work_dir(int argc, char** argv,
                                                          const std::string& prefix) {
  std::filesystem::path parent;
  if (argc > 1) {
    parent = argv[1];
  } else if (std::filesystem::is_directory("/dev/shm")) {
    parent = "/dev/shm";
  } else {
    parent = std::filesystem::temp_directory_path();
  }
  std::string pattern = (parent / (prefix + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// One figure beside its baseline and their ratio; the label goes last, as Chinese text would
// break the alignment of the columns. `unit_width` pads the unit column.
inline void print_ratio_line(double value, double baseline, const char* unit,
                             const std::string& label, int unit_width) {
  std::printf("%12.3f %-*s  baseline %12.3f %-*s  ratio %6.2f  %s\n", value, unit_width, unit,
              baseline, unit_width, unit, value / baseline, label.c_str());
}

}  // namespace tandrel::bench

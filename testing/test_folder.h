// A folder of one test run's own under the test temp dir: two runs of a suite on one machine
// must not share a file. It is removed when the test passed and kept for a look when it failed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tandrel::testing {

class TestFolder {
 public:
  // A fresh folder named `name` plus six random characters. Throws when it cannot be made, which
  // fails the test that asked.
  explicit TestFolder(std::string_view name) {
    std::string made =
        (std::filesystem::path(::testing::TempDir()) / (std::string(name) + "_XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + made + ": " + std::strerror(errno));
    }
    path_ = made;
  }
  ~TestFolder() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tandrel::testing

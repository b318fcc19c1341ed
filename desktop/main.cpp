#include <fmt/core.h>

#include "desktop/version.h"

int main() {
  fmt::print("{}\n", tandrel::desktop::kAppVersion);
  return 0;
}

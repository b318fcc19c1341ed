// The committed front-end half of the wire contract (web/src/api/wire.ts) against the text the
// C++ side's signatures and field tables give.
#include "desktop/commands/wire_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tandrel::desktop {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first line where the two texts differ, 1-based, with both versions of it.
std::string first_difference(const std::string& committed, const std::string& fresh) {
  size_t line = 1, start = 0;
  size_t i = 0;
  for (; i < committed.size() && i < fresh.size() && committed[i] == fresh[i]; ++i) {
    if (committed[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  const auto line_of = [&](const std::string& text) {
    if (start >= text.size()) return std::string("(end of file)");
    return text.substr(start, text.find('\n', start) - start);
  };
  return "line " + std::to_string(line) + "\n  committed: " + line_of(committed) +
         "\n  fresh:     " + line_of(fresh);
}

TEST(WireTypes, TheCommittedFileIsWhatTheCxxSideDeclares) {
  const auto fresh = wire_types_text();
  ASSERT_TRUE(fresh) << fresh.error();
  const std::string committed = read_file(TANDREL_SOURCE_DIR "/web/src/api/wire.ts");
  EXPECT_TRUE(committed == *fresh)
      << "web/src/api/wire.ts differs from the C++ signatures and field tables at "
      << first_difference(committed, *fresh)
      << "\nrun `make wire-types`, then fix what `npm run typecheck` reports";
}

}  // namespace
}  // namespace tandrel::desktop

// gen_wire_types <path of web/src/api/wire.ts>
//
// Writes the front end's record types, command list and event list from the C++ side's
// signatures and field tables (desktop/commands/wire_types.h), leaving the file untouched when
// its content would not change. `make wire-types` runs it; the desktop tests check the committed
// file against the same text.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/commands/wire_types.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_wire_types <output .ts>\n");
    return 2;
  }
  auto text = tandrel::desktop::wire_types_text();
  if (!text) {
    std::fprintf(stderr, "gen_wire_types: %s\n", text.error().c_str());
    return 1;
  }
  {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string current((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in && current == *text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *text;
  if (!out.flush()) {
    std::fprintf(stderr, "gen_wire_types: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

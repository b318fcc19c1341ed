/*
 * Decodes a mailbox name in one pass: printable ASCII is copied, and a "&...-" run is gathered
 * into UTF-16 units, checked for proper surrogate pairs and appended as UTF-8. The first malformed
 * byte or run gives nullopt, so the caller gets the whole name or nothing.
 */
#include "mailwire/imap/mutf7.h"

#include <cstdint>
#include <vector>

#include "core/text/utf8.h"

namespace tandrel::imap {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_modified_utf7(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      return std::nullopt;
    }
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {
      out.push_back('&');
      i = end + 1;
      continue;
    }
    // Base64 bits into UTF-16 code units.
    std::vector<uint16_t> units;
    uint32_t bits = 0;
    int nbits = 0;
    for (size_t j = i + 1; j < end; ++j) {
      int v = base64_value(name[j]);
      if (v < 0) return std::nullopt;
      // New bits enter at the low end: in "&AOk-" the values 0, 14 and 36 make 18 bits, of which
      // the first 16 are the unit 0x00E9 and two zero bits are left over.
      bits = (bits << 6) | static_cast<uint32_t>(v);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        units.push_back(static_cast<uint16_t>((bits >> nbits) & 0xFFFF));
      }
    }
    // Leftover bits are padding and must be zero.
    if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return std::nullopt;
    for (size_t k = 0; k < units.size(); ++k) {
      uint32_t u = units[k];
      // A high surrogate needs its low one next: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (k + 1 >= units.size()) return std::nullopt;
        uint32_t low = units[k + 1];
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      } else {
        append_utf8(out, u);
      }
    }
    i = end + 1;
  }
  return out;
}

}  // namespace tandrel::imap

// Word-at-a-time tests for the JSON text reader and writer: whether eight bytes of a string hold
// none that needs a look of its own, so that the usual long runs of plain text are passed over
// eight bytes a step.
#pragma once

#include <cstdint>
#include <cstring>

namespace tandrel::plain_bytes {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when a byte of x below 0x80 is below n (n <= 0x80).
inline uint64_t any_below(uint64_t x, uint64_t n) { return (x - n * kOnes) & ~x & kHighs; }

// Whether a quote, a backslash or a control byte is among the eight: what a string escapes.
inline bool needs_escape(uint64_t w) {
  return (any_below(w, 0x20) | any_below(w ^ (kOnes * '"'), 1) |
          any_below(w ^ (kOnes * '\\'), 1)) != 0;
}

// Whether the eight are plain ASCII that a string holds as it is: nothing to escape and no byte
// of 0x80 or above (which the reader validates as UTF-8).
inline bool plain_ascii(uint64_t w) { return (w & kHighs) == 0 && !needs_escape(w); }

}  // namespace tandrel::plain_bytes

// The hex-escape decoder shared by percent-decoding (URL parts, form fields, MIME parameter
// values) and the "Q" encoding of MIME encoded words: which escapes it takes, which it leaves, and
// which byte it reads as a space.
#include "core/text/percent_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel {
namespace {

TEST(HexEscapes, EscapesAndSpaces) {
  struct Case {
    std::string text;
    char escape;
    std::optional<char> space;
    std::string decoded;
  };
  const Case cases[] = {
      {"", '%', std::nullopt, ""},
      {"a%20b%2fc%2F", '%', std::nullopt, "a b/c/"},
      {"%E4%BC%9A", '%', std::nullopt, "\xE4\xBC\x9A"},
      {"%00x", '%', std::nullopt, std::string("\0x", 2)},
      // An escape without two hex digits after it stays as it is, up to the end of the text.
      {"%", '%', std::nullopt, "%"},
      {"%4", '%', std::nullopt, "%4"},
      {"a%41", '%', std::nullopt, "aA"},
      {"%zz%4g%%41", '%', std::nullopt, "%zz%4g%A"},
      // A decoded escape is not read again.
      {"%2541", '%', std::nullopt, "%41"},
      {"a+b%2B", '%', std::nullopt, "a+b+"},
      {"a+b%2B", '%', '+', "a b+"},
      // The other escape byte and the space byte of the other form are plain bytes.
      {"=41_%41+", '%', '+', "=41_A "},
      {"caf=C3=A9_au=5Flait", '=', '_', "caf\xC3\xA9 au_lait"},
      {"=3d=3D=", '=', '_', "==="},
      {"%41+=4", '=', '_', "%41+=4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_hex_escapes(c.text, c.escape, c.space), c.decoded) << c.text;
  }
  // percent_decode reads "+" as a space only when asked to.
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("a+b%20c", /*plus_as_space=*/true), "a b c");
}

}  // namespace
}  // namespace tandrel

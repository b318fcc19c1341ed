// The IMAP response reader: turns the server's bytes into whole responses (a line with every
// literal it announces), then into tokens. It is a pure function of the bytes, so it can be fed
// any input; it never reads past the buffer and never allocates more than the input justifies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandrel::imap {

// One token of a response: an atom (also numbers, NIL and flags such as \Seen; an atom with
// brackets such as BODY[] keeps them), a quoted string (unescaped), a literal's bytes, or a
// parenthesised list.
struct Token {
  enum class Kind { Atom, Quoted, Literal, List };
  Kind kind = Kind::Atom;
  std::string text;          // Atom, Quoted, Literal
  std::vector<Token> items;  // List
  bool is_string() const { return kind == Kind::Quoted || kind == Kind::Literal; }
};

// One response: "+ ..." continuation, "* ..." untagged, or "TAG ..." tagged.
struct Response {
  enum class Kind { Continuation, Untagged, Tagged };
  Kind kind = Kind::Untagged;
  std::string tag;  // tagged only
  // Untagged or tagged: the status word (OK, NO, BAD, BYE, PREAUTH), or the data word (FETCH,
  // SEARCH, LIST, CAPABILITY, EXISTS, ...) upper-cased; empty for a continuation.
  std::string word;
  std::optional<uint32_t> number;  // "* 12 FETCH": 12
  // For status responses and continuations: the rest of the line after the word, raw.
  std::string text;
  // For data responses: the tokens after the word (literals included).
  std::vector<Token> tokens;
};

// The error text of a response the reader cannot make sense of.
inline constexpr std::string_view kUnableToParseStatus = "Unable to parse status response";
inline constexpr std::string_view kUnexpectedParse = "Encountered unexpected parse response";

class ResponseReader {
 public:
  // Limits that keep a hostile server from making the client hold unbounded memory.
  static constexpr size_t kMaxLiteral = 64u * 1024 * 1024;
  static constexpr size_t kMaxLine = 1u * 1024 * 1024;
  static constexpr size_t kMaxDepth = 64;

  struct NeedMore {};
  struct Failure {
    std::string text;
  };
  struct Parsed {
    Response response;
    size_t consumed;  // bytes of the input this response took
  };
  using Outcome = std::variant<NeedMore, Failure, Parsed>;

  // Parses the first whole response at the start of `input`; NeedMore when it is not complete.
  Outcome parse(std::string_view input) const;
};

// A FETCH response's item list read into UID and body (BODY[], BODY.PEEK[] answers, RFC822).
struct FetchData {
  std::optional<uint32_t> uid;
  std::optional<std::string> body;
};
std::optional<FetchData> read_fetch_data(const Response& response);

// An unsigned 32-bit decimal number (digits only); none for anything else.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace tandrel::imap

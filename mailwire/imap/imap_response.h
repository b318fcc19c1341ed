// The IMAP response reader: turns the server's bytes into whole responses (a line with every
// literal it announces), then into tokens. It reads incrementally: bytes are fed as they arrive
// and each byte is looked at once, literals are taken by their announced length, so the work is
// linear in the input however it is split. Memory is bounded per response (see the limits).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandrel::imap {

// The largest message the client takes: a literal announced larger than this is read through
// and dropped, never held (Token::skipped). The mail transport compares message sizes against
// this one value, so that what it asks for and what the reader keeps cannot disagree.
inline constexpr size_t kMaxMessageBytes = 64u * 1024 * 1024;

// One token of a response: an atom (also numbers, NIL and flags such as \Seen; an atom with
// brackets such as BODY[] keeps them), a quoted string (unescaped), a literal's bytes, or a
// parenthesised list.
struct Token {
  enum class Kind { Atom, Quoted, Literal, List };
  Kind kind = Kind::Atom;
  std::string text;          // Atom, Quoted, Literal
  std::vector<Token> items;  // List
  // A literal over kMaxMessageBytes: its announced size; its bytes were dropped and `text` is
  // empty. 0 for every other token.
  uint64_t skipped = 0;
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
  // For data responses: the tokens after the word (literals included). Empty for SEARCH.
  std::vector<Token> tokens;
  // SEARCH only: every top-level atom that is an unsigned 32-bit number, in the order sent. The
  // rest of a SEARCH answer is checked and dropped, so that a long answer costs four bytes per
  // number instead of a token each.
  std::vector<uint32_t> numbers;
};

// The error text of a response the reader cannot make sense of.
inline constexpr std::string_view kUnableToParseStatus = "Unable to parse status response";
inline constexpr std::string_view kUnexpectedParse = "Encountered unexpected parse response";

class ResponseReader {
 public:
  // Limits that keep a hostile server from making the client hold unbounded memory. Breaking
  // one fails the response with kUnexpectedParse, except a literal over kMaxLiteral, which is
  // read through and dropped so that one oversized message does not end the dialogue.
  static constexpr size_t kMaxLiteral = kMaxMessageBytes;
  static constexpr size_t kMaxLine = 1u * 1024 * 1024;  // one atom, quoted string or status text
  static constexpr size_t kMaxDepth = 64;
  // One response in all: its lines and the literals it keeps.
  static constexpr size_t kMaxResponse = kMaxLine + kMaxLiteral;
  // Tokens of one response (SEARCH numbers do not count): a token costs more memory than the
  // bytes that make it, so their number is bounded apart from the bytes.
  static constexpr size_t kMaxTokens = 1u << 20;

  struct NeedMore {};
  struct Failure {
    std::string text;
  };
  struct Parsed {
    Response response;
    size_t consumed;     // bytes of the input this response took
    size_t skipped = 0;  // of those, the bytes of dropped literals (held by nobody)
  };
  using Outcome = std::variant<NeedMore, Failure, Parsed>;

  ResponseReader();
  ~ResponseReader();
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  // Appends bytes as the server sent them; any split is fine.
  void feed(std::string_view bytes);
  // The next whole response of the bytes fed so far. NeedMore when they end inside a response
  // (the part read so far is kept, so a later call goes on from there); Failure for bytes that
  // break the grammar or a limit, after which the reader stays failed.
  Outcome next();

  // The first whole response at the start of `input`, read on its own (the reader's own state
  // is not used); NeedMore when it is not complete.
  Outcome parse(std::string_view input) const;

 private:
  class Machine;
  std::unique_ptr<Machine> machine_;
  std::string buffer_;  // fed bytes; those before pos_ are read
  size_t pos_ = 0;
};

// A FETCH response's item list read into UID, body (BODY[], BODY.PEEK[] answers, RFC822), size
// (RFC822.SIZE) and header (BODY[HEADER], also a partial one "BODY[HEADER]<0>", RFC822.HEADER,
// and the chosen fields of BODY[HEADER.FIELDS (...)]).
struct FetchData {
  std::optional<uint32_t> uid;
  std::optional<std::string> body;
  // The body was a literal over kMaxMessageBytes: its announced size (`body` is none).
  std::optional<uint64_t> body_skipped;
  std::optional<uint64_t> size;
  std::optional<std::string> header;
};
// None for any other response, or when the item list is not a list of name-value pairs.
std::optional<FetchData> read_fetch_data(const Response& response);
// The same, taking the body out of the response instead of copying it.
std::optional<FetchData> read_fetch_data(Response&& response);

// An unsigned 32-bit decimal number (digits only); none for anything else.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace tandrel::imap

// The IMAP response reader and the small wire helpers: literals (several in one answer), FETCH
// items in any order, status texts kept raw, incomplete input, and input it must refuse.
#include "mailwire/imap/imap_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailwire/imap/imap_client.h"
#include "mailwire/imap/mutf7.h"

namespace tandrel::imap {
namespace {

// Every whole response of the input, rendered compactly, or "need-more" / "fail: {text}" for
// what stops the reading.
std::string render(const Token& t) {
  // Lists recurse, so nesting is kept. Quoted and literal texts are put out as the reader stored
  // them, without escaping again: an escaped quote on the wire shows up here as a bare one.
  switch (t.kind) {
    case Token::Kind::Atom:
      return t.text;
    case Token::Kind::Quoted:
      return "\"" + t.text + "\"";
    case Token::Kind::Literal:
      return "{" + t.text + "}";
    case Token::Kind::List: {
      std::string s = "(";
      // The separator goes before each item but the first, so an empty list renders as "()".
      for (size_t i = 0; i < t.items.size(); ++i) s += (i ? " " : "") + render(t.items[i]);
      return s + ")";
    }
  }
  return "";
}

std::string render(const Response& r) {
  switch (r.kind) {
    case Response::Kind::Continuation:
      return "+[" + r.text + "]";
    case Response::Kind::Tagged:
      return r.tag + " " + r.word + "[" + r.text + "]";
    case Response::Kind::Untagged:
      break;
  }
  // Only untagged responses get here, the other two kinds having returned above. The number in
  // front is optional: "* 5 EXISTS" has one, "* BYE" has none.
  std::string out = "* " + (r.number ? std::to_string(*r.number) + " " : "") + r.word;
  // The brackets are also printed when there is nothing else to show, so an empty answer stays
  // visible: a bare SEARCH gives "* SEARCH[]", while "* SEARCH 3 17 42" has numbers and gets no
  // brackets.
  if (!r.text.empty() || (r.tokens.empty() && r.numbers.empty())) out += "[" + r.text + "]";
  for (const Token& t : r.tokens) out += " " + render(t);
  for (uint32_t n : r.numbers) out += " " + std::to_string(n);
  return out;
}

// Hands the whole remaining input to parse() each time and steps on by what it consumed. The first
// incomplete or refused response ends the reading, after those already rendered.
std::string read_all(std::string_view input) {
  ResponseReader reader;
  std::string out;
  while (!input.empty()) {
    auto o = reader.parse(input);
    if (std::holds_alternative<ResponseReader::NeedMore>(o)) return out + "need-more";
    if (auto* f = std::get_if<ResponseReader::Failure>(&o)) return out + "fail: " + f->text;
    auto& p = std::get<ResponseReader::Parsed>(o);
    out += render(p.response) + "|";
    input.remove_prefix(p.consumed);
  }
  return out;
}

// The same, fed to one reader in pieces of `piece` bytes: where the input is split must not
// matter.
std::string read_fed(std::string_view input, size_t piece) {
  ResponseReader reader;
  std::string out;
  size_t consumed = 0;
  for (size_t at = 0; at < input.size(); at += piece) {
    reader.feed(input.substr(at, piece));
    // One piece can complete several responses, so the reader is drained until it asks for more
    // before the next piece is fed.
    while (true) {
      auto o = reader.next();
      if (std::holds_alternative<ResponseReader::NeedMore>(o)) break;
      if (auto* f = std::get_if<ResponseReader::Failure>(&o)) return out + "fail: " + f->text;
      auto& p = std::get<ResponseReader::Parsed>(o);
      out += render(p.response) + "|";
      consumed += p.consumed;
    }
  }
  // Here NeedMore only ends a round, so an unfinished tail is told by the byte count: for "* OK
  // partial" 0 of 12 bytes are consumed, which yields the same "need-more" as read_all.
  return consumed < input.size() ? out + "need-more" : out;
}

TEST(ImapResponseReader, ReadsWholeResponses) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The keyword is expected in upper case whatever the input had, while the tag keeps its case
  // ("a2 ok" gives "a2 OK"). In the literal case the 12 bytes are ")", CRLF, "A1 OK x" and CRLF:
  // only counting them, not looking for a line end, finds the real end of the answer.
  const Case cases[] = {
      {"* OK [CAPABILITY IMAP4rev1] ready\r\n", "* OK[[CAPABILITY IMAP4rev1] ready]|"},
      {"A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       "A1 NO[[AUTHENTICATIONFAILED] Authentication failed.]|"},
      {"a2 ok done\r\n", "a2 OK[done]|"},
      // Status texts are kept raw, unbalanced quotes and brackets included.
      {"A3 BAD \"oops ( {5}\r\n", "A3 BAD[\"oops ( {5}]|"},
      {"+ Ready for literal data\r\n", "+[Ready for literal data]|"},
      {"+\r\n", "+[]|"},
      {"* SEARCH 3 17 42\r\n* SEARCH\r\nA4 OK\r\n", "* SEARCH 3 17 42|* SEARCH[]|A4 OK[]|"},
      {"* 5 EXISTS\r\n* BYE server shutting down\r\n", "* 5 EXISTS[]|* BYE[server shutting down]|"},
      // Bare LF line ends are accepted.
      {"* OK hi\nA1 OK\n", "* OK[hi]|A1 OK[]|"},
      // Two FETCH answers with literals, items in either order, a flag-only answer between.
      {"* 1 FETCH (UID 7 BODY[] {5}\r\nab\r\nc)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
       "* 3 FETCH (BODY[] {3}\r\nxyz UID 9)\r\n",
       "* 1 FETCH (UID 7 BODY[] {ab\r\nc})|* 2 FETCH (FLAGS (\\Seen))|"
       "* 3 FETCH (BODY[] {xyz} UID 9)|"},
      // A literal holding bytes that look like the end of the response.
      {"* 1 FETCH (UID 1 BODY[] {12}\r\n)\r\nA1 OK x\r\n)\r\n",
       "* 1 FETCH (UID 1 BODY[] {)\r\nA1 OK x\r\n})|"},
      {"* LIST (\\HasNoChildren \\Sent) \".\" \"Sent \\\"x\\\\\"\r\n",
       "* LIST (\\HasNoChildren \\Sent) \".\" \"Sent \"x\\\"|"},
      {"* LIST () NIL {6}\r\nSent A\r\n", "* LIST () NIL {Sent A}|"},
      {"* 1 FETCH (BODY[HEADER.FIELDS (FROM)] NIL)\r\n",
       "* 1 FETCH (BODY[HEADER.FIELDS (FROM)] NIL)|"},
      // Incomplete input waits for more.
      {"* OK partial", "need-more"},
      {"* OK line\r", "need-more"},
      {"* 1 FETCH (UID 7 BODY[] {10}\r\nabc", "need-more"},
      {"* 1 FETCH (UID 7 BODY[] {10", "need-more"},
      // Refused.
      {"A1 MAYBE done\r\n", "fail: Unable to parse status response"},
      {"A1\r\n", "fail: Unable to parse status response"},
      {"* 1 FETCH (UID 7\r\n", "fail: Encountered unexpected parse response"},
      {"* 1 FETCH UID 7)\r\n", "fail: Encountered unexpected parse response"},
      {"* LIST (\\Noselect) \"/\" \"unterminated\r\n",
       "fail: Encountered unexpected parse response"},
      {"* 1 FETCH (BODY[] {99999999999}\r\n", "fail: Encountered unexpected parse response"},
      {"* 99999999999 EXISTS\r\n", "fail: Encountered unexpected parse response"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.input), c.want) << c.input;
    // The expected text is the same for whole and split input. Pieces of one byte part each CR
    // from its LF and cut through every literal header; 2, 3 and 7 move the cuts to other places.
    for (size_t piece : {1, 2, 3, 7}) EXPECT_EQ(read_fed(c.input, piece), c.want) << c.input;
  }
}

// Answers of many megabytes, fed as the client reads them: an 8 MiB SEARCH (which keeps numbers
// only, so it is not held to the token limit), a thousand FETCH answers whose literals hold
// bytes that look like the end of a response, and a FETCH one token over the limit.
TEST(ImapResponseReader, LongAnswersFedInReadSizedPieces) {
  std::string input = "* SEARCH";
  // 4u << 20 is 4194304 numbers of two bytes each, which makes the 8 MiB.
  for (size_t i = 0; i < (4u << 20); ++i) input += " 1";
  input += "\r\n";
  // The tail imitates the end of a FETCH answer and a tagged completion. The body is 4000 + 15 =
  // 4015 bytes, the length announced in the literal's header.
  const std::string body = std::string(4000, 'x') + ")\r\nA1 OK done\r\n";
  for (int i = 1; i <= 1000; ++i) {
    input += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + " BODY[] {" +
             std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  }
  input += "A1 OK done\r\n* 1 FETCH (";
  for (size_t i = 0; i < ResponseReader::kMaxTokens; ++i) input += "a ";
  input += ")\r\n";

  ResponseReader reader;
  size_t numbers = 0, ones = 0, bodies = 0, completions = 0, consumed = 0;
  std::string failure;
  for (size_t at = 0; at < input.size() && failure.empty(); at += 16384) {
    reader.feed(std::string_view(input).substr(at, 16384));
    // The breaks leave only this inner loop. On NeedMore the outer loop feeds the next piece; on a
    // failure its own condition stops the feeding too, so the reader is not asked again after it
    // has refused.
    for (auto o = reader.next(); failure.empty(); o = reader.next()) {
      if (std::holds_alternative<ResponseReader::NeedMore>(o)) break;
      if (auto* f = std::get_if<ResponseReader::Failure>(&o)) {
        failure = f->text;
        break;
      }
      auto& p = std::get<ResponseReader::Parsed>(o);
      consumed += p.consumed;
      const Response& r = p.response;
      numbers += r.numbers.size();
      ones += static_cast<size_t>(std::count(r.numbers.begin(), r.numbers.end(), 1u));
      EXPECT_TRUE(r.word != "SEARCH" || r.tokens.empty());
      auto d = read_fetch_data(r);
      // The input gives each message a UID equal to its sequence number, so a body credited to the
      // wrong answer is not counted.
      if (d && d->uid == r.number && d->body == body) ++bodies;
      // Every body holds an "A1 OK done" line. Had one been taken for a response, the count would
      // go past the single real completion.
      if (r.kind == Response::Kind::Tagged) ++completions;
    }
  }
  EXPECT_EQ(numbers, 4u << 20);
  // Two neighbours run together would read as 11, which lowers both counts and sets them apart.
  EXPECT_EQ(ones, numbers);
  EXPECT_EQ(bodies, 1000u);
  EXPECT_EQ(completions, 1u);
  EXPECT_EQ(failure, kUnexpectedParse);
  // The bytes consumed end right before the refused FETCH; 12 is the length of "A1 OK done" with
  // its CRLF. The search text includes the start of that FETCH because the completion line alone
  // would be found first inside a body.
  EXPECT_EQ(consumed, input.find("A1 OK done\r\n* 1 FETCH (") + 12);
}

// A message over the limit is read through and dropped, not held and not a failure: the
// answers after it, and the completion, still arrive. One at the limit is kept.
TEST(ImapResponseReader, DropsLiteralsOverTheMessageLimit) {
  for (const uint64_t size : {uint64_t{kMaxMessageBytes}, uint64_t{kMaxMessageBytes} + 1}) {
    SCOPED_TRACE(size);
    ResponseReader reader;
    std::vector<ResponseReader::Parsed> parsed;
    std::string failure;
    // Collects every response that is ready and returns when the reader needs more or fails. A
    // failure is kept in a string, so it can be checked once after all the input is fed.
    auto drain = [&] {
      for (auto o = reader.next();; o = reader.next()) {
        if (std::holds_alternative<ResponseReader::NeedMore>(o)) return;
        if (auto* f = std::get_if<ResponseReader::Failure>(&o)) {
          failure = f->text;
          return;
        }
        parsed.push_back(std::move(std::get<ResponseReader::Parsed>(o)));
      }
    };
    // The size is sent twice, as the RFC822.SIZE item and as the literal's length. They are
    // checked apart below: the first as size, the second as the length of the body or the count of
    // bytes skipped.
    reader.feed("* 1 FETCH (UID 7 RFC822.SIZE " + std::to_string(size) + " BODY[] {" +
                std::to_string(size) + "}\r\n");
    const std::string piece(16384, 'x');
    for (uint64_t left = size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      reader.feed(std::string_view(piece).substr(0, n));
      left -= n;
      // Draining after each piece gives the reader its chance to work through the literal while it
      // is still arriving, instead of meeting the whole message at once.
      drain();
    }
    reader.feed(")\r\n* 2 FETCH (UID 8 BODY[] {2}\r\nok)\r\nA1 OK done\r\n");
    drain();
    EXPECT_EQ(failure, "");
    // An assertion that ends the test, since the three entries are indexed below.
    ASSERT_EQ(parsed.size(), 3u);
    auto first = read_fetch_data(parsed[0].response);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uid, 7u);
    EXPECT_EQ(first->size, size);
    // Over the limit the answer still parses with its UID and size; only the body is absent, and
    // the dropped bytes are reported both in the fetch data and on the parsed response.
    if (size > kMaxMessageBytes) {
      EXPECT_FALSE(first->body);
      EXPECT_EQ(first->body_skipped, size);
      EXPECT_EQ(parsed[0].skipped, size);
    } else {
      ASSERT_TRUE(first->body);
      EXPECT_EQ(first->body->size(), size);
      EXPECT_FALSE(first->body_skipped);
      EXPECT_EQ(parsed[0].skipped, 0u);
    }
    EXPECT_EQ(read_fetch_data(parsed[1].response)->body, "ok");
    EXPECT_EQ(parsed[2].response.word, "OK");
  }
}

TEST(ImapResponseReader, ReadsFetchData) {
  ResponseReader reader;
  auto parse = [&](std::string_view in) {
    // Each input here is one whole response. Anything but Parsed makes std::get throw, which fails
    // the test.
    return std::get<ResponseReader::Parsed>(reader.parse(in)).response;
  };
  auto d = read_fetch_data(parse("* 3 FETCH (BODY[] {2}\r\nhi UID 12 FLAGS ())\r\n"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->uid, 12u);
  EXPECT_EQ(d->body, "hi");
  // Item names match in any case, RFC822 counts as the body just as BODY[] does, and a quoted
  // string serves as well as a literal.
  d = read_fetch_data(parse("* 3 FETCH (uid 4 rfc822 \"q\")\r\n"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->uid, 4u);
  EXPECT_EQ(d->body, "q");
  d = read_fetch_data(parse("* 3 FETCH (FLAGS (\\Seen) UID 5)\r\n"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->uid, 5u);
  EXPECT_FALSE(d->body);
  // A partial header fetch fills header and leaves body unset. The size is the server's figure for
  // the message and has no tie to the 9 bytes sent.
  d = read_fetch_data(
      parse("* 3 FETCH (UID 6 RFC822.SIZE 80000000 BODY[HEADER]<0> {9}\r\nSubject: )\r\n"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size, 80000000u);
  EXPECT_EQ(d->header, "Subject: ");
  EXPECT_FALSE(d->body);
  // 4294967296 is 2^32, one more than 32 bits hold: the UID is left unset, yet the answer itself
  // is still read. NIL means no body, not an empty one.
  d = read_fetch_data(parse("* 3 FETCH (UID 4294967296 BODY[] NIL)\r\n"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->uid);
  EXPECT_FALSE(d->body);
  EXPECT_FALSE(read_fetch_data(parse("* 3 EXPUNGE\r\n")));
}

TEST(ImapWire, QuotesAndRefusesLineBreaks) {
  EXPECT_EQ(quote_string("pa\"ss\\word"), "\"pa\\\"ss\\\\word\"");
  EXPECT_EQ(quote_string("已发送"), "\"已发送\"");
  EXPECT_EQ(quote_string(""), "\"\"");
  EXPECT_EQ(invalid_argument_text("a\nb"), "Invalid character in input: \n");
  EXPECT_EQ(invalid_argument_text("a\rb"), "Invalid character in input: \r");
  // Both strings need explicit lengths, as a plain C string would stop at the NUL. The message is
  // 28 characters and the NUL itself, hence 29.
  EXPECT_EQ(invalid_argument_text(std::string("a\0b", 3)),
            std::string("Invalid character in input: \0", 29));
  EXPECT_EQ(invalid_argument_text("fine \"text\""), std::nullopt);
}

// Base64 between "&" and "-" carries UTF-16 units: the 8 characters of "XfJT0ZAB" are 48 bits, the
// units 5DF2, 53D1 and 9001. "2D3eAA" is 36 bits, D83D and DE00 with 4 zero bits of padding, while
// "2D0" holds D83D alone and is refused. "&-" stands for a plain ampersand.
TEST(ImapWire, DecodesModifiedUtf7) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"&XfJT0ZAB-", "已发送"},
      {"&XfJT0ZAB-&kK5O9g-", "已发送邮件"},
      {"INBOX.&XfJT0ZAB-", "INBOX.已发送"},
      {"Sent Items", "Sent Items"},
      {"A&-B", "A&B"},
      {"&2D3eAA-", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"&XfJT0ZAB", std::nullopt},       // unterminated
      {"&Xf!-", std::nullopt},           // not base64
      {"&2D0-", std::nullopt},           // lone high surrogate
      {"caf\xC3\xA9", std::nullopt},     // raw 8-bit
  };
  for (const auto& c : cases) EXPECT_EQ(decode_modified_utf7(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tandrel::imap

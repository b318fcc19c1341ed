/*
 * Reads one IMAP response from the start of a byte buffer and turns it into a tag, a word, an
 * optional number and either raw text or a tree of tokens. ResponseReader::parse() runs
 * parse_pass() twice over the same bytes: first to learn whether the response is whole and well
 * formed, then to copy its parts. Both runs go through a Cursor, whose methods either move past
 * what they read or return false with the reason in a Stop. Nothing is kept between calls, so an
 * incomplete response is measured again from its first byte. read_fetch_data() then picks the UID
 * and the body out of the tokens.
 */
#include "app/mail/imap/imap_response.h"

#include <cctype>
#include <charconv>

namespace tandrel::imap {
namespace {

// Expects an upper-cased word. What follows these words is free text that may hold unpaired quotes
// or parentheses, so parse_pass() takes it raw instead of splitting it into tokens.
bool is_status_word(std::string_view w) {
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

// Changes the bytes a to z only, whatever the locale; UTF-8 bytes pass through as they are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A cursor over one response. In measuring mode (build == false) nothing is copied, so that an
// incomplete response can be re-examined cheaply as more bytes arrive.
class Cursor {
 public:
  Cursor(std::string_view in, bool build) : in_(in), build_(build) {}

  // Why a read ended early: either need_more is set, or failure holds the text, not both. parse()
  // tells an incomplete response from a malformed one by need_more alone.
  struct Stop {
    bool need_more = false;
    size_t at_least = 0;
    std::string failure;
  };

  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }

  // Line end at the cursor: "\r\n" or a bare "\n". Returns its length, 0 when none, and -1 when
  // the input stops after a lone "\r".
  int line_end_here() const {
    // The end of the input also gives -1, not 0: literal() calls this right after the "}" without
    // looking for the end first, and the line end may still be on its way.
    if (pos_ >= in_.size()) return -1;
    if (in_[pos_] == '\n') return 1;
    if (in_[pos_] == '\r') {
      if (pos_ + 1 >= in_.size()) return -1;
      if (in_[pos_ + 1] == '\n') return 2;
    }
    return 0;
  }

  // An atom as a view of the input, whatever the mode.
  bool atom_view(std::string_view& out, Stop& stop) {
    size_t start = pos_;
    bool saved = build_;
    build_ = false;
    bool ok = atom(nullptr, stop);
    build_ = saved;
    if (ok) out = in_.substr(start, pos_ - start);
    return ok;
  }

  // An atom: up to a blank, a parenthesis, a quote or the line end; text in brackets (BODY[...])
  // is taken whole, blanks included.
  bool atom(std::string* out, Stop& stop) {
    size_t start = pos_;
    int brackets = 0;
    while (true) {
      // An atom counts as read only once the byte that ends it is there. With "UI" at the end of
      // the input, the next byte could still be "D".
      if (pos_ >= in_.size()) return need(stop, pos_ + 1);
      char c = in_[pos_];
      if (c == '\r' || c == '\n') break;
      // Inside brackets only a line end stops the atom, so BODY[HEADER.FIELDS (DATE)] stays one
      // token.
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"')) break;
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      ++pos_;
      if (pos_ - start > ResponseReader::kMaxLine) return fail(stop, kUnexpectedParse);
    }
    if (pos_ == start) return fail(stop, kUnexpectedParse);
    if (build_ && out) out->assign(in_.substr(start, pos_ - start));
    return true;
  }

  // The rest of the line, raw, and the line end.
  bool rest_of_line(std::string* out, Stop& stop) {
    size_t start = pos_;
    while (true) {
      if (pos_ >= in_.size()) return need(stop, pos_ + 1);
      int le = line_end_here();
      if (le < 0) return need(stop, pos_ + 2);
      if (le > 0) {
        if (build_ && out) out->assign(in_.substr(start, pos_ - start));
        pos_ += static_cast<size_t>(le);
        return true;
      }
      ++pos_;
      if (pos_ - start > ResponseReader::kMaxLine) return fail(stop, kUnexpectedParse);
    }
  }

  bool skip_blanks(Stop& stop) {
    while (true) {
      if (pos_ >= in_.size()) return need(stop, pos_ + 1);
      if (in_[pos_] != ' ') return true;
      ++pos_;
    }
  }

  bool quoted(std::string* out, Stop& stop) {
    ++pos_;  // opening quote
    std::string value;
    size_t start = pos_;
    while (true) {
      if (pos_ >= in_.size()) return need(stop, pos_ + 1);
      char c = in_[pos_];
      if (c == '\r' || c == '\n') return fail(stop, kUnexpectedParse);
      if (c == '"') {
        ++pos_;
        break;
      }
      // The byte after a backslash is taken as it is, so an escaped quote does not close the
      // string: "a\"b" yields the three bytes a"b.
      if (c == '\\') {
        if (pos_ + 1 >= in_.size()) return need(stop, pos_ + 2);
        c = in_[pos_ + 1];
        pos_ += 2;
      } else {
        ++pos_;
      }
      if (build_) value.push_back(c);
      if (pos_ - start > ResponseReader::kMaxLine) return fail(stop, kUnexpectedParse);
    }
    if (build_ && out) *out = std::move(value);
    return true;
  }

  // "{N}" or "{N+}", its line end, then N bytes.
  bool literal(std::string* out, Stop& stop) {
    ++pos_;  // "{"
    size_t start = pos_;
    while (true) {
      if (pos_ >= in_.size()) return need(stop, pos_ + 1);
      char c = in_[pos_];
      if (c < '0' || c > '9') break;
      ++pos_;
      if (pos_ - start > 10) return fail(stop, kUnexpectedParse);
    }
    std::string_view digits = in_.substr(start, pos_ - start);
    if (digits.empty()) return fail(stop, kUnexpectedParse);
    uint64_t size = 0;
    // At most ten digits get here, and any such number fits in 64 bits, so the conversion cannot
    // overflow. The limit is then checked before any of the bytes are waited for: an oversized
    // literal fails on its announcement.
    std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (size > ResponseReader::kMaxLiteral) return fail(stop, kUnexpectedParse);
    if (pos_ < in_.size() && in_[pos_] == '+') ++pos_;
    if (pos_ >= in_.size()) return need(stop, pos_ + 1);
    if (in_[pos_] != '}') return fail(stop, kUnexpectedParse);
    ++pos_;
    int le = line_end_here();
    if (le < 0) return need(stop, pos_ + 2);
    if (le == 0) return fail(stop, kUnexpectedParse);
    pos_ += static_cast<size_t>(le);
    // The cursor is never past the end here, so the subtraction cannot wrap. For "{3}\r\nab" the
    // cursor is at 5 of 7 bytes; 2 is less than 3, so one more byte is needed.
    if (in_.size() - pos_ < size) return need(stop, pos_ + static_cast<size_t>(size));
    if (build_ && out) out->assign(in_.substr(pos_, static_cast<size_t>(size)));
    pos_ += static_cast<size_t>(size);
    return true;
  }

  // Tokens up to the line end that ends the response (a line end inside a list is an error).
  bool tokens(std::vector<Token>* out, Stop& stop) {
    // The first entry collects the response's own tokens, and each open parenthesis adds an entry
    // for its list. Measuring opens and closes entries as well, though they stay empty, so
    // unbalanced parentheses are found in the first pass.
    std::vector<std::vector<Token>> stack(1);
    while (true) {
      if (pos_ >= in_.size()) return need(stop, pos_ + 1);
      char c = in_[pos_];
      // Line ends that belong to a literal do not show up here, since literal() moves past both
      // its announcement and its bytes.
      int le = line_end_here();
      if (le < 0) return need(stop, pos_ + 2);
      if (le > 0) {
        if (stack.size() != 1) return fail(stop, kUnexpectedParse);
        pos_ += static_cast<size_t>(le);
        if (build_ && out) *out = std::move(stack.front());
        return true;
      }
      if (c == ' ') {
        ++pos_;
        continue;
      }
      if (c == '(') {
        ++pos_;
        // The size includes the entry for the response itself, so 64 nested lists are accepted and
        // the 65th open parenthesis fails.
        if (stack.size() > ResponseReader::kMaxDepth) return fail(stop, kUnexpectedParse);
        stack.emplace_back();
        continue;
      }
      if (c == ')') {
        ++pos_;
        if (stack.size() == 1) return fail(stop, kUnexpectedParse);
        Token list;
        list.kind = Token::Kind::List;
        // The finished list is moved out before its entry is popped, and then becomes a single
        // token of the list around it.
        list.items = std::move(stack.back());
        stack.pop_back();
        if (build_) stack.back().push_back(std::move(list));
        continue;
      }
      Token t;
      if (c == '"') {
        t.kind = Token::Kind::Quoted;
        if (!quoted(&t.text, stop)) return false;
      } else if (c == '{') {
        t.kind = Token::Kind::Literal;
        if (!literal(&t.text, stop)) return false;
      } else {
        // A "\r" with other text after it also lands here. atom() takes no byte of it and fails,
        // so the loop cannot stand still.
        t.kind = Token::Kind::Atom;
        if (!atom(&t.text, stop)) return false;
      }
      if (build_) stack.back().push_back(std::move(t));
    }
  }

 private:
  bool need(Stop& stop, size_t at_least) {
    stop.need_more = true;
    stop.at_least = at_least;
    return false;
  }
  bool fail(Stop& stop, std::string_view text) {
    stop.failure = std::string(text);
    return false;
  }

  std::string_view in_;
  bool build_;
  size_t pos_ = 0;
};

// One pass over the response; fills `r` when building.
bool parse_pass(std::string_view input, bool build, Response& r, size_t& consumed,
                Cursor::Stop& stop) {
  Cursor cur(input, build);
  if (cur.at_end()) {
    stop.need_more = true;
    stop.at_least = 1;
    return false;
  }
  if (cur.peek() == '+') {
    std::string rest;
    if (!cur.rest_of_line(&rest, stop)) return false;
    r.kind = Response::Kind::Continuation;
    // While measuring, rest stays empty, and removing the "+" from an empty view would be
    // undefined.
    if (build) {
      std::string_view t(rest);
      t.remove_prefix(1);
      if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      r.text = std::string(t);
    }
    consumed = cur.pos();
    return true;
  }
  // The tag (or "*") and the word are needed to decide the shape, so they are read as views in
  // both passes.
  std::string_view tag;
  if (!cur.atom_view(tag, stop)) {
    if (!stop.need_more) stop.failure = std::string(kUnableToParseStatus);
    return false;
  }
  auto word_after_blank = [&](std::string& word) {
    std::string_view view;
    if (!cur.skip_blanks(stop)) return false;
    int le = cur.line_end_here();
    if (le != 0) {
      if (le < 0) {
        stop.need_more = true;
        stop.at_least = cur.pos() + 2;
      } else {
        stop.failure = std::string(kUnableToParseStatus);
      }
      return false;
    }
    if (!cur.atom_view(view, stop)) return false;
    word = upper_ascii(view);
    return true;
  };
  std::string word;
  if (!word_after_blank(word)) return false;
  if (tag == "*") {
    r.kind = Response::Kind::Untagged;
    // In "* 12 FETCH (...)" the first word is the number, so the data word is read after it. A
    // number above 4294967295 fails the response.
    if (all_digits(word)) {
      uint32_t n = 0;
      auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
      if (ec != std::errc() || p != word.data() + word.size()) {
        stop.failure = std::string(kUnexpectedParse);
        return false;
      }
      r.number = n;
      if (!word_after_blank(word)) return false;
    }
  } else {
    r.kind = Response::Kind::Tagged;
    // A tagged response is accepted only with these three words, so it always takes the raw text
    // branch below; BYE and PREAUTH pass only after "*".
    if (word != "OK" && word != "NO" && word != "BAD") {
      stop.failure = std::string(kUnableToParseStatus);
      return false;
    }
  }
  // The tag is a view of the input and is copied so that the response can outlive the buffer. An
  // untagged response gets "*" here.
  if (build) r.tag = std::string(tag);
  r.word = word;
  if (is_status_word(word)) {
    std::string rest;
    if (!cur.rest_of_line(&rest, stop)) return false;
    if (build) {
      std::string_view t(rest);
      // Only the one blank that separates the word from the text goes: "A1 OK done" gives "done",
      // and further blanks are kept.
      if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      r.text = std::string(t);
    }
  } else {
    if (!cur.tokens(&r.tokens, stop)) return false;
  }
  consumed = cur.pos();
  return true;
}

}  // namespace

ResponseReader::Outcome ResponseReader::parse(std::string_view input) const {
  Response measured;
  size_t consumed = 0;
  Cursor::Stop stop;
  if (!parse_pass(input, false, measured, consumed, stop)) {
    if (stop.need_more) {
      // An incomplete response may grow to the largest line plus the largest literal, 65 MiB
      // together. Beyond that, waiting turns into a failure, which bounds what a caller has to
      // buffer.
      if (input.size() > kMaxLine + kMaxLiteral) return Failure{std::string(kUnexpectedParse)};
      return NeedMore{};
    }
    return Failure{stop.failure};
  }
  Parsed parsed;
  Cursor::Stop stop2;
  if (!parse_pass(input, true, parsed.response, parsed.consumed, stop2)) {
    return Failure{stop2.failure.empty() ? std::string(kUnexpectedParse) : stop2.failure};
  }
  return parsed;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // With digits alone, what can still fail is the range: "4294967295" is read, "4294967296" gives
  // none.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<FetchData> read_fetch_data(const Response& response) {
  if (response.kind != Response::Kind::Untagged || response.word != "FETCH") return std::nullopt;
  if (response.tokens.empty() || response.tokens.front().kind != Token::Kind::List) {
    return std::nullopt;
  }
  const auto& items = response.tokens.front().items;
  FetchData data;
  // Names and values alternate, and a parenthesised value such as the one of FLAGS is a single
  // token, so steps of two stay aligned. (UID 7 BODY[] "abc") gives uid 7 and body abc. A last
  // name without a value is ignored, and of a repeated name the later one counts.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const Token& name = items[i];
    const Token& value = items[i + 1];
    if (name.kind != Token::Kind::Atom) return std::nullopt;
    std::string key = upper_ascii(name.text);
    if (key == "UID") {
      if (value.kind == Token::Kind::Atom) data.uid = parse_u32(value.text);
    } else if (key == "BODY[]" || key == "RFC822" || key == "BODY.PEEK[]") {
      // NIL arrives as an atom, so it leaves the body unset, while an empty string or literal
      // gives a body that is present but empty.
      if (value.is_string()) data.body = value.text;
    }
  }
  return data;
}

}  // namespace tandrel::imap

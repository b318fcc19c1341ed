#include "mailwire/imap/imap_response.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tandrel::imap {
namespace {

bool is_status_word(std::string_view w) {
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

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

// The line end at `pos` (which must be inside `in`): 2 for "\r\n", 1 for a bare "\n", 0 for
// none (a "\r" followed by anything else included), -1 when `in` stops after a lone "\r".
int line_end_at(std::string_view in, size_t pos) {
  if (in[pos] == '\n') return 1;
  if (in[pos] != '\r') return 0;
  if (pos + 1 >= in.size()) return -1;
  return in[pos + 1] == '\n' ? 2 : 0;
}

// Read bytes are dropped from the front of the buffer once they are this many and at least half
// of it, so that dropping them costs at most as much as reading them did.
constexpr size_t kCompactAfter = 64u * 1024;

}  // namespace

// The reader's state between two calls: where in the grammar of a response it stands, the
// response built so far and the token being read. Every byte is looked at once; a step that
// needs to see the byte after a "\r" or a "\\" waits for it without taking the first.
class ResponseReader::Machine {
 public:
  enum class Step { Parsed, NeedMore, Failed };

  // Reads on from in[pos]; `pos` moves past every byte taken.
  Step advance(std::string_view in, size_t& pos) {
    if (failed_) return Step::Failed;
    origin_ = pos;
    Step step = run(in, pos);
    bytes_ += pos - origin_;
    if (step != Step::Failed && bytes_ - skipped_ > kMaxResponse) step = fail(kUnexpectedParse);
    return step;
  }

  // What a step gives the reader's caller.
  Outcome outcome(Step step) {
    switch (step) {
      case Step::Parsed: {
        Parsed p;
        p.skipped = skipped_;
        p.response = take(p.consumed);
        return p;
      }
      case Step::NeedMore:
        return NeedMore{};
      case Step::Failed:
        break;
    }
    return Failure{failure_};
  }

 private:
  // The response just parsed and its length; the machine is ready for the next one.
  Response take(size_t& consumed) {
    consumed = bytes_;
    Response r = std::move(r_);
    r_ = Response{};
    phase_ = Phase::Start;
    text_.clear();
    stack_.clear();
    bytes_ = 0;
    skipped_ = 0;
    tokens_ = 0;
    after_number_ = false;
    compact_ = false;
    return r;
  }

  enum class Phase {
    Start,           // before the first byte of a response
    Tag,             // the tag, or "*"
    BeforeWord,      // blanks before the status or data word (or the number of "* 3 FETCH")
    Word,            // that word
    Text,            // the raw rest of a status line or continuation
    Tokens,          // between two tokens of a data response
    Atom,            // inside an atom
    Quoted,          // inside a quoted string
    LiteralSize,     // the digits after "{"
    LiteralClose,    // an optional "+", then "}"
    LiteralLineEnd,  // the line end after "}"
    LiteralBytes,    // the literal's bytes
  };
  enum class Scan { Done, More, TooLong };

  Step fail(std::string_view text) {
    failed_ = true;
    failure_ = std::string(text);
    return Step::Failed;
  }

  // An atom runs up to a blank, a parenthesis, a quote or a line end; text in brackets
  // (BODY[HEADER.FIELDS (FROM)]) is taken whole, blanks and parentheses included.
  Scan scan_atom(std::string_view in, size_t& pos) {
    while (pos < in.size()) {
      char c = in[pos];
      if (c == '\r' || c == '\n') return Scan::Done;
      if (brackets_ == 0 && (c == ' ' || c == '(' || c == ')' || c == '"')) return Scan::Done;
      if (c == '[') ++brackets_;
      if (c == ']' && brackets_ > 0) --brackets_;
      text_.push_back(c);
      ++pos;
      if (text_.size() > kMaxLine) return Scan::TooLong;
    }
    return Scan::More;
  }

  bool count_token() { return compact_ || ++tokens_ <= kMaxTokens; }

  // A finished atom, quoted string or literal goes into the innermost open list.
  bool emit(Token::Kind kind) {
    if (compact_) {
      if (kind == Token::Kind::Atom && stack_.size() == 1) {
        if (auto n = parse_u32(text_)) r_.numbers.push_back(*n);
      }
      text_.clear();
      return true;
    }
    if (!count_token()) return false;
    Token t;
    t.kind = kind;
    t.text = std::move(text_);
    text_.clear();
    if (kind == Token::Kind::Literal && skip_literal_) t.skipped = literal_size_;
    stack_.back().push_back(std::move(t));
    return true;
  }

  Step run(std::string_view in, size_t& pos) {
    while (true) {
      if (bytes_ + (pos - origin_) - skipped_ > kMaxResponse) return fail(kUnexpectedParse);
      switch (phase_) {
        case Phase::Start:
          if (pos >= in.size()) return Step::NeedMore;
          text_.clear();
          if (in[pos] == '+') {
            r_.kind = Response::Kind::Continuation;
            ++pos;
            raw_ = 1;
            drop_blank_ = true;
            phase_ = Phase::Text;
          } else {
            brackets_ = 0;
            phase_ = Phase::Tag;
          }
          break;

        case Phase::Tag: {
          Scan s = scan_atom(in, pos);
          if (s == Scan::More) return Step::NeedMore;
          if (s == Scan::TooLong || text_.empty()) return fail(kUnableToParseStatus);
          r_.tag = std::move(text_);
          text_.clear();
          phase_ = Phase::BeforeWord;
          break;
        }

        case Phase::BeforeWord: {
          while (pos < in.size() && in[pos] == ' ') ++pos;
          if (pos >= in.size()) return Step::NeedMore;
          int le = line_end_at(in, pos);
          if (le < 0) return Step::NeedMore;
          if (le > 0) return fail(kUnableToParseStatus);
          brackets_ = 0;
          phase_ = Phase::Word;
          break;
        }

        case Phase::Word: {
          Scan s = scan_atom(in, pos);
          if (s == Scan::More) return Step::NeedMore;
          if (s == Scan::TooLong || text_.empty()) return fail(kUnexpectedParse);
          std::string word = upper_ascii(text_);
          text_.clear();
          if (r_.tag == "*") {
            r_.kind = Response::Kind::Untagged;
            if (!after_number_ && all_digits(word)) {
              auto n = parse_u32(word);
              if (!n) return fail(kUnexpectedParse);
              r_.number = *n;
              after_number_ = true;
              phase_ = Phase::BeforeWord;
              break;
            }
          } else {
            r_.kind = Response::Kind::Tagged;
            if (word != "OK" && word != "NO" && word != "BAD") return fail(kUnableToParseStatus);
          }
          r_.word = std::move(word);
          if (is_status_word(r_.word)) {
            raw_ = 0;
            drop_blank_ = true;
            phase_ = Phase::Text;
          } else {
            compact_ = r_.word == "SEARCH";
            stack_.assign(1, {});
            phase_ = Phase::Tokens;
          }
          break;
        }

        case Phase::Text: {
          if (pos >= in.size()) return Step::NeedMore;
          size_t stop = std::min(in.find_first_of("\r\n", pos), in.size());
          if (stop > pos) {
            size_t from = pos;
            if (drop_blank_ && in[from] == ' ') ++from;
            drop_blank_ = false;
            text_.append(in.substr(from, stop - from));
            raw_ += stop - pos;
            pos = stop;
            if (raw_ > kMaxLine) return fail(kUnexpectedParse);
          }
          if (pos >= in.size()) return Step::NeedMore;
          int le = line_end_at(in, pos);
          if (le < 0) return Step::NeedMore;
          if (le == 0) {
            // A "\r" inside the line is text.
            text_.push_back('\r');
            ++pos;
            drop_blank_ = false;
            if (++raw_ > kMaxLine) return fail(kUnexpectedParse);
            break;
          }
          pos += static_cast<size_t>(le);
          r_.text = std::move(text_);
          text_.clear();
          return Step::Parsed;
        }

        case Phase::Tokens: {
          if (pos >= in.size()) return Step::NeedMore;
          char c = in[pos];
          if (c == '\r' || c == '\n') {
            int le = line_end_at(in, pos);
            if (le < 0) return Step::NeedMore;
            // A lone "\r", or a line that ends inside a list.
            if (le == 0 || stack_.size() != 1) return fail(kUnexpectedParse);
            pos += static_cast<size_t>(le);
            r_.tokens = std::move(stack_.front());
            return Step::Parsed;
          }
          if (c == ' ') {
            ++pos;
          } else if (c == '(') {
            if (stack_.size() > kMaxDepth || !count_token()) return fail(kUnexpectedParse);
            stack_.emplace_back();
            ++pos;
          } else if (c == ')') {
            if (stack_.size() == 1) return fail(kUnexpectedParse);
            Token list;
            list.kind = Token::Kind::List;
            list.items = std::move(stack_.back());
            stack_.pop_back();
            if (!compact_) stack_.back().push_back(std::move(list));
            ++pos;
          } else if (c == '"') {
            text_.clear();
            raw_ = 0;
            ++pos;
            phase_ = Phase::Quoted;
          } else if (c == '{') {
            digits_ = 0;
            literal_size_ = 0;
            plus_ = false;
            ++pos;
            phase_ = Phase::LiteralSize;
          } else {
            text_.clear();
            brackets_ = 0;
            phase_ = Phase::Atom;
          }
          break;
        }

        case Phase::Atom: {
          Scan s = scan_atom(in, pos);
          if (s == Scan::More) return Step::NeedMore;
          if (s == Scan::TooLong || !emit(Token::Kind::Atom)) return fail(kUnexpectedParse);
          phase_ = Phase::Tokens;
          break;
        }

        case Phase::Quoted: {
          if (pos >= in.size()) return Step::NeedMore;
          size_t stop = std::min(in.find_first_of("\"\\\r\n", pos), in.size());
          if (!compact_) text_.append(in.substr(pos, stop - pos));
          raw_ += stop - pos;
          pos = stop;
          if (raw_ > kMaxLine) return fail(kUnexpectedParse);
          if (pos >= in.size()) return Step::NeedMore;
          char c = in[pos];
          if (c == '\r' || c == '\n') return fail(kUnexpectedParse);
          if (c == '"') {
            ++pos;
            if (!emit(Token::Kind::Quoted)) return fail(kUnexpectedParse);
            phase_ = Phase::Tokens;
            break;
          }
          // A backslash takes the next byte as it is.
          if (pos + 1 >= in.size()) return Step::NeedMore;
          if (!compact_) text_.push_back(in[pos + 1]);
          pos += 2;
          raw_ += 2;
          if (raw_ > kMaxLine) return fail(kUnexpectedParse);
          break;
        }

        case Phase::LiteralSize: {
          if (pos >= in.size()) return Step::NeedMore;
          char c = in[pos];
          if (c >= '0' && c <= '9') {
            ++pos;
            if (++digits_ > 10) return fail(kUnexpectedParse);
            literal_size_ = literal_size_ * 10 + static_cast<uint64_t>(c - '0');
            break;
          }
          if (digits_ == 0) return fail(kUnexpectedParse);
          // Too large to hold: read through and dropped, so that the answers after it (and the
          // command's completion) are still read.
          skip_literal_ = literal_size_ > kMaxLiteral;
          phase_ = Phase::LiteralClose;
          break;
        }

        case Phase::LiteralClose: {
          if (pos >= in.size()) return Step::NeedMore;
          char c = in[pos];
          if (c == '+' && !plus_) {
            plus_ = true;
            ++pos;
            break;
          }
          if (c != '}') return fail(kUnexpectedParse);
          ++pos;
          phase_ = Phase::LiteralLineEnd;
          break;
        }

        case Phase::LiteralLineEnd: {
          if (pos >= in.size()) return Step::NeedMore;
          int le = line_end_at(in, pos);
          if (le < 0) return Step::NeedMore;
          if (le == 0) return fail(kUnexpectedParse);
          pos += static_cast<size_t>(le);
          text_.clear();
          literal_left_ = literal_size_;
          phase_ = Phase::LiteralBytes;
          break;
        }

        case Phase::LiteralBytes: {
          size_t take = static_cast<size_t>(std::min<uint64_t>(literal_left_, in.size() - pos));
          // A SEARCH answer keeps no literal, so its bytes are only counted; a literal too large
          // to hold is not counted against the response either, as nothing holds it.
          if (skip_literal_) {
            skipped_ += take;
          } else if (!compact_) {
            text_.append(in.substr(pos, take));
          }
          pos += take;
          literal_left_ -= take;
          if (literal_left_ > 0) return Step::NeedMore;
          if (!emit(Token::Kind::Literal)) return fail(kUnexpectedParse);
          phase_ = Phase::Tokens;
          break;
        }
      }
    }
  }

  Phase phase_ = Phase::Start;
  Response r_;
  std::string text_;  // the tag, word, atom, quoted string, literal or line being read
  std::vector<std::vector<Token>> stack_;  // the top level and every open list
  size_t raw_ = 0;           // bytes of the quoted string or line so far (an escape counts two)
  int brackets_ = 0;         // open brackets of the atom
  bool drop_blank_ = false;  // Text: one blank after the word is not part of the text
  bool after_number_ = false;
  bool compact_ = false;  // a SEARCH answer: numbers kept, other tokens checked and dropped
  bool plus_ = false;
  bool skip_literal_ = false;  // the literal being read is over kMaxLiteral
  int digits_ = 0;
  uint64_t literal_size_ = 0;
  uint64_t literal_left_ = 0;
  size_t tokens_ = 0;
  size_t bytes_ = 0;    // bytes of the response taken before this call
  size_t skipped_ = 0;  // of the response's bytes, those of dropped literals
  size_t origin_ = 0;   // where this call started
  bool failed_ = false;
  std::string failure_;
};

ResponseReader::ResponseReader() : machine_(std::make_unique<Machine>()) {}

ResponseReader::~ResponseReader() = default;

void ResponseReader::feed(std::string_view bytes) {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAfter && pos_ * 2 >= buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

ResponseReader::Outcome ResponseReader::next() {
  return machine_->outcome(machine_->advance(buffer_, pos_));
}

ResponseReader::Outcome ResponseReader::parse(std::string_view input) const {
  Machine m;
  size_t pos = 0;
  return m.outcome(m.advance(input, pos));
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

namespace {

// Shared by both forms: for a const response the moves below copy.
template <class R>
std::optional<FetchData> fetch_data_of(R& response) {
  if (response.kind != Response::Kind::Untagged || response.word != "FETCH") return std::nullopt;
  if (response.tokens.empty() || response.tokens.front().kind != Token::Kind::List) {
    return std::nullopt;
  }
  auto& items = response.tokens.front().items;
  FetchData data;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const Token& name = items[i];
    auto& value = items[i + 1];
    if (name.kind != Token::Kind::Atom) return std::nullopt;
    std::string key = upper_ascii(name.text);
    if (key == "UID") {
      if (value.kind == Token::Kind::Atom) data.uid = parse_u32(value.text);
    } else if (key == "BODY[]" || key == "RFC822" || key == "BODY.PEEK[]") {
      if (value.skipped > 0) {
        data.body_skipped = value.skipped;
      } else if (value.is_string()) {
        data.body = std::move(value.text);
      }
    } else if (key == "RFC822.SIZE") {
      if (value.kind == Token::Kind::Atom && all_digits(value.text)) {
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), n);
        if (ec == std::errc() && p == value.text.data() + value.text.size()) data.size = n;
      }
    } else if (key == "BODY[HEADER]" || key == "BODY[HEADER]<0>" || key == "RFC822.HEADER" ||
               key.starts_with("BODY[HEADER.FIELDS ")) {
      // A header over the limit is left out: the message is then known by its size alone.
      if (value.is_string() && value.skipped == 0) data.header = std::move(value.text);
    }
  }
  return data;
}

}  // namespace

std::optional<FetchData> read_fetch_data(const Response& response) {
  return fetch_data_of(response);
}

std::optional<FetchData> read_fetch_data(Response&& response) { return fetch_data_of(response); }

}  // namespace tandrel::imap

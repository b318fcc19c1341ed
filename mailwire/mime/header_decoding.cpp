#include "mailwire/mime/header_decoding.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "core/text/percent_decoding.h"
#include "core/text/text_helpers.h"
#include "mailwire/mime/charset.h"

namespace tandrel {
namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

// Folding is a line break followed by white space; the line break goes, the space stays. A
// line break not followed by white space (a damaged header) is dropped as well.
std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient: characters outside the alphabet are skipped, decoding stops at "=", and a short
// final group still yields its whole bytes.
std::string decode_base64_lenient(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = base64_value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

struct Segment {
  bool encoded = false;
  std::string charset;  // normalised, encoded segments only
  std::string bytes;
};

// Where the text of an encoded word starting at some position ends: at the first "?=" or the
// first white space, whichever comes first (white space ends the word unclosed). Positions are
// asked for in increasing order, and an answer beyond the position asked for is the answer for
// every position up to it, so the header is scanned once however many "=?" it holds.
class WordEndFinder {
 public:
  explicit WordEndFinder(std::string_view s) : s_(s) {}

  // The first p >= from where s[p] is white space or s[p..p+1] is "?="; npos when none.
  size_t next_stop(size_t from) {
    if (!found_ || from > stop_) {
      stop_ = std::string_view::npos;
      for (size_t p = from; p < s_.size(); ++p) {
        if (is_wsp(s_[p]) || (s_[p] == '?' && p + 1 < s_.size() && s_[p + 1] == '=')) {
          stop_ = p;
          break;
        }
      }
      found_ = true;
    }
    return stop_;
  }

 private:
  std::string_view s_;
  bool found_ = false;
  size_t stop_ = std::string_view::npos;  // npos: no stop after the last position asked for
};

// An encoded word "=?charset?B|Q?text?=" starting at `at`; on success `end` is just past it.
bool parse_encoded_word(std::string_view s, size_t at, WordEndFinder& ends, size_t& end,
                        Segment& seg) {
  if (s.compare(at, 2, "=?") != 0) return false;
  // The charset ends at the next "?", which is never beyond the next "=?": these scans do not
  // overlap.
  const size_t cs_end = s.find('?', at + 2);
  if (cs_end == std::string_view::npos || cs_end == at + 2) return false;
  std::string_view charset = s.substr(at + 2, cs_end - at - 2);
  if (std::any_of(charset.begin(), charset.end(), is_wsp)) return false;
  if (cs_end + 2 >= s.size() || s[cs_end + 2] != '?') return false;
  const char enc = ascii_lower(s[cs_end + 1]);
  if (enc != 'b' && enc != 'q') return false;
  const size_t text_start = cs_end + 3;
  const size_t text_end = ends.next_stop(text_start);
  if (text_end == std::string_view::npos || s[text_end] != '?') return false;
  std::string_view text = s.substr(text_start, text_end - text_start);
  seg.encoded = true;
  std::string cs = ascii_lowercase(charset);
  if (auto star = cs.find('*'); star != std::string::npos) cs.resize(star);  // RFC 2231 language
  seg.charset = cs;
  // The "Q" encoding: "=" and two hex digits for a byte, "_" for a space.
  seg.bytes = enc == 'b' ? decode_base64_lenient(text) : decode_hex_escapes(text, '=', '_');
  end = text_end + 2;
  return true;
}

struct RawParam {
  std::string name;  // lower-cased, as written before "="
  std::string value;
  bool quoted = false;
};

// The parameters after the first ";" of an unfolded structured value.
std::vector<RawParam> split_params(std::string_view s) {
  std::vector<RawParam> out;
  size_t i = 0;
  bool in_quote = false;
  // Skip the main value; a quoted ";" there is not a separator.
  for (; i < s.size(); ++i) {
    if (s[i] == '"') in_quote = !in_quote;
    if (s[i] == ';' && !in_quote) break;
  }
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ';' || is_wsp(s[i]))) ++i;
    const size_t name_start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    if (i >= s.size() || s[i] == ';') continue;  // a name without a value
    RawParam p;
    p.name = ascii_lowercase(trim(s.substr(name_start, i - name_start)));
    ++i;  // "="
    while (i < s.size() && is_wsp(s[i])) ++i;
    if (i < s.size() && s[i] == '"') {
      p.quoted = true;
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        p.value += s[i++];
      }
      if (i < s.size()) ++i;  // closing quote
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      const size_t v_start = i;
      while (i < s.size() && s[i] != ';') ++i;
      p.value = std::string(trim(s.substr(v_start, i - v_start)));
    }
    if (!p.name.empty()) out.push_back(std::move(p));
  }
  return out;
}

// The encoded words and the literal texts between them of an unfolded header value, in order.
std::vector<Segment> header_segments(const std::string& s) {
  std::vector<Segment> segments;
  size_t literal_start = 0;
  size_t i = 0;
  WordEndFinder ends(s);
  auto flush_literal = [&](size_t upto) {
    if (upto > literal_start) {
      segments.push_back({false, {}, s.substr(literal_start, upto - literal_start)});
    }
  };
  while (i < s.size()) {
    Segment seg;
    size_t end = 0;
    if (s[i] == '=' && parse_encoded_word(s, i, ends, end, seg)) {
      flush_literal(i);
      segments.push_back(std::move(seg));
      i = end;
      literal_start = i;
    } else {
      ++i;
    }
  }
  flush_literal(s.size());
  return segments;
}

}  // namespace

std::string decode_header_text(std::string_view raw, const UndeclaredReader& undeclared) {
  const std::string s = unfold(raw);
  const std::vector<Segment> segments = header_segments(s);

  // White space between two encoded words is not part of the text.
  std::vector<Segment> kept;
  for (size_t k = 0; k < segments.size(); ++k) {
    const Segment& seg = segments[k];
    if (!seg.encoded && k > 0 && k + 1 < segments.size() && segments[k - 1].encoded &&
        segments[k + 1].encoded && trim(seg.bytes).empty()) {
      continue;
    }
    // Adjacent words of one charset are decoded together: a character may be split across them.
    // A stateful charset's words each end back in ASCII, and its decoder takes the switch back
    // followed at once by a switch out as a broken sequence, so they are decoded apart.
    if (seg.encoded && !kept.empty() && kept.back().encoded && kept.back().charset == seg.charset &&
        !is_stateful_charset(seg.charset)) {
      kept.back().bytes += seg.bytes;
      continue;
    }
    kept.push_back(seg);
  }

  std::string out;
  for (const Segment& seg : kept) {
    if (seg.encoded) {
      out += decode_charset(seg.bytes, seg.charset);
    } else if (is_valid_utf8(seg.bytes)) {
      out += seg.bytes;
    } else {
      out += undeclared ? undeclared(seg.bytes) : decode_charset(seg.bytes, std::nullopt);
    }
  }
  return out;
}

std::string header_main_value(std::string_view raw_value) {
  const std::string s = unfold(raw_value);
  std::string_view v = s;
  if (auto semi = v.find(';'); semi != std::string_view::npos) v = v.substr(0, semi);
  return std::string(trim(v));
}

std::optional<std::string> header_param(std::string_view raw_value, std::string_view name,
                                        const UndeclaredReader& undeclared) {
  const std::string wanted = ascii_lowercase(name);
  const std::vector<RawParam> params = split_params(unfold(raw_value));

  std::optional<std::string> plain;
  // RFC 2231 pieces by section number; an unsectioned "name*" is section 0.
  std::map<uint32_t, const RawParam*> sections;
  std::map<uint32_t, bool> extended;
  for (const RawParam& p : params) {
    if (p.name == wanted) {
      if (!plain) plain = p.value;
      continue;
    }
    if (p.name.size() <= wanted.size() || p.name.compare(0, wanted.size(), wanted) != 0 ||
        p.name[wanted.size()] != '*') {
      continue;
    }
    std::string_view rest = std::string_view(p.name).substr(wanted.size() + 1);
    bool is_extended = false;
    if (!rest.empty() && rest.back() == '*') {
      is_extended = true;
      rest.remove_suffix(1);
    }
    uint32_t section = 0;
    if (rest.empty()) {
      is_extended = true;  // "name*": one extended value, no sections
    } else {
      if (rest.size() > 4 ||
          !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      for (char c : rest) section = section * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!sections.count(section)) {
      sections[section] = &p;
      extended[section] = is_extended;
    }
  }

  if (!sections.empty()) {
    std::string bytes;
    std::optional<std::string> charset;
    bool any_extended = false;
    uint32_t expect = 0;
    for (const auto& [section, p] : sections) {
      if (section != expect) break;  // a gap ends the value
      ++expect;
      std::string_view v = p->value;
      if (extended[section]) {
        any_extended = true;
        if (section == 0) {
          // charset'language'value
          const size_t q1 = v.find('\'');
          const size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
          if (q2 != std::string_view::npos) {
            if (q1 > 0) charset = std::string(v.substr(0, q1));
            v = v.substr(q2 + 1);
          }
        }
        bytes += percent_decode(v);
      } else {
        bytes += v;
      }
    }
    if (any_extended) {
      if (!charset && !is_valid_utf8(bytes) && undeclared) return undeclared(bytes);
      return decode_charset(bytes, charset);
    }
    return decode_header_text(bytes, undeclared);
  }
  if (plain) return decode_header_text(*plain, undeclared);
  return std::nullopt;
}

namespace {

// The literal texts and encoded words of an unstructured value (or a parameter's value).
void gather_text(std::string_view text, MessageCharsets& into) {
  const std::string s = unfold(text);
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '=' || (c & 0x80); })) return;
  for (const Segment& seg : header_segments(s)) {
    if (seg.encoded) {
      into.add_declared(seg.charset);
      if (into.wants_known_text()) into.add_known_text(decode_charset(seg.bytes, seg.charset));
    } else if (is_valid_utf8(seg.bytes)) {
      into.add_known_text(seg.bytes);
    } else {
      into.add_undeclared(seg.bytes);
    }
  }
}

}  // namespace

void gather_header_charsets(std::string_view raw, bool structured, MessageCharsets& into) {
  if (!structured) {
    gather_text(raw, into);
    return;
  }
  for (const RawParam& p : split_params(unfold(raw))) {
    if (p.name == "charset") {
      into.add_declared(p.value);
      continue;
    }
    // RFC 2231: "name*=charset'language'value", or its first section "name*0*=...".
    const bool extended =
        p.name.ends_with("*") && (p.name.find('*') == p.name.size() - 1 || p.name.ends_with("*0*"));
    const size_t quote = p.value.find('\'');
    if (extended && quote != std::string::npos && quote > 0 &&
        p.value.find('\'', quote + 1) != std::string::npos) {
      const std::string charset = p.value.substr(0, quote);
      into.add_declared(charset);
      const std::string bytes = percent_decode(p.value.substr(p.value.find('\'', quote + 1) + 1));
      if (into.wants_known_text()) into.add_known_text(decode_charset(bytes, charset));
      continue;
    }
    gather_text(p.value, into);
  }
}

}  // namespace tandrel

#include "core/text/text_helpers.h"

#include <openssl/evp.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <functional>
#include <memory>

#include "core/text/utf8.h"

namespace tandrel {
namespace {

// A code point that no character has: stands for a byte that starts no valid UTF-8 sequence.
constexpr char32_t kInvalidCodePoint = 0x110000;

struct Decoded {
  char32_t c;
  size_t len;
};

// The character at byte `i` (which must be < text.size()).
Decoded decode_at(std::string_view text, size_t i) {
  const size_t len = utf8_sequence_at(text, i).length;
  if (len == 0) return {kInvalidCodePoint, 1};
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[i]) & kLeadBits[len];
  for (size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {cp, len};
}

}  // namespace

bool is_alphanumeric(char32_t c) {
  if (c == kInvalidCodePoint) return false;
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t next_char(std::string_view text, size_t& pos) {
  const auto d = decode_at(text, pos);
  pos += d.len;
  return d.c == kInvalidCodePoint ? 0xFFFD : d.c;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!is_unicode_whitespace(d.c)) break;
    begin += d.len;
  }
  // A text ending in an ASCII character other than white space ends there: such a byte is a
  // character of its own whatever comes before it (no sequence takes it in).
  if (begin < text.size()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80 && !is_unicode_whitespace(last)) return text.substr(begin);
  }
  // Else scan forward and remember where the last non-white character ended: decoding backwards
  // would need its own validation.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    auto d = decode_at(text, i);
    i += d.len;
    if (!is_unicode_whitespace(d.c)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

bool is_absent_or_blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += decode_at(text, i).len) ++n;
  return n;
}

std::string truncate_chars(std::string_view text, size_t max_chars) {
  size_t i = 0;
  size_t n = 0;
  while (i < text.size() && n < max_chars) {
    i += decode_at(text, i).len;
    ++n;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "...";
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view when_empty) {
  if (lines.empty()) return std::string(when_empty);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!is_unicode_whitespace(d.c)) out.append(text.substr(i, d.len));
    i += d.len;
  }
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = ascii_lower(ch);
  return out;
}

bool ascii_equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto d = decode_at(bytes, i);
    if (d.c == kInvalidCodePoint) return false;
    i += d.len;
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto d = decode_at(bytes, i);
    if (d.c == kInvalidCodePoint) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::string unicode_lowercase(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return ascii_lowercase(text);
  // Lower-casing can lengthen a text (U+0130 takes three bytes for two); retry once with the
  // size the first call reports.
  std::string out(text.size() + 16, '\0');
  auto src_len = static_cast<int32_t>(text.size());
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                   text.data(), src_len, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(n), '\0');
    n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             src_len, &status);
  }
  if (U_FAILURE(status)) return ascii_lowercase(text);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool is_query_separator(char32_t c) {
  if (is_unicode_whitespace(c)) return true;
  switch (c) {
    case 0x21:  // !
    case 0x22:  // "
    case 0x27:  // '
    case 0x28:  // (
    case 0x29:  // )
    case 0x2C:  // ,
    case 0x2E:  // .
    case 0x2F:  // /
    case 0x3A:  // :
    case 0x3B:  // ;
    case 0x3F:  // ?
    case 0x5B:  // [
    case 0x5C:  // backslash
    case 0x5D:  // ]
    case 0x7C:  // |
    case 0xB7:  // middle dot
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x3001:
    case 0x3002:
    case 0x300A:
    case 0x300B:
    case 0x3010:
    case 0x3011:
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
      return true;
    default:
      return false;
  }
}

std::string replace_separators_with_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (is_query_separator(d.c)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::optional<std::string> next_keyword_token(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    // Skip separators, then take one run of alphanumeric characters.
    while (pos < text.size()) {
      auto d = decode_at(text, pos);
      if (is_alphanumeric(d.c)) break;
      pos += d.len;
    }
    size_t start = pos;
    while (pos < text.size()) {
      auto d = decode_at(text, pos);
      if (!is_alphanumeric(d.c)) break;
      pos += d.len;
    }
    if (start == pos) break;
    auto piece = trim_unicode_whitespace(text.substr(start, pos - start));
    if (char_count(piece) >= 3) return ascii_lowercase(piece);
  }
  return std::nullopt;
}

std::vector<std::string> collect_subject_keywords(std::string_view text, size_t limit) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (out.size() < limit) {
    auto token = next_keyword_token(text, pos);
    if (!token) break;
    out.push_back(std::move(*token));
  }
  return out;
}

std::vector<std::string> subject_keywords(std::string_view text) {
  return collect_subject_keywords(text, 12);
}

std::vector<std::string> collect_unique_trimmed(const std::vector<std::string>& texts,
                                                std::vector<std::string> list) {
  for (const auto& text : texts) {
    auto trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) continue;
    bool seen = false;
    for (const auto& have : list) seen = seen || have == trimmed;
    if (!seen) list.emplace_back(trimmed);
  }
  return list;
}

std::vector<std::string> collect_trimmed_nonempty(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) {
    auto trimmed = trim_unicode_whitespace(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> collect_non_blank_texts(
    const std::vector<std::optional<std::string>>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) {
    if (text && !is_blank(*text)) out.push_back(*text);
  }
  return out;
}

std::vector<std::string> collect_non_blank_set_entries(std::unordered_set<std::string> entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  while (!entries.empty()) {
    auto node = entries.extract(entries.begin());
    if (!is_blank(node.value())) out.push_back(std::move(node.value()));
  }
  return out;
}

namespace {

// FNV-1a over the bytes of `text` with ASCII letters lowercased: the hash of the address's key
// without writing the key out.
uint64_t lowercase_hash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    h ^= (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

std::vector<std::string> collect_unique_addresses(const std::vector<std::string>& addresses) {
  // A model's answer may list a great many addresses, and the check stays linear: the
  // candidates and their hashes are read in one pass, then each is looked up in one flat table
  // of small slots sized for the list (at most half full). A slot holds the index of the kept
  // address, compared without regard to ASCII case, so no lowercased copy is kept. At a few
  // hundred thousand addresses the table outgrows the caches; the slot of the candidate a few
  // places ahead is fetched early, so the look-ups do not each wait for memory.
  struct Candidate {
    std::string_view text;
    uint64_t hash;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(addresses.size());
  for (const auto& address : addresses) {
    auto trimmed = trim_unicode_whitespace(address);
    if (trimmed.empty() || trimmed.find('@') == std::string_view::npos) continue;
    candidates.push_back({trimmed, lowercase_hash(trimmed)});
  }
  size_t slots = 16;
  while (slots < 2 * candidates.size()) slots *= 2;
  struct Slot {
    uint32_t hash = 0;
    uint32_t kept = 0;  // index in `out` plus one; 0 is empty
  };
  std::vector<Slot> table(slots);
  std::vector<std::string> out;
  out.reserve(candidates.size());
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i + kAhead < candidates.size()) {
      __builtin_prefetch(&table[candidates[i + kAhead].hash & (slots - 1)]);
    }
    const Candidate& c = candidates[i];
    const auto h32 = static_cast<uint32_t>(c.hash >> 32) ^ static_cast<uint32_t>(c.hash);
    size_t at = c.hash & (slots - 1);
    bool seen = false;
    while (table[at].kept != 0) {
      if (table[at].hash == h32 && ascii_equals_ignoring_case(out[table[at].kept - 1], c.text)) {
        seen = true;
        break;
      }
      at = (at + 1) & (slots - 1);
    }
    if (seen) continue;
    out.emplace_back(c.text);
    table[at] = Slot{h32, static_cast<uint32_t>(out.size())};
  }
  return out;
}

std::optional<std::string> trim_to_option(std::string_view text) {
  const auto trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> filter_non_blank(const std::optional<std::string>& text) {
  if (!text || trim_unicode_whitespace(*text).empty()) return std::nullopt;
  return text;
}

std::string truncate_with_ellipsis(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (char_count(t) <= 72) return std::string(t);
  // truncate_chars appends "..."; cut to 71 characters and add the one-character ellipsis.
  std::string cut = truncate_chars(t, 71);
  cut.resize(cut.size() - 3);
  return cut + "…";
}

bool contains_any_keyword(std::string_view text, const std::vector<std::string>& keywords) {
  const std::string lower = ascii_lowercase(text);
  for (const std::string& k : keywords) {
    if (lower.find(ascii_lowercase(k)) != std::string::npos) return true;
  }
  return false;
}

void lowercase_leading_alphanumerics(std::string& out, std::string_view input) {
  for (char c : input) {
    if (!is_ascii_alnum(c)) break;
    out += ascii_lower(c);
  }
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A one-shot digest of memory cannot fail short of the library being unusable.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace tandrel

#include "mailwire/mime/charset.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

struct DetectorCloser {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

std::string normalized_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += ascii_lower(c);
  }
  // RFC 2231 allows a language after "*" ("utf-8*en").
  if (auto star = out.find('*'); star != std::string::npos) out.resize(star);
  return out;
}

// Labels senders get wrong in a known way, mapped to the charset that decodes what they send:
// GB2312 mail routinely carries GBK characters, and Big5 mail Hong Kong characters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMailAliases = {{
    {"gb2312", "GB18030"},     {"gbk", "GB18030"},
    {"x-gbk", "GB18030"},      {"cp936", "GB18030"},
    {"ms936", "GB18030"},      {"windows-936", "GB18030"},
    {"euc-cn", "GB18030"},     {"csgb2312", "GB18030"},
    {"gb_2312-80", "GB18030"}, {"x-euc-cn", "GB18030"},
    {"gb18030", "GB18030"},    {"chinese", "GB18030"},
    {"big5", "Big5-HKSCS"},    {"big-5", "Big5-HKSCS"},
    {"csbig5", "Big5-HKSCS"},  {"x-x-big5", "Big5-HKSCS"},
    {"cn-big5", "Big5-HKSCS"}, {"big5-hkscs", "Big5-HKSCS"},
    {"cp950", "Big5-HKSCS"},   {"windows-950", "Big5-HKSCS"},
}};

// ASCII labels are taken as "no label": 8-bit text in them is some other charset in practice.
bool is_ascii_label(std::string_view l) {
  return l == "us-ascii" || l == "ascii" || l == "ansi_x3.4-1968" || l == "iso646-us" ||
         l == "us" || l == "csascii";
}

ConverterPtr open_converter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr conv(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  // Bad bytes become U+FFFD, never a control character or an error.
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  return conv;
}

// Converts the whole of `bytes` from `from` to UTF-8, handing the output to `emit` piece by
// piece; false when ICU fails (the pieces so far were emitted).
template <class Emit>
bool convert_pieces(UConverter* from, UConverter* utf8, std::string_view bytes, Emit&& emit) {
  std::array<UChar, 2048> pivot;
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  std::array<char, 16384> buffer;
  const char* source = bytes.data();
  const char* source_end = source + bytes.size();
  bool reset = true;
  while (true) {
    char* target = buffer.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(utf8, from, &target, buffer.data() + buffer.size(), &source, source_end,
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset,
                   true, &status);
    reset = false;
    emit(std::string_view(buffer.data(), static_cast<size_t>(target - buffer.data())));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    return U_SUCCESS(status);
  }
}

// The bytes in UTF-8 through `conv`. The output is measured first and then written into a
// buffer of its exact size, so that a large body never holds a doubled, half-empty string.
std::string convert_to_utf8(UConverter* conv, std::string_view bytes) {
  if (bytes.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr utf8(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) return sanitize_utf8(bytes);
  size_t size = 0;
  if (!convert_pieces(conv, utf8.get(), bytes,
                      [&](std::string_view piece) { size += piece.size(); })) {
    return sanitize_utf8(bytes);
  }
  std::string out;
  out.reserve(size);
  if (!convert_pieces(conv, utf8.get(), bytes,
                      [&](std::string_view piece) { out.append(piece); })) {
    return sanitize_utf8(bytes);
  }
  if (!is_valid_utf8(out)) return sanitize_utf8(out);
  return out;
}

// What undeclared bytes are judged on: enough for any detector, little enough for every call.
constexpr size_t kDetectionSample = 64 * 1024;

bool is_ascii_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How much a text reads as Chinese in one double-byte charset, or -1 when its bytes break that
// charset's structure. Common ideographs count 2, punctuation and rarer ideographs 1, anything
// else that fits 0.
struct CjkScores {
  int64_t gb = 0;
  int64_t big5 = 0;
};

int64_t gb_score(std::string_view s) {
  int64_t score = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const uint8_t lead = b[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // A sample cut in the middle of a character ends there; only a message's own end counts.
    if (lead == 0x80 || lead == 0xFF) return -1;
    if (i + 1 >= n) return -1;
    const uint8_t trail = b[i + 1];
    if (trail >= 0x30 && trail <= 0x39) {
      // A four-byte sequence: rare characters and emoji, no evidence either way.
      if (i + 3 >= n || b[i + 2] < 0x81 || b[i + 2] == 0xFF || b[i + 3] < 0x30 || b[i + 3] > 0x39) {
        return -1;
      }
      i += 4;
      continue;
    }
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return -1;
    if (trail >= 0xA1) {
      if (lead >= 0xB0 && lead <= 0xD7) {
        score += 2;  // GB2312 level 1: the 3,755 common ideographs
      } else if ((lead >= 0xD8 && lead <= 0xF7) || (lead >= 0xA1 && lead <= 0xA3)) {
        score += 1;  // level 2, and punctuation and full-width forms
      }
    }
    i += 2;
  }
  return score;
}

int64_t big5_score(std::string_view s) {
  int64_t score = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const uint8_t lead = b[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead < 0x87 || lead == 0xFF || i + 1 >= n) return -1;
    const uint8_t trail = b[i + 1];
    if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return -1;
    if (lead >= 0xA4 && lead <= 0xC6) {
      score += 2;  // the 5,401 frequent ideographs
    } else if ((lead >= 0xC9 && lead <= 0xF9) || (lead >= 0xA1 && lead <= 0xA3)) {
      score += 1;  // the less frequent ones, and punctuation
    }
    i += 2;
  }
  return score;
}

// How much a text reads as Latin text in windows-1252: accented letters standing next to ASCII
// letters, and the usual typographic marks next to ASCII text.
int64_t latin_score(std::string_view s) {
  int64_t score = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  auto ascii_letter_at = [&](size_t at) { return at < n && is_ascii_letter(b[at]); };
  auto ascii_text_at = [&](size_t at) { return at < n && b[at] >= 0x20 && b[at] < 0x7F; };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    if (c < 0x80) continue;
    if (c >= 0xC0 && c != 0xD7 && c != 0xF7) {
      if ((i > 0 && ascii_letter_at(i - 1)) || ascii_letter_at(i + 1)) ++score;
      continue;
    }
    switch (c) {
      case 0x80:
      case 0x85:
      case 0x91:
      case 0x92:
      case 0x93:
      case 0x94:
      case 0x96:
      case 0x97:
      case 0xA0:
      case 0xA9:
      case 0xAE:
      case 0xB0:
      case 0xB7:
        if ((i > 0 && ascii_text_at(i - 1)) || ascii_text_at(i + 1)) ++score;
        break;
      default:
        break;
    }
  }
  return score;
}

struct IcuGuess {
  std::string name;
  int32_t confidence = 0;
};

// ICU's guesses among the charsets mail is written in, most confident first.
std::vector<IcuGuess> icu_guesses(std::string_view sample) {
  std::vector<IcuGuess> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return out;
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status) || matches == nullptr) return out;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &s);
    if (U_FAILURE(s) || name == nullptr) continue;
    const std::string_view n(name);
    // UTF-16 and UTF-32 need NUL bytes, which 8-bit mail text never holds on purpose; the IBM
    // names are EBCDIC.
    if (n.starts_with("UTF-") || n.starts_with("IBM")) continue;
    out.push_back(IcuGuess{std::string(n), ucsdet_getConfidence(matches[i], &s)});
  }
  return out;
}

bool is_cjk_name(std::string_view n) {
  return n == "GB18030" || n == "Big5" || n == "Shift_JIS" || n == "EUC-JP" || n == "EUC-KR" ||
         n.starts_with("ISO-2022");
}

std::string icu_converter_for(std::string_view detected) {
  if (detected == "Big5") return "Big5-HKSCS";
  // windows-1252 is what "ISO-8859-1" mail is written in: its 0x80-0x9F are letters and quotes.
  if (detected == "ISO-8859-1") return "windows-1252";
  return std::string(detected);
}

// The converter name the bytes are read with: the label's, else the detected one.
std::string charset_for(std::string_view bytes, std::optional<std::string_view> label) {
  if (label) {
    if (std::optional<std::string> name = canonical_charset(*label)) {
      if (*name == "UTF-8" || open_converter(*name)) return *name;
    }
  }
  return detect_charset(bytes);
}

// The bytes read with the ICU converter `name`; bad bytes become U+FFFD.
std::string decode_in(std::string_view bytes, std::string_view name) {
  if (name == "UTF-8") return sanitize_utf8(bytes);
  if (auto conv = open_converter(std::string(name))) return convert_to_utf8(conv.get(), bytes);
  return sanitize_utf8(bytes);
}

constexpr size_t kShortUndeclaredBytes = 64;

// What a reading of short undeclared bytes is judged on: each run of 8-bit bytes with the eight
// bytes on either side (a trail byte or the rest of the word), runs that close together in one
// window, the windows joined by line breaks. A window never starts on a trail byte: the byte
// before it is ASCII.
std::string reading_sample(std::string_view bytes) {
  constexpr size_t kContext = 8;
  std::string out;
  size_t start = std::string_view::npos;
  size_t end = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < bytes.size() && static_cast<uint8_t>(bytes[j]) >= 0x80) ++j;
    const size_t from = i > kContext ? i - kContext : 0;
    const size_t to = std::min(bytes.size(), j + kContext);
    if (start != std::string_view::npos && from <= end) {
      end = to;
    } else {
      if (start != std::string_view::npos) out.append(bytes.substr(start, end - start)) += '\n';
      start = from;
      end = to;
    }
    i = j;
  }
  if (start != std::string_view::npos) out.append(bytes.substr(start, end - start));
  return out;
}

// The charsets of the languages written in each script, most used first. Chinese is not among
// them: ideographs alone are read alike in GB18030 and Big5, and the detector tells the two
// apart by how common the characters are.
struct ScriptCharsets {
  UScriptCode script;
  std::array<const char*, 5> charsets;
};
constexpr std::array<ScriptCharsets, 9> kScriptCharsets = {{
    {USCRIPT_HIRAGANA, {"Shift_JIS", "EUC-JP"}},
    {USCRIPT_KATAKANA, {"Shift_JIS", "EUC-JP"}},
    {USCRIPT_HANGUL, {"EUC-KR", "windows-949"}},
    {USCRIPT_CYRILLIC, {"KOI8-R", "windows-1251", "ISO-8859-5", "IBM866", "KOI8-U"}},
    {USCRIPT_GREEK, {"ISO-8859-7", "windows-1253"}},
    {USCRIPT_LATIN, {"windows-1252", "ISO-8859-2", "windows-1250", "windows-1254", "windows-1257"}},
    {USCRIPT_ARABIC, {"windows-1256", "ISO-8859-6"}},
    {USCRIPT_HEBREW, {"windows-1255", "ISO-8859-8"}},
    {USCRIPT_THAI, {"windows-874"}},
}};

bool is_letter(UChar32 c) { return u_isalpha(c) != 0; }

// The single-byte charsets of Latin letters the detector names.
bool is_latin_single_byte(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-9",
      "windows-1250", "windows-1252", "windows-1254", "windows-1257", "ISO-8859-15"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

uint64_t letter_pair(UChar32 a, UChar32 b) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(u_tolower(a))) << 32) |
         static_cast<uint32_t>(u_tolower(b));
}

// The bytes cut to `budget`, never inside a character: trailing 8-bit bytes are left out.
void append_within(std::string& to, std::string_view text, size_t budget) {
  if (to.size() >= budget) return;
  if (!to.empty()) to += '\n';
  if (text.size() > budget - to.size()) {
    text = text.substr(0, budget - to.size());
    while (!text.empty() && static_cast<uint8_t>(text.back()) >= 0x80) text.remove_suffix(1);
  }
  to.append(text);
}

// What one reading of a short text shows of the language it is written in, counted over the
// characters beyond ASCII.
struct ReadingShape {
  bool clean = true;  // no bad byte, control, unassigned or private-use character
  size_t letters = 0;
  size_t others = 0;       // symbols, punctuation and numbers
  size_t odd_others = 0;   // those of them other than the marks of running text (quotes, dashes)
  size_t breaks = 0;       // such a character with a letter on either side, inside a word
  size_t case_faults = 0;  // upper case right after lower case
  size_t latin = 0;        // letters of the Latin script
  size_t kana = 0;         // full-width hiragana and katakana
  size_t half_kana = 0;
  size_t hangul = 0;  // Hangul syllables
  size_t han = 0;
  // The script of the other letters; USCRIPT_INVALID_CODE when they are of more than one.
  UScriptCode script = USCRIPT_COMMON;
  size_t scripted = 0;  // letters of that script
};

// The marks running text uses beyond ASCII: quotes, dashes, the ellipsis, the no-break space,
// guillemets, the euro sign, the degree sign.
bool is_text_mark(UChar32 c) {
  return (c >= 0x2010 && c <= 0x201F) || c == 0x2026 || c == 0x20AC || c == 0xA0 || c == 0xAB ||
         c == 0xBB || c == 0xB0 || c == 0xA9 || c == 0xAE || c == 0xB7 || c == 0xA7;
}

ReadingShape reading_shape(std::string_view reading) {
  ReadingShape shape;
  std::vector<UChar32> cs;
  const auto* s = reinterpret_cast<const uint8_t*>(reading.data());
  const auto length = static_cast<int32_t>(reading.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    cs.push_back(c);
  }
  for (size_t i = 0; i < cs.size(); ++i) {
    const UChar32 c = cs[i];
    if (c < 0 || c == 0xFFFD || (c >= 0x80 && c <= 0x9F) ||
        (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      shape.clean = false;
      return shape;
    }
    if (i > 0 && u_islower(cs[i - 1]) && u_isupper(c)) ++shape.case_faults;
    if (c < 0x80) continue;
    const int8_t type = u_charType(c);
    if (type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED) {
      shape.clean = false;
      return shape;
    }
    if (!is_letter(c)) {
      ++shape.others;
      if (!is_text_mark(c)) ++shape.odd_others;
      if (i > 0 && i + 1 < cs.size() && is_letter(cs[i - 1]) && is_letter(cs[i + 1])) {
        ++shape.breaks;
      }
      continue;
    }
    ++shape.letters;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) continue;
    if (c >= 0xFF61 && c <= 0xFF9F) {
      ++shape.half_kana;
    } else if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) {
      ++shape.kana;
    } else if (script == USCRIPT_HANGUL) {
      if (c >= 0xAC00 && c <= 0xD7A3) ++shape.hangul;
    } else if (script == USCRIPT_HAN) {
      ++shape.han;
    } else if (script == USCRIPT_LATIN) {
      ++shape.latin;
    } else if (shape.script == USCRIPT_COMMON || shape.script == script) {
      shape.script = script;
      ++shape.scripted;
    } else {
      shape.script = USCRIPT_INVALID_CODE;
    }
  }
  return shape;
}

// Whether two runs of 8-bit bytes stand apart as words: only ASCII white space and punctuation
// between them, a blank among it. Chinese and Japanese put no blanks between their words.
bool has_spaced_runs(std::string_view bytes) {
  bool after_run = false;
  bool blank = false;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b >= 0x80) {
      if (after_run && blank) return true;
      after_run = true;
      blank = false;
    } else if (b == ' ' || b == '\t') {
      blank = true;
    } else if (!std::ispunct(b)) {
      after_run = false;
    }
  }
  return false;
}

// Whether every run of 8-bit bytes touches an ASCII letter, as accented letters stand in Latin
// words.
bool runs_touch_ascii_letters(std::string_view bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  bool any = false;
  for (size_t i = 0; i < n;) {
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && b[j] >= 0x80) ++j;
    if (!((i > 0 && is_ascii_letter(b[i - 1])) || (j < n && is_ascii_letter(b[j])))) return false;
    any = true;
    i = j;
  }
  return any;
}

// The charset a short undeclared text is read in by what it carries itself, when it says enough;
// none when it does not (the caller's byte counts decide then). In this order:
// - kana in a clean Shift_JIS reading, or in a clean EUC-JP one of bytes that are no Big5 text:
//   Japanese, which no other language writes;
// - a clean EUC-KR reading of Hangul syllables only, in words set apart by blanks: Korean;
// - every 8-bit run inside a Latin word: among the Latin charsets whose reading keeps the words
//   whole (Latin letters and the marks of running text only, no mark inside a word, no upper
//   case after lower case), the one the detector is most confident of, windows-1252 among equals;
// - letters of one other script (Cyrillic, Greek, Hebrew, Arabic, ...) in words set apart by
//   blanks, or where the bytes do not fit a Chinese charset: the charset of that script the
//   detector is most confident of among those whose reading keeps the words whole.
std::optional<std::string> short_text_charset(std::string_view bytes,
                                              const std::vector<IcuGuess>& guesses) {
  const std::string sample = reading_sample(bytes);
  auto shape_in = [&](std::string_view name) { return reading_shape(decode_in(sample, name)); };

  std::optional<std::string> japanese;
  size_t kana = 0;
  // EUC-JP writes its kana with the lead bytes of Big5's most common ideographs: only where the
  // bytes are no Big5 text is its kana evidence.
  const bool big5 = big5_score(bytes) >= 0;
  for (const char* name : {"Shift_JIS", "EUC-JP"}) {
    if (big5 && std::string_view(name) == "EUC-JP") continue;
    const ReadingShape r = shape_in(name);
    if (!r.clean || r.kana <= kana || r.half_kana > 0 || r.hangul > 0) continue;
    japanese = name;
    kana = r.kana;
  }
  if (japanese) return japanese;

  const bool spaced = has_spaced_runs(bytes);
  if (spaced) {
    const ReadingShape r = shape_in("EUC-KR");
    if (r.clean && r.hangul >= 2 && r.hangul == r.letters) return std::string("EUC-KR");
  }

  auto confidence_of = [&](std::string_view name) {
    int32_t best = 0;
    for (const IcuGuess& g : guesses) {
      if (icu_converter_for(g.name) == name) best = std::max(best, g.confidence);
    }
    return best;
  };
  // The candidate the detector is most confident of among those `fits` accepts; the first of
  // equals.
  auto most_confident = [&](const std::vector<std::string>& names,
                            auto&& fits) -> std::optional<std::string> {
    std::optional<std::string> best;
    int32_t best_confidence = -1;
    for (const std::string& name : names) {
      const int32_t confidence = confidence_of(name);
      if (confidence <= best_confidence || !open_converter(name)) continue;
      if (!fits(shape_in(name))) continue;
      best = name;
      best_confidence = confidence;
    }
    return best;
  };

  if (runs_touch_ascii_letters(bytes)) {
    std::vector<std::string> latin = {"windows-1252", "ISO-8859-2", "windows-1250", "windows-1254",
                                      "windows-1257"};
    for (const IcuGuess& g : guesses) {
      const std::string name = icu_converter_for(g.name);
      if (is_latin_single_byte(g.name) &&
          std::find(latin.begin(), latin.end(), name) == latin.end()) {
        latin.push_back(name);
      }
    }
    auto whole_words = [](const ReadingShape& r) {
      return r.clean && r.letters > 0 && r.letters == r.latin && r.odd_others == 0 &&
             r.breaks == 0 && r.case_faults == 0;
    };
    if (auto best = most_confident(latin, whole_words)) return best;
  }

  if (spaced || (gb_score(bytes) < 0 && big5_score(bytes) < 0)) {
    std::vector<std::string> alphabets;
    for (const IcuGuess& g : guesses) {
      if (is_cjk_name(g.name) || is_latin_single_byte(g.name)) continue;
      alphabets.push_back(icu_converter_for(g.name));
    }
    auto one_script = [](const ReadingShape& r) {
      return r.clean && r.letters > 0 && r.others == 0 && r.letters == r.scripted &&
             r.script != USCRIPT_INVALID_CODE && r.case_faults == 0;
    };
    if (auto best = most_confident(alphabets, one_script)) return best;
  }
  return std::nullopt;
}

}  // namespace

bool is_short_undeclared_text(std::string_view bytes) {
  size_t high = 0;
  for (char c : bytes) {
    if (static_cast<uint8_t>(c) >= 0x80 && ++high >= kShortUndeclaredBytes) return false;
  }
  return true;
}

void MessageCharsets::add_declared(std::string_view label) {
  if (declared_.size() >= kMaxDeclared || labels_.size() >= kMaxLabels) return;
  if (std::find(labels_.begin(), labels_.end(), label) != labels_.end()) return;
  labels_.emplace_back(label);
  std::optional<std::string> name = canonical_charset(label);
  if (!name || *name == "UTF-8") return;
  if (std::find(declared_.begin(), declared_.end(), *name) != declared_.end()) return;
  if (!open_converter(*name)) return;
  declared_.push_back(std::move(*name));
}

void MessageCharsets::add_known_text(std::string_view utf8) {
  if (std::none_of(utf8.begin(), utf8.end(),
                   [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
    return;
  }
  if (!wants_known_text()) return;
  ++known_pieces_;
  append_within(known_, utf8, kBudget);
}

void MessageCharsets::add_undeclared(std::string_view bytes) {
  if (!wants_undeclared()) return;
  ++undeclared_pieces_;
  append_within(undeclared_, bytes, kBudget);
}

void MessageCharsets::seal() {
  const auto* s = reinterpret_cast<const uint8_t*>(known_.data());
  const auto length = static_cast<int32_t>(known_.size());
  UChar32 previous = -1;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !is_letter(c)) {
      previous = -1;
      continue;
    }
    if (c >= 0x80) {
      UErrorCode status = U_ZERO_ERROR;
      const UScriptCode script = uscript_getScript(c, &status);
      if (U_SUCCESS(status)) ++scripts_[script];
      letters_.insert(u_tolower(c));
    }
    if (previous >= 0 && (c >= 0x80 || previous >= 0x80)) pairs_.insert(letter_pair(previous, c));
    previous = c;
  }
  // The languages' charsets, the most used script first.
  std::vector<std::pair<size_t, UScriptCode>> by_use;
  for (const auto& [script, count] : scripts_) {
    by_use.emplace_back(count, static_cast<UScriptCode>(script));
  }
  std::sort(by_use.begin(), by_use.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [count, script] : by_use) {
    for (const ScriptCharsets& family : kScriptCharsets) {
      if (family.script != script) continue;
      for (const char* name : family.charsets) {
        if (name == nullptr) break;
        if (std::find(language_charsets_.begin(), language_charsets_.end(), name) !=
            language_charsets_.end()) {
          continue;
        }
        if (open_converter(name)) language_charsets_.emplace_back(name);
      }
    }
  }
  if (!undeclared_.empty()) detected_ = detect_charset(undeclared_);
}

std::optional<int64_t> MessageCharsets::reading_score(std::string_view reading) const {
  const auto* s = reinterpret_cast<const uint8_t*>(reading.data());
  const auto length = static_cast<int32_t>(reading.size());
  int64_t score = 0;
  UChar32 previous = -1;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A bad byte or a control character: these bytes are not in this charset.
    if (c < 0 || c == 0xFFFD || (c >= 0x80 && c <= 0x9F) ||
        (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      return std::nullopt;
    }
    const bool letter = is_letter(c);
    if (c >= 0x80) {
      const int8_t type = u_charType(c);
      const bool half_width_kana = c >= 0xFF61 && c <= 0xFF9F;
      if (letter && !(half_width_kana && !letters_.count(c))) {
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        score += U_SUCCESS(status) && scripts_.count(script) ? 1 : -1;
        if (letters_.count(u_tolower(c))) ++score;
      } else if (type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED) {
        score -= 2;
      } else if (letter || type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL ||
                 type == U_MODIFIER_SYMBOL || type == U_OTHER_SYMBOL) {
        // Symbols, and half-width katakana the known text does not use: what a wrong reading
        // of letters gives.
        --score;
      }
    }
    if (letter && previous >= 0) {
      if (c >= 0x80 || previous >= 0x80) {
        if (pairs_.count(letter_pair(previous, c))) score += 2;
      }
      // Upper case right after lower case inside a word.
      if (u_islower(previous) && u_isupper(c)) score -= 2;
    }
    previous = letter ? c : -1;
  }
  return score;
}

std::string MessageCharsets::charset_for(std::string_view bytes) const {
  const std::string sample = reading_sample(bytes);
  // The best reading among `names`: the highest score, the first of equal ones; none when no
  // name reads the bytes cleanly, or the best is not above `floor`.
  auto best_of = [&](const std::vector<std::string>& names,
                     std::optional<int64_t> floor) -> std::optional<std::string> {
    std::optional<std::string> best;
    int64_t best_score = 0;
    for (const std::string& name : names) {
      const std::optional<int64_t> score = reading_score(decode_in(sample, name));
      if (!score || (floor && *score <= *floor)) continue;
      if (!best || *score > best_score) {
        best = name;
        best_score = *score;
      }
    }
    return best;
  };
  if (letters_.empty()) {
    for (const std::string& name : declared_) {
      if (reading_score(decode_in(sample, name))) return name;
    }
  } else if (auto declared = best_of(declared_, std::nullopt)) {
    return *declared;
  }
  if (!letters_.empty()) {
    if (auto language = best_of(language_charsets_, int64_t{0})) return *language;
  }
  if (!detected_.empty()) {
    if (const std::optional<int64_t> score = reading_score(decode_in(sample, detected_))) {
      // On a few words the detector may name a Latin charset other than windows-1252 where
      // windows-1252 reads them as well as the known text: the common one then. Without known
      // letters the score says nothing of the language, and what the detector found stands.
      if (!letters_.empty() && detected_ != "windows-1252" && is_latin_single_byte(detected_)) {
        const std::optional<int64_t> western = reading_score(decode_in(sample, "windows-1252"));
        if (western && *western >= *score) return "windows-1252";
      }
      return detected_;
    }
  }
  return detect_charset(bytes);
}

std::string MessageCharsets::decode(std::string_view bytes) const {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_in(bytes, charset_for(bytes));
}

std::string detect_charset(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return "UTF-8";
  const std::string_view sample = bytes.substr(0, kDetectionSample);
  const bool cut = sample.size() < bytes.size();
  const std::vector<IcuGuess> guesses = icu_guesses(sample);
  const std::optional<IcuGuess> icu =
      guesses.empty() ? std::nullopt : std::optional<IcuGuess>(guesses.front());
  // ICU's double-byte recognisers count frequent characters and stay at 10 until they have
  // seen enough of them, so a high confidence from them is evidence.
  if (icu && icu->confidence >= 50 && is_cjk_name(icu->name)) return icu_converter_for(icu->name);
  if (is_short_undeclared_text(sample)) {
    if (auto said = short_text_charset(sample, guesses)) return *said;
  }

  // A sample cut inside a character must not count against a charset: judge it whole-character.
  std::string_view judged = sample;
  if (cut) {
    size_t end = judged.size();
    while (end > 0 && static_cast<uint8_t>(judged[end - 1]) >= 0x80) --end;
    if (end > 0) judged = judged.substr(0, end);
  }
  const int64_t gb = gb_score(judged);
  const int64_t big5 = big5_score(judged);
  const int64_t latin = latin_score(judged);
  const int64_t cjk = std::max(gb, big5);
  if (cjk > latin) return big5 > gb ? "Big5-HKSCS" : "GB18030";
  if (latin > 0) {
    // ICU tells the Latin charsets apart (Central European, Turkish, ...) once it has a few
    // words; on a word or two it says ISO-8859-1 or nothing useful, which windows-1252 covers.
    if (icu && icu->confidence >= 30 && !is_cjk_name(icu->name)) {
      return icu_converter_for(icu->name);
    }
    return "windows-1252";
  }
  if (icu && icu->confidence >= 50) return icu_converter_for(icu->name);
  return "GB18030";
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::optional<std::string> canonical_charset(std::string_view label) {
  const std::string l = normalized_label(label);
  if (l.empty() || is_ascii_label(l)) return std::nullopt;
  for (const auto& [alias, name] : kMailAliases) {
    if (l == alias) return std::string(name);
  }
  if (l == "utf-8" || l == "utf8") return std::string("UTF-8");
  // Latin-1 mail is written in windows-1252, whatever it says.
  if (l == "iso-8859-1" || l == "latin1" || l == "iso8859-1" || l == "l1") {
    return std::string("windows-1252");
  }
  // Any other label ICU can open (its alias matching ignores case and punctuation).
  if (open_converter(l)) return l;
  return std::nullopt;
}

bool is_stateful_charset(std::string_view label) {
  return normalized_label(label).starts_with("iso-2022");
}

std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label) {
  const std::string name = charset_for(bytes, label);
  if (name == "UTF-8") return sanitize_utf8(bytes);
  if (auto conv = open_converter(name)) return convert_to_utf8(conv.get(), bytes);
  return sanitize_utf8(bytes);
}

std::string decode_charset_owned(std::string bytes, std::optional<std::string_view> label) {
  const std::string name = charset_for(bytes, label);
  if (name == "UTF-8") return is_valid_utf8(bytes) ? std::move(bytes) : sanitize_utf8(bytes);
  if (auto conv = open_converter(name)) return convert_to_utf8(conv.get(), bytes);
  return sanitize_utf8(bytes);
}

}  // namespace tandrel

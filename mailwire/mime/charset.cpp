#include "mailwire/mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>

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

// ICU's best guess among the charsets mail is written in; none when it has none.
std::optional<IcuGuess> icu_guess(std::string_view sample) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return std::nullopt;
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status) || matches == nullptr) return std::nullopt;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &s);
    if (U_FAILURE(s) || name == nullptr) continue;
    const std::string_view n(name);
    // UTF-16 and UTF-32 need NUL bytes, which 8-bit mail text never holds on purpose.
    if (n.starts_with("UTF-") || n.starts_with("IBM")) continue;
    return IcuGuess{std::string(n), ucsdet_getConfidence(matches[i], &s)};
  }
  return std::nullopt;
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

}  // namespace

std::string detect_charset(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return "UTF-8";
  const std::string_view sample = bytes.substr(0, kDetectionSample);
  const bool cut = sample.size() < bytes.size();
  const std::optional<IcuGuess> icu = icu_guess(sample);
  // ICU's double-byte recognisers count frequent characters and stay at 10 until they have
  // seen enough of them, so a high confidence from them is evidence.
  if (icu && icu->confidence >= 50 && is_cjk_name(icu->name)) return icu_converter_for(icu->name);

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

#include "mailwire/mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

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

// ASCII labels are taken as "no label": 8-bit text in them is UTF-8 or GB18030 in practice.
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

std::string convert_to_utf8(UConverter* conv, std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto length = static_cast<int32_t>(bytes.size());
  UErrorCode status = U_ZERO_ERROR;
  const int32_t units = ucnv_toUChars(conv, nullptr, 0, bytes.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return sanitize_utf8(bytes);
  std::vector<UChar> utf16(static_cast<size_t>(units) + 1);
  status = U_ZERO_ERROR;
  ucnv_resetToUnicode(conv);
  const int32_t got = ucnv_toUChars(conv, utf16.data(), static_cast<int32_t>(utf16.size()),
                                    bytes.data(), length, &status);
  if (U_FAILURE(status)) return sanitize_utf8(bytes);
  std::string out(static_cast<size_t>(got) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(), got,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return sanitize_utf8(bytes);
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string decode_unlabelled(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (auto conv = open_converter("GB18030")) return convert_to_utf8(conv.get(), bytes);
  return sanitize_utf8(bytes);
}

}  // namespace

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
  // Any other label ICU can open (its alias matching ignores case and punctuation).
  if (open_converter(l)) return l;
  return std::nullopt;
}

std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label) {
  std::optional<std::string> name = label ? canonical_charset(*label) : std::nullopt;
  if (!name) return decode_unlabelled(bytes);
  if (*name == "UTF-8") return sanitize_utf8(bytes);
  auto conv = open_converter(*name);
  if (!conv) return decode_unlabelled(bytes);
  return sanitize_utf8(convert_to_utf8(conv.get(), bytes));
}

}  // namespace tandrel

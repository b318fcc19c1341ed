/*
 * Swaps the tag name inside a text for a harmless spelling and wraps the result in the open and
 * close tags. Both fence functions run defuse_mail_text on the text alone and add the tags around
 * it afterwards, so the real tags keep their underscore.
 */
#include "core/model/untrusted_text.h"

namespace tandrel {
namespace {

constexpr std::string_view kTagName = "mail_content";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool tag_name_at(std::string_view text, size_t at) {
  if (text.size() - at < kTagName.size()) return false;
  for (size_t i = 0; i < kTagName.size(); ++i) {
    if (lower(text[at + i]) != kTagName[i]) return false;
  }
  return true;
}

}  // namespace

std::string defuse_mail_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The name starts with an ASCII letter, so a match never begins inside a UTF-8 sequence.
    if ((text[i] == 'm' || text[i] == 'M') && tag_name_at(text, i)) {
      // Only the underscore at offset 4 changes, so letter case and length survive: "Mail_Content"
      // becomes "Mail-Content", 12 bytes before and after.
      out.append(text.substr(i, 4));
      out.push_back('-');
      out.append(text.substr(i + 5, kTagName.size() - 5));
      i += kTagName.size();
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

std::string fence_mail_text(std::string_view text) {
  std::string out(kMailContentOpen);
  out += defuse_mail_text(text);
  out += kMailContentClose;
  return out;
}

std::string fence_mail_block(std::string_view text) {
  std::string out(kMailContentOpen);
  out += '\n';
  out += defuse_mail_text(text);
  out += '\n';
  out += kMailContentClose;
  return out;
}

}  // namespace tandrel

#include "core/text/address.h"

#include "core/text/text_helpers.h"

namespace tandrel {

std::optional<std::string> email_domain(std::string_view address) {
  std::string_view t = address;
  if (const size_t lt = t.rfind('<'); lt != std::string_view::npos) t.remove_prefix(lt + 1);
  t = trim_unicode_whitespace(t);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  t = trim_unicode_whitespace(t);
  const size_t at = t.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view domain = t.substr(at + 1);
  if (const size_t next = domain.find('@'); next != std::string_view::npos) {
    domain = domain.substr(0, next);
  }
  domain = trim_unicode_whitespace(domain);
  if (domain.empty()) return std::nullopt;
  return ascii_lowercase(domain);
}

std::vector<std::string> split_address_list(std::string_view text) {
  std::vector<std::string> out;
  std::string entry;
  bool in_quotes = false;
  bool in_angle = false;
  auto finish = [&] {
    std::string_view t = trim_unicode_whitespace(entry);
    if (!t.empty()) out.emplace_back(t);
    entry.clear();
  };
  for (char c : text) {
    if (c == '"' && !in_angle) {
      in_quotes = !in_quotes;
    } else if (c == '<' && !in_quotes) {
      in_angle = true;
    } else if (c == '>' && !in_quotes) {
      in_angle = false;
    } else if (c == ',' && !in_quotes && !in_angle) {
      finish();
      in_quotes = false;
      in_angle = false;
      continue;
    }
    entry += c;
  }
  finish();
  return out;
}

}  // namespace tandrel

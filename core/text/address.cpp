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

}  // namespace tandrel

/*
 * Pulls names, addresses, domains and message ids out of header text with plain byte searches,
 * giving a fallback or an empty result instead of an error for malformed input. The last "<" is
 * taken as the start of an address, so the text before it may hold one too. same_contact rests on
 * the other steps: contact_key reduces each title and its sender to a lower-cased name and an
 * optional address, and the two keys are compared. Nothing is kept between calls. angle_address
 * returns a view, so its argument's bytes must outlive the result.
 */
#include "core/text/address.h"

#include <algorithm>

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
  // "user@" ends here, and so does "a@@b.cn", where the second "@" cuts the domain to nothing.
  if (domain.empty()) return std::nullopt;
  return ascii_lowercase(domain);
}

namespace {

// The phrase without one pair of enclosing double quotes; inside them a backslash keeps the
// character after it.
std::string unquoted_phrase(std::string_view phrase) {
  // The size test comes first because a lone double quote is both front and back, and size() - 2
  // would wrap around below.
  if (phrase.size() < 2 || phrase.front() != '"' || phrase.back() != '"') {
    return std::string(phrase);
  }
  phrase = phrase.substr(1, phrase.size() - 2);
  std::string out;
  out.reserve(phrase.size());
  for (size_t i = 0; i < phrase.size(); ++i) {
    // Steps onto the escaped character, so a\"b gives a"b; a backslash in last place has nothing
    // to escape and is kept.
    if (phrase[i] == '\\' && i + 1 < phrase.size()) ++i;
    out += phrase[i];
  }
  return out;
}

}  // namespace

std::string sender_display_name(std::string_view sender) {
  const std::string_view t = trim_unicode_whitespace(sender);
  // The address is the last angle-bracket pair, so a quoted name may hold "<" itself.
  const size_t lt = t.rfind('<');
  if (lt == std::string_view::npos) return std::string(t);
  const size_t gt = t.find('>', lt + 1);
  const std::string_view address = trim_unicode_whitespace(
      t.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1));
  const std::string_view phrase = trim_unicode_whitespace(t.substr(0, lt));
  // A phrase without quotes is shown as it is, trimmed already: no copy is made of it first.
  if (phrase.size() < 2 || phrase.front() != '"' || phrase.back() != '"') {
    if (!phrase.empty()) return std::string(phrase);
  } else {
    // Quotes around blanks only leave no name to show, so the address is used next.
    const std::string name = unquoted_phrase(phrase);
    const std::string_view shown_name = trim_unicode_whitespace(name);
    if (!shown_name.empty()) return std::string(shown_name);
  }
  if (!address.empty()) return std::string(address);
  return std::string(t);
}

namespace {

// A contact title's address and name: the title's own address, or the sender's when the title is
// the sender's display name; the display name, or the whole title. Both lower-cased.
struct ContactKey {
  std::optional<std::string> address;
  std::string name;
};

ContactKey contact_key(std::string_view title, std::string_view sender) {
  const std::string_view t = trim_unicode_whitespace(title);
  ContactKey key;
  key.name = ascii_lowercase(t.find('<') != std::string_view::npos ? sender_display_name(t)
                                                                   : std::string(t));
  if (t.find('@') != std::string_view::npos) {
    key.address = lowercase_angle_address(t);
  } else if (sender.find('@') != std::string_view::npos &&
             ascii_lowercase(sender_display_name(sender)) == key.name) {
    key.address = lowercase_angle_address(sender);
  }
  return key;
}

}  // namespace

bool same_contact(std::string_view a, std::string_view a_sender, std::string_view b,
                  std::string_view b_sender) {
  const ContactKey x = contact_key(a, a_sender);
  const ContactKey y = contact_key(b, b_sender);
  if (x.address && y.address) return *x.address == *y.address;
  return !x.name.empty() && x.name == y.name;
}

std::vector<std::string> split_address_list(std::string_view text) {
  std::vector<std::string> out;
  std::string entry;
  bool in_quotes = false;
  bool in_angle = false;
  auto finish = [&] {
    // The view points into entry, so the copy into out must be made before entry is cleared.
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
  // The last entry has no comma after it to finish it.
  finish();
  return out;
}

std::vector<std::string> flatten_address_lists(std::vector<std::string> header_texts) {
  std::vector<std::string> out;
  for (const std::string& text : header_texts) {
    for (std::string& entry : split_address_list(text)) {
      if (!entry.empty()) out.push_back(std::move(entry));
    }
  }
  return out;
}

std::string_view angle_address(std::string_view address) {
  const std::string_view t = trim_unicode_whitespace(address);
  const size_t lt = t.rfind('<');
  if (lt == std::string_view::npos) return t;
  const size_t gt = t.find('>', lt + 1);
  if (gt == std::string_view::npos) return t;
  const std::string_view inner = trim_unicode_whitespace(t.substr(lt + 1, gt - lt - 1));
  return inner.empty() ? t : inner;
}

std::string lowercase_angle_address(std::string_view address) {
  return ascii_lowercase(angle_address(address));
}

std::string sender_domain_or_address(std::string_view address) {
  if (auto domain = email_domain(address)) return *domain;
  return ascii_lowercase(trim_unicode_whitespace(address));
}

std::vector<std::string> clean_message_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    std::string_view s = trim_unicode_whitespace(id);
    while (s.starts_with('<')) s.remove_prefix(1);
    while (s.ends_with('>')) s.remove_suffix(1);
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

}  // namespace tandrel

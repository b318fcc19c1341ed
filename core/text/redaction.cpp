#include "core/text/redaction.h"

#include <algorithm>
#include <mutex>

#include "core/json/value.h"
#include "core/text/encoding.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The form a secret is searched in: ASCII letters lower-cased, ASCII blanks left out.
std::string search_form(std::string_view secret) {
  std::string out;
  out.reserve(secret.size());
  for (char c : secret) {
    if (!blank(c)) out += folded(c);
  }
  return out;
}

std::vector<size_t> border_table(std::string_view p) {
  std::vector<size_t> border(p.size(), 0);
  size_t k = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    while (k > 0 && p[i] != p[k]) k = border[k - 1];
    if (p[i] == p[k]) ++k;
    border[i] = k;
  }
  return border;
}

// Knuth-Morris-Pratt over the text read as the secret's search form (ASCII case folded, blanks
// passed over), replacing the leftmost non-overlapping occurrences: an occurrence runs from the
// text's byte that matched the secret's first to the one that matched its last, blanks between
// included, so that a server that echoes a token upper-cased or broken into groups echoes
// nothing. The text is copied only when the secret occurs in it.
bool replace_all(std::string& text, std::string_view secret, const std::vector<size_t>& border) {
  const size_t m = secret.size();
  // Where in the text the last m bytes of the search form were, as a ring.
  std::vector<size_t> where(m, 0);
  size_t read = 0;  // bytes of the search form read so far
  std::string out;
  size_t copied = 0;
  size_t k = 0;
  bool found = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (blank(text[i])) continue;
    const char c = folded(text[i]);
    where[read % m] = i;
    ++read;
    while (k > 0 && c != secret[k]) k = border[k - 1];
    if (c == secret[k]) ++k;
    if (k < m) continue;
    if (!found) {
      out.reserve(text.size());
      found = true;
    }
    const size_t start = where[(read - m) % m];
    out.append(text, copied, start - copied);
    out += kRedactedMark;
    copied = i + 1;
    k = 0;
  }
  if (!found) return false;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

}  // namespace

void SecretRegistry::add(std::string_view secret) { add_one(search_form(secret)); }

void SecretRegistry::add_login(std::string_view user, std::string_view password) {
  add(password);
  // A server that quotes what the client sent quotes its base64 lines: the password alone (AUTH
  // LOGIN) and the whole "\0user\0password" (AUTH PLAIN). The padding is left out, since the
  // rest of a padded form is redacted all the same.
  auto add_base64 = [&](std::string_view bytes) {
    std::string encoded = base64_standard(bytes);
    while (encoded.ends_with('=')) encoded.pop_back();
    add(encoded);
  };
  add_base64(password);
  std::string plain;
  plain.reserve(user.size() + password.size() + 2);
  plain += '\0';
  plain += user;
  plain += '\0';
  plain += password;
  add_base64(plain);
}

void SecretRegistry::add_one(std::string secret) {
  if (char_count(secret) < kMinRedactedSecretChars) return;
  std::unique_lock lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.secret == secret) return;
  }
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.secret.size() < secret.size(); });
  std::vector<size_t> border = border_table(secret);
  entries_.insert(at, Entry{std::move(secret), std::move(border)});
}

bool SecretRegistry::empty() const {
  std::shared_lock lock(mutex_);
  return entries_.empty();
}

bool SecretRegistry::redact(std::string& text) const {
  std::shared_lock lock(mutex_);
  bool changed = false;
  for (const Entry& e : entries_) changed = replace_all(text, e.secret, e.border) || changed;
  return changed;
}

bool SecretRegistry::redact(std::optional<std::string>& text) const {
  return text ? redact(*text) : false;
}

bool SecretRegistry::redact(JsonValue& value) const {
  if (const std::string* text = value.as_string()) {
    std::string copy = *text;
    if (!redact(copy)) return false;
    value = JsonValue(std::move(copy));
    return true;
  }
  bool changed = false;
  if (JsonValue::Array* items = value.as_array()) {
    for (JsonValue& item : *items) changed = redact(item) || changed;
  } else if (JsonValue::Object* members = value.as_object()) {
    std::vector<std::string> renamed;
    for (auto& [name, member] : *members) {
      changed = redact(member) || changed;
      std::string copy = name;
      if (redact(copy)) renamed.push_back(name);
    }
    for (const std::string& name : renamed) {
      auto node = members->extract(name);
      std::string cleaned = std::move(node.key());
      redact(cleaned);
      members->insert_or_assign(std::move(cleaned), std::move(node.mapped()));
    }
    changed = changed || !renamed.empty();
  }
  return changed;
}

}  // namespace tandrel

#include "core/text/redaction.h"

#include <algorithm>
#include <mutex>

#include "core/json/value.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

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

// Knuth-Morris-Pratt over the text, replacing the leftmost non-overlapping occurrences. The text
// is copied only when the secret occurs in it.
bool replace_all(std::string& text, std::string_view secret, const std::vector<size_t>& border) {
  std::string out;
  size_t copied = 0;
  size_t k = 0;
  bool found = false;
  for (size_t i = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != secret[k]) k = border[k - 1];
    if (text[i] == secret[k]) ++k;
    if (k < secret.size()) continue;
    if (!found) {
      out.reserve(text.size());
      found = true;
    }
    const size_t start = i + 1 - secret.size();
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

void SecretRegistry::add(std::string_view secret) {
  add_one(secret);
  const std::string_view trimmed = trim_unicode_whitespace(secret);
  if (trimmed.size() != secret.size()) add_one(trimmed);
}

void SecretRegistry::add_one(std::string_view secret) {
  if (char_count(secret) < kMinRedactedSecretChars) return;
  std::unique_lock lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.secret == secret) return;
  }
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.secret.size() < secret.size(); });
  entries_.insert(at, Entry{std::string(secret), border_table(secret)});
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

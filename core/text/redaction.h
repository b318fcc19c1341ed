// Cleaning stored texts of the secrets the service knows (AI keys, mailbox passwords, the
// webhook URL, its token and the signing secret). A server or proxy that echoes a request header
// or a password in its error body must not get that secret into an audit row, a run or a
// reminder: the store passes every such text through one registry before writing it.
#pragma once

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class JsonValue;

// Secrets of fewer characters are never redacted: replacing a two-letter password or "1234"
// wherever it occurs would mangle ordinary text (times, counts, words) for little gain.
inline constexpr size_t kMinRedactedSecretChars = 6;

// What each occurrence of a secret is replaced by.
inline constexpr std::string_view kRedactedMark = "***";

// The secrets of one store. Every member function is safe to call from any thread.
class SecretRegistry {
 public:
  // Remembers the secret. It is found in any ASCII case and with ASCII blanks (space, tab, line
  // breaks) anywhere in it or left out, as a server may echo it upper-cased, lower-cased or
  // broken into groups; one shorter than kMinRedactedSecretChars characters without its blanks,
  // or one already known, is skipped.
  void add(std::string_view secret);
  // Remembers a login's password and the base64 forms a mail server could echo of it: the
  // password's own (AUTH LOGIN) and that of "\0user\0password" (AUTH PLAIN).
  void add_login(std::string_view user, std::string_view password);

  // True while no secret is known.
  bool empty() const;

  // Replaces every occurrence of each known secret in `text` by "***" (blanks inside it
  // included), longer secrets first (a secret inside a longer one leaves nothing of the longer
  // one behind). Linear in the text's size for each secret, whatever the text holds. True when
  // anything was replaced.
  bool redact(std::string& text) const;
  bool redact(std::optional<std::string>& text) const;
  // The same for every text of a value tree at any depth, member names included (a name that
  // held a secret and now equals another name replaces that member).
  bool redact(JsonValue& value) const;

 private:
  struct Entry {
    std::string secret;  // in its search form: ASCII lower case, no blanks
    // The prefix function of the secret, so each search is one pass over the text.
    std::vector<size_t> border;
  };
  void add_one(std::string secret);

  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;  // longest first
};

}  // namespace tandrel

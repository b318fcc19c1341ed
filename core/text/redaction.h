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
  // Remembers the secret as given and without surrounding white space; a form shorter than
  // kMinRedactedSecretChars characters, or one already known, is skipped.
  void add(std::string_view secret);

  // True while no secret is known.
  bool empty() const;

  // Replaces every occurrence of each known secret in `text` by "***", longer secrets first (a
  // secret inside a longer one leaves nothing of the longer one behind). Linear in the text's
  // size for each secret, whatever the text holds. True when anything was replaced.
  bool redact(std::string& text) const;
  bool redact(std::optional<std::string>& text) const;
  // The same for every text of a value tree at any depth, member names included (a name that
  // held a secret and now equals another name replaces that member).
  bool redact(JsonValue& value) const;

 private:
  struct Entry {
    std::string secret;
    // The prefix function of the secret, so each search is one pass over the text.
    std::vector<size_t> border;
  };
  void add_one(std::string_view secret);

  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;  // longest first
};

}  // namespace tandrel

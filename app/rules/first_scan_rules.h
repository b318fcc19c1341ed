// Rule suggestions from the mail already stored: senders who write often get a proposed rule
// by what their mail looks like (deadlines and bills, system notices, marketing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records/mail_rule.h"
#include "core/time/utc_time.h"

namespace tandrel {

// Marks the candidates this suggestion makes; no harness run is involved.
inline constexpr std::string_view kFirstScanRunId = "first_scan_sender_cluster";
inline constexpr float kFirstScanConfidence = 0.86f;

// What one sender's cluster is proposed.
struct FirstScanSuggestion {
  RuleResult result;
  RuleAction action;
  int32_t priority;
  std::string_view rationale;

  bool operator==(const FirstScanSuggestion&) const = default;
};

// The suggestion for a cluster of `event_count` mails from `sender_key` (already normalised)
// whose subjects and previews make `cluster_text`; the first class that applies wins: deadline,
// bill or code words in the text, then a system sender, then a marketing sender (with 3 or more
// mails; none for 2). None for any other sender, and for fewer than 2 mails. Matching ignores
// ASCII case and finds words inside longer words.
std::optional<FirstScanSuggestion> first_scan_suggestion(std::string_view sender_key,
                                                         std::string_view cluster_text,
                                                         size_t event_count);

class MailHeads;
struct MailEvent;

// What the suggestions need of one store's mail, kept per sender so that a pass does not decode
// every stored event again: for each sender key the number of mails, how many of them carry a
// signal word, and the newest. A mail's text holds a signal word exactly when the cluster's
// joined text does (the words hold no space but the one before "code", itself a word), so the
// per-mail flags give the same answer as the joined text. Filled from the store on first use;
// every mail stored or given a body after that is folded in; forgotten whole when mail is
// deleted. Thread-safe.
class FirstScanTally {
 public:
  struct Cluster {
    std::string sender_key;
    uint64_t count = 0;
    uint64_t with_signal = 0;
  };

  // Whether the tally was filled from the store since it was last forgotten.
  bool loaded() const;
  // A mark to pass to load: take it before reading the stored mail.
  uint64_t generation() const;
  // Fills it from `events` (all stored mail, in any order, read after `generation` was taken),
  // then counts again the mail folded in meanwhile. False, changing nothing, when mail was
  // deleted since the mark: the events read may hold it, so they are to be read again.
  bool load(const MailHeads& events, uint64_t generation);
  // Counts a newly stored mail, or counts a known one again after its subject or preview
  // changed.
  void fold(const MailEvent& event);
  // Drops everything; the next use fills it from the store again.
  void forget();
  // The clusters of 2 or more mails, newest sender first (by the newest mail of each, later
  // stored first among equal times): the order a newest-first list of the mail meets them.
  std::vector<Cluster> frequent_clusters() const;

 private:
  struct Folded {
    std::string id;
    std::string sender_key;
    bool signal = false;
    UtcTime received_at{};
  };
  struct Tally {
    uint64_t count = 0;
    uint64_t with_signal = 0;
    UtcTime newest{};
    uint64_t newest_seq = 0;
  };
  // A counted mail: its id (in id_blocks_), its sender's tally (senders_ keeps each element
  // where it is) and whether it carries a signal word.
  struct Mail {
    const char* id = nullptr;
    uint32_t id_size = 0;
    bool signal = false;
    Tally* tally = nullptr;
  };
  static Folded folded(const MailEvent& event);
  void count_locked(std::string_view id, std::string sender_key, bool signal, UtcTime received_at);
  // The counted mail with the id; a new one (tally none) is put in when there is none, and
  // `fresh` says so.
  Mail& mail_locked(std::string_view id, bool& fresh);
  // The id's bytes kept for as long as the mail is counted.
  const char* keep_id_locked(std::string_view id);

  mutable std::mutex mutex_;
  bool loaded_ = false;
  uint64_t generation_ = 0;
  uint64_t seq_ = 0;
  // Mail stored while the tally was not filled: the read that fills it may have missed it.
  std::vector<Folded> pending_;
  // The mail counted, found by id through slots_ (open addressing, a power of two of them,
  // each 0 or the place in mails_ plus one). Every stored mail is here for as long as the store
  // is open, so each costs its id's bytes and a few words, and a sender's key is kept once, in
  // senders_: a node and strings of their own per mail cost several times that.
  std::vector<std::unique_ptr<char[]>> id_blocks_;
  size_t block_size_ = 0;
  size_t block_used_ = 0;
  std::vector<Mail> mails_;
  std::vector<uint32_t> slots_;
  std::unordered_map<std::string, Tally> senders_;
};

class SqliteStore;

// The tally of the mail in `store`: one per store for as long as the store lives, shared by
// every service and thread that uses it. Whatever stores a mail or its body folds it in,
// whatever deletes mail forgets it.
std::shared_ptr<FirstScanTally> first_scan_tally(const std::shared_ptr<SqliteStore>& store);

}  // namespace tandrel

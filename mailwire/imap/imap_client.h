// Our IMAP4rev1 client: tagged commands over a byte stream (TLS in production), the response
// reader of imap_response.h, and the few commands the mail transport sends. Every failure is a
// text; the texts of the server completions are "No Response: {}" and "Bad Response: {}", a closed
// connection is "Connection Lost". After a failure that leaves the dialogue in doubt (a lost
// connection, an unreadable or oversized answer) the client sends nothing more: every later call
// fails with "Connection Lost".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/expected.h"
#include "mailwire/imap/imap_response.h"

namespace tandrel::imap {

template <class T>
using ImapResult = Expected<T, std::string>;

// Everything the server sends in answer to one command (its untagged responses, up to the
// completion) that the client holds is at most this many bytes; past it the command fails with
// kAnswerTooLarge. It admits several messages of the largest size a literal may have, and bounds
// what a server can make one command hold. Dropped literals (over kMaxMessageBytes) do not
// count: nothing holds them, and the session's time limit bounds how long they take.
inline constexpr size_t kMaxAnswerBytes = 256u * 1024 * 1024;
inline constexpr std::string_view kAnswerTooLarge = "IMAP 响应过大";

// A connected, blocking byte stream. Reads and writes return the system's error text on failure.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte into `out` (appended); 0 bytes read means the peer closed.
  virtual ImapResult<size_t> read_some(std::string& out) = 0;
  virtual ImapResult<void> write_all(std::string_view bytes) = 0;
};

// One folder of a LIST answer: its attributes as sent ("\HasNoChildren", "\Sent") and its name
// exactly as the server spelled it (modified UTF-7 left encoded).
struct ListEntry {
  std::vector<std::string> attributes;
  std::string name;
};

// One message of a UID FETCH answer: its sequence number, its UID (always one that was asked
// for), the message bytes when the answer carried BODY[] (or RFC822), its RFC822.SIZE and its
// header (BODY[HEADER], whole or partial) when asked for.
struct FetchItem {
  uint32_t sequence = 0;
  uint32_t uid = 0;
  std::optional<std::string> body;
  // The body was larger than kMaxMessageBytes: its announced size; its bytes were dropped.
  std::optional<uint64_t> body_skipped;
  std::optional<uint64_t> size;
  std::optional<std::string> header;
};

// "Invalid character in input: {}" when `arg` holds CR, LF or NUL; nothing otherwise.
std::optional<std::string> invalid_argument_text(std::string_view arg);

// The UIDs as an IMAP set: sorted, each once, consecutive ones as ranges ("3:7,9").
std::string uid_range_set(std::vector<uint32_t> uids);

// The IMAP quoted form: backslashes doubled, then double quotes escaped, then enclosed in quotes.
std::string quote_string(std::string_view text);

class ImapClient {
 public:
  explicit ImapClient(std::unique_ptr<ByteStream> stream);

  // Reads the server greeting (one untagged line); "* BYE" or a closed stream is a failure.
  ImapResult<void> read_greeting();
  // LOGIN with both arguments quoted; a CR, LF or NUL in either is refused before sending.
  ImapResult<void> login(std::string_view user, std::string_view password);
  // Sends a raw command line and checks its tagged completion (used for ID and LOGOUT); the
  // untagged data in between is read and dropped.
  ImapResult<void> run_command(std::string_view command);
  ImapResult<void> select(std::string_view mailbox);
  // The UIDVALIDITY of the mailbox last selected ("* OK [UIDVALIDITY n]" of its SELECT answer);
  // none when the server gave none, or before a SELECT.
  std::optional<uint32_t> uid_validity() const { return uid_validity_; }
  // "UID SEARCH {key}": the UIDs of every untagged SEARCH line, ascending and each once (0,
  // which is no UID, left out).
  ImapResult<std::vector<uint32_t>> uid_search(std::string_view key);
  // "UID FETCH {uids joined by ","} {items}": one item per asked UID the server answered, in the
  // order of the answers. A FETCH response for a UID not asked for, or without a UID, is
  // ignored; when several answer one UID, the first of each datum counts. No UIDs: nothing is
  // sent. A body larger than kMaxMessageBytes is read through and dropped (body_skipped).
  ImapResult<std::vector<FetchItem>> uid_fetch(const std::vector<uint32_t>& uids,
                                               std::string_view items);
  // uid_fetch in two halves, so that a caller can take each message as it arrives:
  // send_uid_fetch writes the command (nothing for no UIDs), and read_fetch_item reads its answer
  // one response at a time (read_uid_fetch reads it whole). Nothing else may be sent until the
  // answer is read through.
  struct PendingFetch {
    std::string tag;              // empty when nothing was sent
    std::vector<uint32_t> asked;  // ascending, each once
    std::vector<bool> bodied;     // per asked UID: a body (or a dropped one) was handed out
    bool done = false;            // the completion was read
  };
  ImapResult<PendingFetch> send_uid_fetch(const std::vector<uint32_t>& uids,
                                          std::string_view items);
  // The next FETCH response of the answer for a UID that was asked for, as soon as it is whole;
  // none once the completion is read (a NO or BAD completion is a failure). A body for a UID that
  // already had one is left out of the item, so that each UID's first body is the only one.
  ImapResult<std::optional<FetchItem>> read_fetch_item(PendingFetch& pending);
  // The whole answer, merged per UID as uid_fetch gives it.
  ImapResult<std::vector<FetchItem>> read_uid_fetch(PendingFetch& pending);
  // uid_fetch with the UIDs named as a set in which consecutive ones are ranges ("3:7,9"), so
  // that a command asking about many messages stays short.
  ImapResult<std::vector<FetchItem>> uid_fetch_ranges(const std::vector<uint32_t>& uids,
                                                      std::string_view items);
  // LIST with the reference quoted and the pattern sent as given.
  ImapResult<std::vector<ListEntry>> list(std::string_view reference, std::string_view pattern);
  // APPEND {mailbox} ({flags}) {size}: waits for the "+" continuation ("Could not append mail to
  // mailbox" otherwise), writes the bytes and CR LF, then checks the tagged completion.
  ImapResult<void> append(std::string_view mailbox, std::string_view flags,
                          std::string_view message);
  // LOGOUT; its result is only for those who care.
  ImapResult<void> logout();

 private:
  ImapResult<std::string> send_tagged(std::string_view command_text);
  ImapResult<PendingFetch> send_fetch(std::vector<uint32_t> asked, bool as_ranges,
                                      std::string_view items);
  // The next response; counts its bytes against the answer to the command last sent.
  ImapResult<Response> read_response();
  // Reads until the completion of `tag`, handing every untagged response to `on_untagged`.
  template <class F>
  ImapResult<void> complete(const std::string& tag, F&& on_untagged);
  // The result a tagged completion of our command stands for.
  static ImapResult<void> completion(const Response& tagged);

  std::unique_ptr<ByteStream> stream_;
  ResponseReader reader_;
  std::string chunk_;        // the bytes of one read
  size_t answer_bytes_ = 0;  // read since the command last sent
  uint32_t next_tag_ = 1;
  bool lost_ = false;
  std::optional<uint32_t> uid_validity_;
};

}  // namespace tandrel::imap

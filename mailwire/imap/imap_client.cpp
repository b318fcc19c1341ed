/*
 * Runs IMAP commands over a ByteStream, one request line at a time, and turns the answers into
 * plain results. Arguments are checked for line-breaking characters, then send_tagged writes the
 * line under a fresh tag, and complete or read_fetch_item reads until the completion with that tag
 * arrives. Both take their input from read_response, which moves bytes from the stream into the
 * response reader. Once lost_ is set, by a failed read or write or an answer that breaks the
 * protocol, later sends and reads fail at once without touching the stream.
 */
#include "mailwire/imap/imap_client.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tandrel::imap {
namespace {

constexpr std::string_view kConnectionLost = "Connection Lost";

}  // namespace

// CR or LF inside an argument would end the command line early, and the server would read the rest
// as a command of its own. The returned text ends with the offending character itself, so it may
// contain a raw line break or NUL.
std::optional<std::string> invalid_argument_text(std::string_view arg) {
  for (char c : arg) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return "Invalid character in input: " + std::string(1, c);
    }
  }
  return std::nullopt;
}

// Backslash and double quote get a backslash in front, so a"b goes out as "a\"b" with its outer
// quotes. CR, LF and NUL pass through untouched, which is why callers run invalid_argument_text
// first.
std::string quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Sorts, drops repeats, then writes each run of consecutive UIDs as first:last. For {7, 3, 5, 4,
// 4} the sorted list is 3, 4, 5, 7 and the result "3:5,7". An empty list gives an empty string.
std::string uid_range_set(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ":" + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

ImapClient::ImapClient(std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

ImapResult<Response> ImapClient::read_response() {
  if (lost_) return unexpected(std::string(kConnectionLost));
  while (true) {
    // The reader is asked before the stream, because one chunk may hold several responses. Reading
    // first could block while a complete answer is already buffered.
    auto outcome = reader_.next();
    if (auto* parsed = std::get_if<ResponseReader::Parsed>(&outcome)) {
      // The limit covers the sum of all responses since the last command was sent, not a single
      // one. Skipped bytes don't count towards it.
      answer_bytes_ += parsed->consumed - parsed->skipped;
      if (answer_bytes_ > kMaxAnswerBytes) {
        lost_ = true;
        return unexpected(std::string(kAnswerTooLarge));
      }
      return std::move(parsed->response);
    }
    if (auto* failure = std::get_if<ResponseReader::Failure>(&outcome)) {
      // Nothing after an unreadable response can be trusted.
      lost_ = true;
      return unexpected(failure->text);
    }
    // A response still being read is bounded by the reader's own limits.
    chunk_.clear();
    // chunk_ has to be empty here: all of it is fed to the reader below, so bytes left by an
    // earlier read would be parsed twice.
    auto n = stream_->read_some(chunk_);
    if (!n) {
      lost_ = true;
      return unexpected(n.error());
    }
    // Zero bytes without an error means the stream has ended. Looping on would spin without
    // progress.
    if (*n == 0) {
      lost_ = true;
      return unexpected(std::string(kConnectionLost));
    }
    reader_.feed(chunk_);
  }
}

// Sends command_text as it stands and returns the tag to wait for, so the text must already be
// checked and quoted. A failed write loses the connection, since part of the line may have gone
// out.
ImapResult<std::string> ImapClient::send_tagged(std::string_view command_text) {
  if (lost_) return unexpected(std::string(kConnectionLost));
  std::string tag = "A" + std::to_string(next_tag_++);
  std::string line = tag + " " + std::string(command_text) + "\r\n";
  auto w = stream_->write_all(line);
  if (!w) {
    lost_ = true;
    return unexpected(w.error());
  }
  answer_bytes_ = 0;
  return tag;
}

// A refusal leaves lost_ alone, so the next command can still be sent. Any word other than OK and
// NO is reported as a bad response.
ImapResult<void> ImapClient::completion(const Response& tagged) {
  if (tagged.word == "OK") return {};
  if (tagged.word == "NO") return unexpected("No Response: " + tagged.text);
  return unexpected("Bad Response: " + tagged.text);
}

// Hands each untagged response to on_untagged until the completion for tag arrives. The callback
// gets a mutable reference and may move parts out. A continuation request counts as a protocol
// error here, because nothing remains to be sent by this point.
template <class F>
ImapResult<void> ImapClient::complete(const std::string& tag, F&& on_untagged) {
  while (true) {
    auto r = read_response();
    if (!r) return unexpected(r.error());
    if (r->kind == Response::Kind::Tagged) {
      // Another command's completion: not ours to act on.
      if (r->tag != tag) continue;
      return completion(*r);
    }
    if (r->kind == Response::Kind::Continuation) {
      lost_ = true;
      return unexpected(std::string(kUnexpectedParse));
    }
    on_untagged(*r);
  }
}

// Call this once before the first command. OK and PREAUTH both succeed, and the caller isn't told
// which one came. Every failure leaves the connection lost.
ImapResult<void> ImapClient::read_greeting() {
  auto r = read_response();
  if (!r) return unexpected(r.error());
  if (r->kind != Response::Kind::Untagged) {
    lost_ = true;
    return unexpected(std::string(kUnexpectedParse));
  }
  if (r->word == "OK" || r->word == "PREAUTH") return {};
  if (r->word == "BYE") {
    lost_ = true;
    return unexpected(std::string(kConnectionLost));
  }
  lost_ = true;
  return unexpected(std::string(kUnableToParseStatus));
}

ImapResult<void> ImapClient::login(std::string_view user, std::string_view password) {
  if (auto bad = invalid_argument_text(user)) return unexpected(*bad);
  if (auto bad = invalid_argument_text(password)) return unexpected(*bad);
  auto tag = send_tagged("LOGIN " + quote_string(user) + " " + quote_string(password));
  if (!tag) return unexpected(tag.error());
  return complete(*tag, [](const Response&) {});
}

// The command goes out unquoted and its untagged answers are discarded, so this suits commands
// where success or failure is all that matters.
ImapResult<void> ImapClient::run_command(std::string_view command) {
  if (auto bad = invalid_argument_text(command)) return unexpected(*bad);
  auto tag = send_tagged(command);
  if (!tag) return unexpected(tag.error());
  return complete(*tag, [](const Response&) {});
}

ImapResult<void> ImapClient::select(std::string_view mailbox) {
  if (auto bad = invalid_argument_text(mailbox)) return unexpected(*bad);
  // Cleared before sending, so that a failed SELECT can't leave the previous mailbox's value
  // behind. The new value is stored after the completion says OK.
  uid_validity_.reset();
  auto tag = send_tagged("SELECT " + quote_string(mailbox));
  if (!tag) return unexpected(tag.error());
  std::optional<uint32_t> validity;
  auto done = complete(*tag, [&](const Response& r) {
    // "* OK [UIDVALIDITY 3857529045] UIDs valid"
    constexpr std::string_view kCode = "[UIDVALIDITY ";
    std::string_view text = r.text;
    while (text.starts_with(' ')) text.remove_prefix(1);
    if (r.word != "OK" || !text.starts_with(kCode)) return;
    const std::string_view rest = text.substr(kCode.size());
    // For the line above, rest is "3857529045] UIDs valid" and the part before the bracket is
    // parsed. If several such lines arrive, the last one counts.
    validity = parse_u32(rest.substr(0, rest.find(']')));
  });
  if (!done) return done;
  uid_validity_ = validity;
  return {};
}

ImapResult<std::vector<uint32_t>> ImapClient::uid_search(std::string_view key) {
  if (auto bad = invalid_argument_text(key)) return unexpected(*bad);
  auto tag = send_tagged("UID SEARCH " + std::string(key));
  if (!tag) return unexpected(tag.error());
  std::vector<uint32_t> uids;
  size_t settled = 0;  // uids[0, settled) are ascending and distinct
  // Only what came since the last fold is sorted, then merged into the settled part: a server
  // that answers in order (as most do) costs one pass, and the last fold does not sort it all
  // again.
  auto settle = [&] {
    // With {2, 5} settled and {9, 5} new, the tail is sorted to {5, 9}, the merge gives {2, 5, 5,
    // 9}, and removing repeats leaves {2, 5, 9} with settled at 3.
    const auto fresh = uids.begin() + static_cast<std::ptrdiff_t>(settled);
    if (!std::is_sorted(fresh, uids.end())) std::sort(fresh, uids.end());
    std::inplace_merge(uids.begin(), fresh, uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    settled = uids.size();
  };
  // The size test runs after each SEARCH response, not after each UID. With nothing settled a fold
  // needs more than 65536 entries; with 100000 settled it needs more than 265536.
  auto done = complete(*tag, [&](Response& r) {
    if (r.word != "SEARCH") return;
    for (uint32_t uid : r.numbers) {
      if (uid != 0) uids.push_back(uid);
    }
    // Repeats are folded from time to time, so that what is kept grows with the distinct UIDs
    // rather than with the answer.
    if (uids.size() > 2 * settled + 65536) settle();
  });
  if (!done) return unexpected(done.error());
  // UIDs added since the last fold are still unsorted and may repeat, so this call is what makes
  // the result ascending and distinct.
  settle();
  return uids;
}

ImapResult<std::vector<FetchItem>> ImapClient::uid_fetch(const std::vector<uint32_t>& uids,
                                                         std::string_view items) {
  auto pending = send_uid_fetch(uids, items);
  if (!pending) return unexpected(pending.error());
  return read_uid_fetch(*pending);
}

// Sending apart from reading lets a caller issue further fetches before taking the answers. Read
// them in the order sent: read_fetch_item discards items for UIDs its own fetch didn't ask for,
// along with completions of other tags.
ImapResult<ImapClient::PendingFetch> ImapClient::send_uid_fetch(const std::vector<uint32_t>& uids,
                                                                std::string_view items) {
  return send_fetch(uids, false, items);
}

ImapResult<std::vector<FetchItem>> ImapClient::uid_fetch_ranges(const std::vector<uint32_t>& uids,
                                                                std::string_view items) {
  auto pending = send_fetch(uids, true, items);
  if (!pending) return unexpected(pending.error());
  return read_uid_fetch(*pending);
}

// An empty list sends nothing and returns a pending fetch with an empty tag, which read_fetch_item
// treats as finished.
ImapResult<ImapClient::PendingFetch> ImapClient::send_fetch(std::vector<uint32_t> asked,
                                                            bool as_ranges,
                                                            std::string_view items) {
  if (auto bad = invalid_argument_text(items)) return unexpected(*bad);
  PendingFetch pending;
  if (asked.empty()) return pending;
  std::string set;
  if (as_ranges) {
    set = uid_range_set(asked);
  } else {
    for (uint32_t uid : asked) {
      if (!set.empty()) set += ',';
      set += std::to_string(uid);
    }
  }
  auto tag = send_tagged("UID FETCH " + set + " " + std::string(items));
  if (!tag) return unexpected(tag.error());
  pending.tag = std::move(*tag);
  // Sorting waits until the set text is built, so the plain list keeps the caller's order and
  // repeats: {9, 4, 9} is sent as "9,4,9" but kept as {4, 9}. The lookup in read_fetch_item needs
  // this order, and bodied has one flag per kept UID.
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  pending.asked = std::move(asked);
  pending.bodied.assign(pending.asked.size(), false);
  return pending;
}

ImapResult<std::optional<FetchItem>> ImapClient::read_fetch_item(PendingFetch& pending) {
  if (pending.tag.empty() || pending.done) return std::optional<FetchItem>();
  const std::vector<uint32_t>& asked = pending.asked;
  pending.bodied.resize(asked.size(), false);
  while (true) {
    auto r = read_response();
    if (!r) return unexpected(r.error());
    if (r->kind == Response::Kind::Tagged) {
      // Another command's completion: not ours to act on.
      if (r->tag != pending.tag) continue;
      // Set before the status is checked, so that a call after a refused fetch returns empty
      // instead of waiting for a response that won't come.
      pending.done = true;
      if (auto done = completion(*r); !done) return unexpected(done.error());
      return std::optional<FetchItem>();
    }
    if (r->kind == Response::Kind::Continuation) {
      lost_ = true;
      return unexpected(std::string(kUnexpectedParse));
    }
    // Taken now because the next line moves the response away.
    const uint32_t sequence = r->number.value_or(0);
    auto data = read_fetch_data(std::move(*r));
    // A server may not plant a message under a UID nobody asked for.
    if (!data || !data->uid) continue;
    // With {4, 9} asked, an answer for 7 lands on 9 and fails the equality test; one for 12 lands
    // on the end. Both are passed over.
    auto at = std::lower_bound(asked.begin(), asked.end(), *data->uid);
    if (at == asked.end() || *at != *data->uid) continue;
    // Marks whether this UID has already had a body, kept or skipped. A later one is dropped,
    // while its size and header are still passed on.
    auto bodied = pending.bodied.begin() + (at - asked.begin());
    if (*bodied) {
      data->body.reset();
      data->body_skipped.reset();
    } else if (data->body || data->body_skipped) {
      *bodied = true;
    }
    return std::optional<FetchItem>(FetchItem{sequence, *data->uid, std::move(data->body),
                                              data->body_skipped, data->size,
                                              std::move(data->header)});
  }
}

// Items come in the order the server first answered them, and UIDs it didn't answer are absent. An
// error discards what was gathered so far.
ImapResult<std::vector<FetchItem>> ImapClient::read_uid_fetch(PendingFetch& pending) {
  std::vector<FetchItem> out;
  std::map<uint32_t, size_t> item_of;  // index in `out` per answered UID
  while (true) {
    auto next = read_fetch_item(pending);
    if (!next) return unexpected(next.error());
    if (!*next) return out;
    FetchItem& fresh = **next;
    auto [at, first] = item_of.emplace(fresh.uid, out.size());
    if (first) {
      out.push_back(std::move(fresh));
      continue;
    }
    // When several responses answer one UID, the first of each datum counts.
    FetchItem& item = out[at->second];
    // The body and its skipped marker are taken together from one response, so an item doesn't mix
    // the two from different answers.
    if (!item.body && !item.body_skipped) {
      item.body = std::move(fresh.body);
      item.body_skipped = fresh.body_skipped;
    }
    if (!item.size) item.size = fresh.size;
    if (!item.header) item.header = std::move(fresh.header);
  }
}

// The reference is quoted but the pattern is sent as given, so a pattern that needs quotes must
// bring them.
ImapResult<std::vector<ListEntry>> ImapClient::list(std::string_view reference,
                                                    std::string_view pattern) {
  if (auto bad = invalid_argument_text(reference)) return unexpected(*bad);
  if (auto bad = invalid_argument_text(pattern)) return unexpected(*bad);
  auto tag = send_tagged("LIST " + quote_string(reference) + " " + std::string(pattern));
  if (!tag) return unexpected(tag.error());
  std::vector<ListEntry> out;
  auto done = complete(*tag, [&](Response& r) {
    // The tokens are attributes, delimiter and name, as in () "/" Work. The delimiter isn't kept,
    // and lines of another shape are ignored.
    if (r.word != "LIST" || r.tokens.size() < 3) return;
    const Token& attrs = r.tokens[0];
    const Token& name = r.tokens[2];
    if (attrs.kind != Token::Kind::List) return;
    ListEntry entry;
    for (const Token& a : attrs.items) {
      if (a.kind == Token::Kind::Atom) entry.attributes.push_back(a.text);
    }
    if (name.kind == Token::Kind::List) return;
    entry.name = name.text;
    out.push_back(std::move(entry));
  });
  if (!done) return unexpected(done.error());
  return out;
}

ImapResult<void> ImapClient::append(std::string_view mailbox, std::string_view flags,
                                    std::string_view message) {
  if (auto bad = invalid_argument_text(mailbox)) return unexpected(*bad);
  if (auto bad = invalid_argument_text(flags)) return unexpected(*bad);
  auto tag = send_tagged("APPEND " + quote_string(mailbox) + " (" + std::string(flags) + ") {" +
                         std::to_string(message.size()) + "}");
  if (!tag) return unexpected(tag.error());
  // Wait for the server's go-ahead before the literal.
  while (true) {
    auto r = read_response();
    if (!r) return unexpected(r.error());
    if (r->kind == Response::Kind::Continuation) break;
    if (r->kind == Response::Kind::Tagged) {
      return unexpected(std::string("Could not append mail to mailbox"));
    }
  }
  // The closing line break ends the command and isn't part of the announced length: "abc" is
  // announced as {3} and followed by five bytes.
  std::string bytes(message);
  bytes += "\r\n";
  auto w = stream_->write_all(bytes);
  if (!w) {
    lost_ = true;
    return unexpected(w.error());
  }
  return complete(*tag, [](const Response&) {});
}

// The untagged BYE a server sends before completing LOGOUT is ignored by run_command, so a normal
// logout succeeds.
ImapResult<void> ImapClient::logout() { return run_command("LOGOUT"); }

}  // namespace tandrel::imap

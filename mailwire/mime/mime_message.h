// A parsed MIME message on GMime and the part operations the mail side reads: decoded headers
// (RFC 2047 words, RFC 2231 parameters), MIME types, dispositions, sub-parts, and bodies decoded
// from their transfer encoding (bytes) or through their charset (text). Every text that comes
// out is valid UTF-8.
//
// A MimePart is a non-owning view into its MimeMessage and is valid only while that message
// lives. A message/rfc822 part is a leaf: its bytes are the embedded message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/utc_time.h"
#include "core/util/expected.h"
#include "mailwire/mime/header_decoding.h"

struct _GMimeObject;
struct _GMimeMessage;

namespace tandrel {

// The kind of a part's Content-Disposition; a part without the header counts as inline.
enum class DispositionKind { Inline, Attachment, Other };

// The first bytes of a decoded body, and whether they are all of it.
struct DecodedPrefix {
  std::string bytes;
  bool complete = true;
};

// The first part of a body decoded through its charset, and whether it is all of it.
struct DecodedText {
  std::string text;
  bool complete = true;
};

// The bytes a message is read from and what it says of its charsets (mime_message.cpp).
struct MimeSource;

class MimePart {
 public:
  // "type/subtype" as the message spells it; "text/plain" for a part that names none.
  std::string mime_type() const;
  // The named Content-Type parameter (case-insensitive name), decoded; none when absent.
  std::optional<std::string> content_type_param(std::string_view name) const;
  DispositionKind disposition() const;
  // The named Content-Disposition parameter, decoded; none when absent or without the header.
  std::optional<std::string> disposition_param(std::string_view name) const;
  // The sub-parts in order: empty for a leaf.
  std::vector<MimePart> children() const;
  size_t child_count() const;
  // The sub-part at `index` (below child_count()).
  MimePart child(size_t index) const;
  // Whether the part is a multipart (it may hold no sub-parts, as one nested beyond what the
  // parser follows does).
  bool is_multipart() const;
  // The body with its Content-Transfer-Encoding undone, no charset applied; the parser's error
  // text when it cannot be decoded. Holds the whole decoded body: for an attachment the caller
  // asked for, not for one only looked at (see the next three).
  Expected<std::string, std::string> decoded_bytes() const;
  // At most `max_bytes` of the decoded body, read no further than needed.
  Expected<DecodedPrefix, std::string> decoded_prefix(size_t max_bytes) const;
  // The size of the decoded body, decoded piece by piece and not held.
  Expected<uint64_t, std::string> decoded_size() const;
  // Hands the decoded body to `sink` piece by piece, in order, holding no more than a piece; a
  // sink that returns false stops it (not an error). The parser's error text on failure.
  Expected<void, std::string> write_decoded(
      const std::function<bool(std::string_view piece)>& sink) const;
  // The body decoded to UTF-8 through its charset (see charset.h); a body without one, or with
  // one ICU does not know, is read as the message's undeclared text (below). None when the part
  // has no content or its transfer encoding cannot be undone.
  std::optional<std::string> decoded_text() const;
  // The same from at most `max_bytes` of the decoded body; when that is not all of it, a
  // character cut at the end is left out.
  std::optional<DecodedText> decoded_text(size_t max_bytes) const;
  // Every value of the named header (case-insensitive), each unfolded and decoded, in order.
  // Raw 8-bit header text that is not UTF-8 is read as the message's undeclared text (below).
  std::vector<std::string> header_values(std::string_view name) const;

  _GMimeObject* raw() const { return object_; }

 private:
  friend class MimeMessage;
  friend struct MimeSource;
  MimePart(_GMimeObject* object, _GMimeObject* headers_of, const MimeSource* source)
      : object_(object), headers_(headers_of ? headers_of : object), source_(source) {}
  // Undeclared 8-bit text of the message (a raw header text, a body without a charset) in
  // UTF-8. Valid UTF-8 stands as it is. Short text (is_short_undeclared_text) is read by what
  // the whole message says (MessageCharsets, charset.h); longer text by the detector, or, in a
  // header, in the charset the message declares for its text, as mail readers do.
  std::string read_undeclared(std::string bytes, bool in_header) const;
  UndeclaredReader header_reader() const;
  _GMimeObject* object_;
  // Whose headers the part reads: the message itself for the root, so that From and Subject
  // are found there.
  _GMimeObject* headers_;
  // The message's bytes and what it says of its charsets; null for a part of no message.
  const MimeSource* source_;
};

class MimeMessage {
 public:
  // Parses raw RFC 822 bytes, taking them over: the parts read from them in place, so a large
  // message is held once (a message whose nested parts carry doubled Content-Type fields is
  // written out once more without them). Malformed structure is repaired the way GMime does, and
  // the header blocks as mail readers read them: of two Content-Type fields the first counts, in
  // the message's own block and in every part's; in the message's own block a field beyond
  // kMaxHeaderFieldBytes (mail_budgets.h) is cut, and the block after kMaxHeaderBlockBytes
  // dropped. Only input that gives no message at all fails, with a text saying so.
  static Expected<MimeMessage, std::string> parse(std::string raw);

  // The top part: the message's own headers and its body part (a multipart or a leaf).
  MimePart root() const;

  MimeMessage(MimeMessage&& other) noexcept;
  MimeMessage& operator=(MimeMessage&& other) noexcept;
  MimeMessage(const MimeMessage&) = delete;
  MimeMessage& operator=(const MimeMessage&) = delete;
  ~MimeMessage();

 private:
  MimeMessage(std::unique_ptr<MimeSource> source, _GMimeMessage* message);
  void release();
  std::unique_ptr<MimeSource> source_;
  _GMimeMessage* message_ = nullptr;
};

// The first value of the named header (case-insensitive), decoded and trimmed; none when the
// header is absent or blank.
std::optional<std::string> header_value(const MimePart& part, std::string_view name);

// Every value of the named header, each decoded (as MimePart::header_values).
std::vector<std::string> header_values(const MimePart& part, std::string_view name);

// The message ids that place a message in its thread, as a reply to it names them after its own
// (RFC 5322 3.6.4): those of its References field, else the one id of its In-Reply-To field,
// each as written with its angle brackets ("<boss-budget-001>", "<a563bfbad46b@mail.test>";
// an id the sender wrote without brackets gets them). An id longer than `max_id_bytes` is left
// out, and of more than `max_ids` the first (the thread's start) and the last ones are kept.
// Linear in the size of the fields.
std::vector<std::string> thread_references(const MimePart& root, size_t max_ids,
                                           size_t max_id_bytes);

// An RFC 5322 date-time (a Date header value) converted to UTC, with the obsolete syntax of
// RFC 5322 section 4.3 read too: comments and folding white space between any two tokens, a
// two- or three-digit year, alphabetic zones (UT, GMT, EST ... PDT, military letters), a missing
// day name, seconds or zone. Other forms GMime knows (asctime-like) are read by GMime. None when
// it does not parse. Linear in the size of the text.
std::optional<UtcTime> parse_mail_date(std::string_view text);

// The part a part path names ("0", "1.0": 0-based sub-part indexes from the root joined by
// "."; a segment is decimal digits with an optional leading "+"). A root that is not a multipart
// is its own part "0", as IMAP numbers the only part of such a message. None for an empty path,
// an empty or non-numeric segment, or an index beyond the part's sub-parts.
std::optional<MimePart> part_at_path(const MimePart& root, std::string_view path);

// The file name of a part: the Content-Disposition parameter "filename" when present, else the
// Content-Type parameter "name"; trimmed, blank giving none (a blank "filename" does not fall
// back to "name").
std::optional<std::string> part_file_name(const MimePart& part);

}  // namespace tandrel

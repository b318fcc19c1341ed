// A parsed MIME message on GMime and the part operations the mail side reads: decoded headers
// (RFC 2047 words, RFC 2231 parameters), MIME types, dispositions, sub-parts, and bodies decoded
// from their transfer encoding (bytes) or through their charset (text). Every text that comes
// out is valid UTF-8.
//
// A MimePart is a non-owning view into its MimeMessage and is valid only while that message
// lives. A message/rfc822 part is a leaf: its bytes are the embedded message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/utc_time.h"
#include "core/util/expected.h"

struct _GMimeObject;
struct _GMimeMessage;

namespace tandrel {

// The kind of a part's Content-Disposition; a part without the header counts as inline.
enum class DispositionKind { Inline, Attachment, Other };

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
  // The body with its Content-Transfer-Encoding undone, no charset applied; the parser's error
  // text when it cannot be decoded.
  Expected<std::string, std::string> decoded_bytes() const;
  // The body decoded to UTF-8 through its charset (see charset.h); none when the part has no
  // content or its transfer encoding cannot be undone.
  std::optional<std::string> decoded_text() const;
  // Every value of the named header (case-insensitive), each unfolded and decoded, in order.
  std::vector<std::string> header_values(std::string_view name) const;

  _GMimeObject* raw() const { return object_; }

 private:
  friend class MimeMessage;
  explicit MimePart(_GMimeObject* object, _GMimeObject* headers_of = nullptr)
      : object_(object), headers_(headers_of ? headers_of : object) {}
  _GMimeObject* object_;
  // Whose headers the part reads: the message itself for the root, so that From and Subject
  // are found there.
  _GMimeObject* headers_;
};

class MimeMessage {
 public:
  // Parses raw RFC 822 bytes. Malformed structure is repaired the way GMime does; only input
  // that gives no message at all fails, with a text saying so.
  static Expected<MimeMessage, std::string> parse(std::string_view raw);

  // The top part: the message's own headers and its body part (a multipart or a leaf).
  MimePart root() const;

  MimeMessage(MimeMessage&& other) noexcept;
  MimeMessage& operator=(MimeMessage&& other) noexcept;
  MimeMessage(const MimeMessage&) = delete;
  MimeMessage& operator=(const MimeMessage&) = delete;
  ~MimeMessage();

 private:
  explicit MimeMessage(_GMimeMessage* message) : message_(message) {}
  _GMimeMessage* message_;
};

// The first value of the named header (case-insensitive), decoded and trimmed; none when the
// header is absent or blank.
std::optional<std::string> header_value(const MimePart& part, std::string_view name);

// Every value of the named header, each decoded (as MimePart::header_values).
std::vector<std::string> header_values(const MimePart& part, std::string_view name);

// An RFC 2822 date-time (a Date header value) converted to UTC; none when it does not parse.
std::optional<UtcTime> parse_mail_date(std::string_view text);

// The part a part path names ("0", "1.0": 0-based sub-part indexes from the root joined by
// "."; a segment is decimal digits with an optional leading "+"). None for an empty path, an
// empty or non-numeric segment, or an index beyond the part's sub-parts.
std::optional<MimePart> part_at_path(const MimePart& root, std::string_view path);

// The file name of a part: the Content-Disposition parameter "filename" when present, else the
// Content-Type parameter "name"; trimmed, blank giving none (a blank "filename" does not fall
// back to "name").
std::optional<std::string> part_file_name(const MimePart& part);

}  // namespace tandrel

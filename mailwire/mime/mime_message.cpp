#include "mailwire/mime/mime_message.h"

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>

#include "core/text/text_helpers.h"
#include "mailwire/mime/charset.h"
#include "mailwire/mime/gmime_global.h"
#include "mailwire/mime/header_decoding.h"

namespace tandrel {
namespace {

// The raw (undecoded, possibly folded) values of every header of that name on the object.
std::vector<std::string> raw_values(GMimeObject* object, std::string_view name) {
  std::vector<std::string> out;
  if (object == nullptr) return out;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (list == nullptr) return out;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* header_name = header ? g_mime_header_get_name(header) : nullptr;
    if (header_name == nullptr || !ascii_equals_ignoring_case(header_name, name)) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    out.emplace_back(raw ? raw : "");
  }
  return out;
}

std::optional<std::string> first_raw_value(GMimeObject* object, std::string_view name) {
  auto values = raw_values(object, name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

struct StreamCloser {
  void operator()(GMimeStream* s) const { g_object_unref(s); }
};

}  // namespace

std::string MimePart::mime_type() const {
  if (object_ == nullptr) return "text/plain";
  GMimeContentType* type = g_mime_object_get_content_type(object_);
  if (type == nullptr) return "text/plain";
  char* text = g_mime_content_type_get_mime_type(type);
  if (text == nullptr) return "text/plain";
  std::string out = sanitize_utf8(text);
  g_free(text);
  return out;
}

std::optional<std::string> MimePart::content_type_param(std::string_view name) const {
  auto raw = first_raw_value(object_, "Content-Type");
  if (!raw) return std::nullopt;
  return header_param(*raw, name);
}

DispositionKind MimePart::disposition() const {
  auto raw = first_raw_value(object_, "Content-Disposition");
  if (!raw) return DispositionKind::Inline;
  const std::string kind = header_main_value(*raw);
  if (ascii_equals_ignoring_case(kind, "inline")) return DispositionKind::Inline;
  if (ascii_equals_ignoring_case(kind, "attachment")) return DispositionKind::Attachment;
  return DispositionKind::Other;
}

std::optional<std::string> MimePart::disposition_param(std::string_view name) const {
  auto raw = first_raw_value(object_, "Content-Disposition");
  if (!raw) return std::nullopt;
  return header_param(*raw, name);
}

size_t MimePart::child_count() const {
  if (object_ == nullptr || !GMIME_IS_MULTIPART(object_)) return 0;
  const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object_));
  return count > 0 ? static_cast<size_t>(count) : 0;
}

std::vector<MimePart> MimePart::children() const {
  std::vector<MimePart> out;
  const size_t count = child_count();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    GMimeObject* child = g_mime_multipart_get_part(GMIME_MULTIPART(object_), static_cast<int>(i));
    if (child != nullptr) out.push_back(MimePart(child));
  }
  return out;
}

Expected<std::string, std::string> MimePart::decoded_bytes() const {
  if (object_ == nullptr) return std::string();
  std::unique_ptr<GMimeStream, StreamCloser> stream(g_mime_stream_mem_new());
  gssize written = 0;
  if (GMIME_IS_PART(object_)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object_));
    if (content == nullptr) return std::string();
    written = g_mime_data_wrapper_write_to_stream(content, stream.get());
  } else {
    // A multipart or an embedded message: its content as it stands, without its own headers.
    written = g_mime_object_write_content_to_stream(object_, nullptr, stream.get());
  }
  if (written < 0) return unexpected(std::string("cannot decode the part's content"));
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  if (bytes == nullptr || bytes->len == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::optional<std::string> MimePart::decoded_text() const {
  if (object_ == nullptr || !GMIME_IS_PART(object_)) return std::nullopt;
  auto bytes = decoded_bytes();
  if (!bytes) return std::nullopt;
  const std::optional<std::string> charset = content_type_param("charset");
  return decode_charset(*bytes, charset ? std::optional<std::string_view>(*charset) : std::nullopt);
}

std::vector<std::string> MimePart::header_values(std::string_view name) const {
  std::vector<std::string> raw = raw_values(headers_, name);
  // The top part's Content-* headers may live on its body part rather than on the message.
  if (raw.empty() && headers_ != object_) raw = raw_values(object_, name);
  std::vector<std::string> out;
  out.reserve(raw.size());
  for (const std::string& r : raw) out.push_back(decode_header_text(r));
  return out;
}

Expected<MimeMessage, std::string> MimeMessage::parse(std::string_view raw) {
  ensure_gmime_init();
  std::unique_ptr<GMimeStream, StreamCloser> stream(
      g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(raw.data()), raw.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream.get());
  // GMime decodes some header values while it parses (Subject, Message-ID, Content-* and their
  // parameters); its lenient RFC 2047 mode searches the rest of the header for every "=?",
  // quadratic in a long header of them. Nothing here reads those decoded values (headers are
  // decoded from their raw text by header_decoding.h), so the strict mode costs nothing. Set up
  // once and never freed: the parsed objects may keep a pointer to it.
  static GMimeParserOptions* const strict_options = [] {
    GMimeParserOptions* options = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_STRICT);
    return options;
  }();
  GMimeMessage* message = g_mime_parser_construct_message(parser, strict_options);
  g_object_unref(parser);
  if (message == nullptr) return unexpected(std::string("no RFC 822 message in the data"));
  return MimeMessage(message);
}

MimePart MimeMessage::root() const {
  GMimeObject* body = message_ ? g_mime_message_get_mime_part(message_) : nullptr;
  return MimePart(body, GMIME_OBJECT(message_));
}

MimeMessage::MimeMessage(MimeMessage&& other) noexcept : message_(other.message_) {
  other.message_ = nullptr;
}

MimeMessage& MimeMessage::operator=(MimeMessage&& other) noexcept {
  if (this != &other) {
    if (message_ != nullptr) g_object_unref(message_);
    message_ = other.message_;
    other.message_ = nullptr;
  }
  return *this;
}

MimeMessage::~MimeMessage() {
  if (message_ != nullptr) g_object_unref(message_);
}

std::optional<std::string> header_value(const MimePart& part, std::string_view name) {
  std::vector<std::string> values = part.header_values(name);
  if (values.empty()) return std::nullopt;
  std::string_view v = trim_unicode_whitespace(values.front());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> header_values(const MimePart& part, std::string_view name) {
  return part.header_values(name);
}

std::optional<UtcTime> parse_mail_date(std::string_view text) {
  ensure_gmime_init();
  const std::string s(text);
  GDateTime* date = g_mime_utils_header_decode_date(s.c_str());
  if (date == nullptr) return std::nullopt;
  const gint64 seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  UtcTime out;
  out.seconds = seconds;
  out.nanos = 0;
  return out;
}

std::optional<MimePart> part_at_path(const MimePart& root, std::string_view path) {
  MimePart current = root;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
    if (segment.empty()) return std::nullopt;
    size_t index = 0;
    for (char c : segment) {
      if (c < '0' || c > '9') return std::nullopt;
      if (index > (SIZE_MAX - 9) / 10) return std::nullopt;
      index = index * 10 + static_cast<size_t>(c - '0');
    }
    std::vector<MimePart> children = current.children();
    if (index >= children.size()) return std::nullopt;
    current = children[index];
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

std::optional<std::string> part_file_name(const MimePart& part) {
  std::optional<std::string> name = part.disposition_param("filename");
  if (!name) name = part.content_type_param("name");
  if (!name) return std::nullopt;
  std::string_view v = trim_unicode_whitespace(*name);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

}  // namespace tandrel

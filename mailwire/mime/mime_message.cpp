#include "mailwire/mime/mime_message.h"

#include <gmime/gmime.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/text/text_helpers.h"
#include "mailwire/mime/charset.h"
#include "mailwire/mime/gmime_global.h"
#include "mailwire/mime/header_decoding.h"
#include "mailwire/mime/mail_budgets.h"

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
  GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
  if (list == nullptr) return std::nullopt;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* header_name = header ? g_mime_header_get_name(header) : nullptr;
    if (header_name == nullptr || !ascii_equals_ignoring_case(header_name, name)) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    return std::string(raw ? raw : "");
  }
  return std::nullopt;
}

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using StreamPtr = std::unique_ptr<GMimeStream, ObjectUnref>;

constexpr size_t kReadPiece = 64 * 1024;

// The transfer encodings whose bytes must be decoded; the others stand as they are.
bool needs_decoder(GMimeContentEncoding encoding) {
  return encoding == GMIME_CONTENT_ENCODING_BASE64 ||
         encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
         encoding == GMIME_CONTENT_ENCODING_UUENCODE;
}

// Reads the decoded body of a leaf part piece by piece into `sink` until it returns false or the
// body ends. A multipart or an embedded message gives its content as it stands, without its own
// headers, written out whole first (those are not what budgets guard).
Expected<void, std::string> read_decoded(GMimeObject* object,
                                         const std::function<bool(std::string_view)>& sink) {
  if (object == nullptr) return {};
  if (!GMIME_IS_PART(object)) {
    StreamPtr mem(g_mime_stream_mem_new());
    if (g_mime_object_write_content_to_stream(object, nullptr, mem.get()) < 0) {
      return unexpected(std::string("cannot decode the part's content"));
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    if (bytes != nullptr && bytes->len > 0) {
      (void)sink(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
    }
    return {};
  }
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return {};
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  if (source == nullptr) return {};
  // A view of its own, so that reading leaves the part's stream where it was.
  StreamPtr view(g_mime_stream_substream(source, source->bound_start, source->bound_end));
  if (!view || g_mime_stream_reset(view.get()) < 0) {
    return unexpected(std::string("cannot decode the part's content"));
  }
  StreamPtr reader;
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (needs_decoder(encoding)) {
    reader.reset(g_mime_stream_filter_new(view.get()));
    GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(reader.get()), decoder);
    g_object_unref(decoder);
  } else {
    reader = std::move(view);
  }
  std::array<char, kReadPiece> buffer;
  while (true) {
    const gssize n = g_mime_stream_read(reader.get(), buffer.data(), buffer.size());
    // A part of a message whose header block was rewritten reads from a GMimeStreamCat, which
    // answers a read at its end with -1 rather than 0.
    if (n == 0 || (n < 0 && g_mime_stream_eos(reader.get()))) return {};
    if (n < 0) return unexpected(std::string("cannot decode the part's content"));
    if (!sink(std::string_view(buffer.data(), static_cast<size_t>(n)))) return {};
  }
}

bool is_line_end(std::string_view line) { return line.empty() || line == "\r"; }

// One header block as the parser reads it: its fields with where each stands in the raw text
// (through its last line end), and where the block stops (at its blank line, or at the first
// line that is no header field).
struct HeaderField {
  size_t start;
  size_t end;
  size_t colon;
  bool content_type;
};
struct HeaderBlock {
  std::vector<HeaderField> fields;
  size_t end = 0;
  size_t content_types = 0;
};

HeaderBlock scan_header_block(std::string_view raw, size_t pos) {
  HeaderBlock block;
  while (pos < raw.size()) {
    size_t nl = raw.find('\n', pos);
    const size_t line_end = nl == std::string_view::npos ? raw.size() : nl + 1;
    const std::string_view line =
        raw.substr(pos, (nl == std::string_view::npos ? raw.size() : nl) - pos);
    if (is_line_end(line)) break;
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    if (continuation) {
      if (block.fields.empty()) break;
      block.fields.back().end = line_end;
    } else {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) break;
      const std::string_view name = trim_unicode_whitespace(line.substr(0, colon));
      const bool content_type = ascii_equals_ignoring_case(name, "Content-Type");
      if (content_type) ++block.content_types;
      block.fields.push_back(HeaderField{pos, line_end, pos + colon, content_type});
    }
    pos = line_end;
  }
  block.end = pos;
  return block;
}

// The boundary of a multipart part, from the value of its (first) Content-Type field; none for
// any other type, or a multipart without one.
std::optional<std::string> multipart_boundary(std::string_view raw, const HeaderBlock& block) {
  for (const HeaderField& f : block.fields) {
    if (!f.content_type) continue;
    const std::string_view value = raw.substr(f.colon + 1, f.end - f.colon - 1);
    const std::string type = header_main_value(value);
    if (type.size() < 10 || !ascii_equals_ignoring_case(type.substr(0, 10), "multipart/")) {
      return std::nullopt;
    }
    auto boundary = header_param(value, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    return boundary;
  }
  return std::nullopt;
}

// The byte ranges of the second and later Content-Type fields in the header blocks of the parts
// below the top one. GMime reads a part by its last Content-Type, which turns a nested multipart
// into a text part showing its raw MIME source (or a text part into an empty multipart); mail
// readers take the first. The parts are found as GMime finds them: a line of "--", a boundary
// of an open multipart (the innermost that matches) and white space starts a part, the same with
// "--" after the boundary closes that multipart and every one inside it. One pass over the text;
// each boundary line costs a lookup of its text.
std::vector<std::pair<size_t, size_t>> nested_extra_content_types(std::string_view raw,
                                                                  size_t body_start,
                                                                  std::string top_boundary) {
  std::vector<std::pair<size_t, size_t>> drops;
  // The open multiparts, outermost first, and for each boundary text the levels that use it.
  std::vector<std::string> open;
  std::map<std::string, std::vector<size_t>, std::less<>> levels;
  auto push = [&](std::string boundary) {
    levels[boundary].push_back(open.size());
    open.push_back(std::move(boundary));
  };
  auto close_from = [&](size_t level) {
    while (open.size() > level) {
      auto it = levels.find(open.back());
      it->second.pop_back();
      if (it->second.empty()) levels.erase(it);
      open.pop_back();
    }
  };
  auto innermost = [&](std::string_view boundary) -> std::optional<size_t> {
    auto it = levels.find(boundary);
    if (it == levels.end()) return std::nullopt;
    return it->second.back();
  };
  push(std::move(top_boundary));
  size_t pos = body_start;
  while (!open.empty() && pos < raw.size()) {
    // The next line that begins with "--".
    size_t at = pos;
    if (raw.compare(pos, 2, "--") != 0) {
      const size_t found = raw.find("\n--", pos);
      if (found == std::string_view::npos) break;
      at = found + 1;
    }
    const size_t nl = raw.find('\n', at);
    const size_t next = nl == std::string_view::npos ? raw.size() : nl + 1;
    std::string_view text =
        raw.substr(at + 2, (nl == std::string_view::npos ? raw.size() : nl) - at - 2);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
      text.remove_suffix(1);
    }
    pos = next;
    if (text.ends_with("--")) {
      if (auto level = innermost(text.substr(0, text.size() - 2))) {
        close_from(*level);
        continue;
      }
    }
    const std::optional<size_t> level = innermost(text);
    if (!level) continue;
    close_from(*level + 1);
    const HeaderBlock block = scan_header_block(raw, next);
    if (block.content_types > 1) {
      bool first = true;
      for (const HeaderField& f : block.fields) {
        if (!f.content_type) continue;
        if (!first) drops.emplace_back(f.start, f.end);
        first = false;
      }
    }
    if (auto boundary = multipart_boundary(raw, block); boundary && open.size() < kMaxPartDepth) {
      push(std::move(*boundary));
    }
    pos = block.end;
  }
  return drops;
}

// The raw text rewritten as mail readers read it, when it needs to be: in the message's own
// header block the second and later Content-Type fields dropped (GMime takes the last, which
// turns a multipart into one text part showing the raw MIME source), fields over
// kMaxHeaderFieldBytes cut and fields past kMaxHeaderBlockBytes dropped; in the parts below it
// the later Content-Type fields dropped too. `block` replaces the text up to `end`; `drops` are
// ranges after `end` left out. None when nothing needs changing.
struct MessageRewrite {
  std::optional<std::string> block;
  size_t end = 0;
  std::vector<std::pair<size_t, size_t>> drops;
};

std::optional<MessageRewrite> rewrite_message(std::string_view raw) {
  const HeaderBlock top = scan_header_block(raw, 0);
  bool needed = top.content_types > 1;
  size_t total = 0;
  for (const HeaderField& f : top.fields) {
    total += f.end - f.start;
    if (f.end - f.start > kMaxHeaderFieldBytes) needed = true;
  }
  if (total > kMaxHeaderBlockBytes) needed = true;

  MessageRewrite out;
  out.end = top.end;
  if (auto boundary = multipart_boundary(raw, top)) {
    out.drops = nested_extra_content_types(raw, top.end, std::move(*boundary));
  }
  if (!needed && out.drops.empty()) return std::nullopt;
  if (!needed) return out;

  std::string& block = out.block.emplace();
  bool seen_content_type = false;
  for (const HeaderField& f : top.fields) {
    if (f.content_type) {
      if (seen_content_type) continue;
      seen_content_type = true;
    }
    std::string_view text = raw.substr(f.start, f.end - f.start);
    const bool cut = text.size() > kMaxHeaderFieldBytes;
    if (cut) text = text.substr(0, kMaxHeaderFieldBytes);
    if (block.size() + text.size() + 2 > kMaxHeaderBlockBytes) break;
    block.append(text);
    if (cut || block.back() != '\n') block += "\r\n";
  }
  return out;
}

// The charset the message declares for its first text part, when it is one whose 8-bit text
// is not UTF-8: raw 8-bit header text is written in it, as mail readers assume.
std::optional<std::string> declared_text_charset(GMimeObject* top) {
  std::vector<std::pair<GMimeObject*, size_t>> stack;
  if (top != nullptr) stack.emplace_back(top, 0);
  while (!stack.empty()) {
    auto [object, depth] = stack.back();
    stack.pop_back();
    if (GMIME_IS_MULTIPART(object)) {
      if (depth >= kMaxPartDepth) continue;
      const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
      for (int i = count - 1; i >= 0; --i) {
        GMimeObject* child = g_mime_multipart_get_part(GMIME_MULTIPART(object), i);
        if (child != nullptr) stack.emplace_back(child, depth + 1);
      }
      continue;
    }
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type == nullptr || !g_mime_content_type_is_type(type, "text", "*")) continue;
    auto raw = first_raw_value(object, "Content-Type");
    if (!raw) continue;
    auto label = header_param(*raw, "charset");
    if (!label) continue;
    auto name = canonical_charset(*label);
    if (!name) continue;
    if (*name == "UTF-8") return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// How much of one text part's body, and how many parts, are read for what the message says of
// its charsets.
constexpr size_t kCharsetEvidenceBodyBytes = 16 * 1024;
constexpr size_t kCharsetEvidenceParts = 1024;

bool is_structured_field(const char* name) {
  return ascii_equals_ignoring_case(name, "Content-Type") ||
         ascii_equals_ignoring_case(name, "Content-Disposition");
}

bool is_text_part(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr && g_mime_content_type_is_type(type, "text", "*");
}

void gather_fields(GMimeObject* object, MessageCharsets& into) {
  GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
  if (list == nullptr) return;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count && into.wants_more(); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = header ? g_mime_header_get_name(header) : nullptr;
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (name == nullptr || raw == nullptr) continue;
    gather_header_charsets(raw, is_structured_field(name), into);
  }
}

}  // namespace

// The bytes a message is read from, held for as long as the message: the raw text, the GLib
// array over it (which owns nothing), the charset the message declares for its text, and what
// the whole message says of its charsets, gathered once, when short undeclared text is first
// read.
struct MimeSource {
  std::string raw;
  GByteArray* array = nullptr;
  std::string charset_hint;
  GMimeMessage* message = nullptr;  // the parsed message, not owned

  const MessageCharsets& charsets() const {
    std::call_once(charsets_once_, [this] { charsets_ = gather_charsets(); });
    return *charsets_;
  }

  ~MimeSource() {
    if (array != nullptr) {
      // The bytes belong to `raw`: take them back out of the array before it is freed.
      (void)g_byte_array_steal(array, nullptr);
      g_byte_array_unref(array);
    }
  }

 private:
  // The charsets the text parts declare (in order: what the message declares for its text),
  // then every header field of the message and of its parts, then the bodies of its text parts:
  // text in a declared charset is known text, the rest undeclared bytes. The first
  // kCharsetEvidenceParts parts say enough.
  std::unique_ptr<MessageCharsets> gather_charsets() const {
    auto out = std::make_unique<MessageCharsets>();
    std::vector<GMimeObject*> parts;
    std::vector<std::pair<GMimeObject*, size_t>> stack;
    if (GMimeObject* top = message ? g_mime_message_get_mime_part(message) : nullptr) {
      stack.emplace_back(top, 0);
    }
    while (!stack.empty() && parts.size() < kCharsetEvidenceParts) {
      auto [object, depth] = stack.back();
      stack.pop_back();
      parts.push_back(object);
      if (!GMIME_IS_MULTIPART(object) || depth >= kMaxPartDepth) continue;
      const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
      for (int i = count - 1; i >= 0; --i) {
        GMimeObject* child = g_mime_multipart_get_part(GMIME_MULTIPART(object), i);
        if (child != nullptr) stack.emplace_back(child, depth + 1);
      }
    }
    for (GMimeObject* part : parts) {
      if (!is_text_part(part)) continue;
      auto raw = first_raw_value(part, "Content-Type");
      if (auto label = raw ? header_param(*raw, "charset") : std::nullopt) {
        out->add_declared(*label);
      }
    }
    if (message != nullptr) gather_fields(GMIME_OBJECT(message), *out);
    for (GMimeObject* part : parts) {
      if (!out->wants_more()) break;
      gather_fields(part, *out);
    }
    for (GMimeObject* part : parts) {
      if (!out->wants_known_text() && !out->wants_undeclared()) break;
      if (!GMIME_IS_PART(part) || !is_text_part(part)) continue;
      const MimePart view(part, nullptr, nullptr);
      const std::optional<std::string> label = view.content_type_param("charset");
      const bool declared = label && canonical_charset(*label);
      if (declared && !out->wants_known_text()) continue;
      auto prefix = view.decoded_prefix(kCharsetEvidenceBodyBytes);
      if (!prefix) continue;
      if (declared) {
        out->add_known_text(decode_charset(prefix->bytes, *label));
      } else if (is_valid_utf8(prefix->bytes)) {
        out->add_known_text(prefix->bytes);
      } else {
        out->add_undeclared(prefix->bytes);
      }
    }
    out->seal();
    return out;
  }

  mutable std::once_flag charsets_once_;
  mutable std::unique_ptr<MessageCharsets> charsets_;
};

std::string MimePart::read_undeclared(std::string bytes, bool in_header) const {
  if (is_valid_utf8(bytes)) return bytes;
  if (source_ != nullptr && source_->message != nullptr && is_short_undeclared_text(bytes)) {
    return source_->charsets().decode(bytes);
  }
  if (in_header && source_ != nullptr && !source_->charset_hint.empty()) {
    return decode_charset_owned(std::move(bytes), source_->charset_hint);
  }
  return decode_charset_owned(std::move(bytes), std::nullopt);
}

UndeclaredReader MimePart::header_reader() const {
  return [part = *this](std::string_view bytes) {
    return part.read_undeclared(std::string(bytes), true);
  };
}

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
  return header_param(*raw, name, header_reader());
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
  return header_param(*raw, name, header_reader());
}

bool MimePart::is_multipart() const { return object_ != nullptr && GMIME_IS_MULTIPART(object_); }

size_t MimePart::child_count() const {
  if (!is_multipart()) return 0;
  const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object_));
  return count > 0 ? static_cast<size_t>(count) : 0;
}

MimePart MimePart::child(size_t index) const {
  GMimeObject* c = g_mime_multipart_get_part(GMIME_MULTIPART(object_), static_cast<int>(index));
  return MimePart(c, nullptr, source_);
}

std::vector<MimePart> MimePart::children() const {
  std::vector<MimePart> out;
  const size_t count = child_count();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    GMimeObject* c = g_mime_multipart_get_part(GMIME_MULTIPART(object_), static_cast<int>(i));
    if (c != nullptr) out.push_back(MimePart(c, nullptr, source_));
  }
  return out;
}

Expected<std::string, std::string> MimePart::decoded_bytes() const {
  std::string out;
  auto r = read_decoded(object_, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!r) return unexpected(r.error());
  return out;
}

Expected<DecodedPrefix, std::string> MimePart::decoded_prefix(size_t max_bytes) const {
  DecodedPrefix out;
  auto r = read_decoded(object_, [&](std::string_view piece) {
    const size_t room = max_bytes - out.bytes.size();
    if (piece.size() > room) {
      out.bytes.append(piece.substr(0, room));
      out.complete = false;
      return false;
    }
    out.bytes.append(piece);
    return true;
  });
  if (!r) return unexpected(r.error());
  return out;
}

Expected<uint64_t, std::string> MimePart::decoded_size() const {
  uint64_t size = 0;
  auto r = read_decoded(object_, [&](std::string_view piece) {
    size += piece.size();
    return true;
  });
  if (!r) return unexpected(r.error());
  return size;
}

Expected<void, std::string> MimePart::write_decoded(
    const std::function<bool(std::string_view)>& sink) const {
  return read_decoded(object_, sink);
}

std::optional<std::string> MimePart::decoded_text() const {
  if (object_ == nullptr || !GMIME_IS_PART(object_)) return std::nullopt;
  auto bytes = decoded_bytes();
  if (!bytes) return std::nullopt;
  const std::optional<std::string> charset = content_type_param("charset");
  if (charset && canonical_charset(*charset)) {
    return decode_charset_owned(std::move(*bytes), charset);
  }
  return read_undeclared(std::move(*bytes), false);
}

std::optional<DecodedText> MimePart::decoded_text(size_t max_bytes) const {
  if (object_ == nullptr || !GMIME_IS_PART(object_)) return std::nullopt;
  auto prefix = decoded_prefix(max_bytes);
  if (!prefix) return std::nullopt;
  const std::optional<std::string> charset = content_type_param("charset");
  DecodedText out;
  out.complete = prefix->complete;
  out.text = charset && canonical_charset(*charset)
                 ? decode_charset_owned(std::move(prefix->bytes), charset)
                 : read_undeclared(std::move(prefix->bytes), false);
  // A character the cut split in two decodes to U+FFFD at the very end.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (!out.complete && out.text.ends_with(kReplacement)) {
    out.text.resize(out.text.size() - kReplacement.size());
  }
  return out;
}

std::vector<std::string> MimePart::header_values(std::string_view name) const {
  std::vector<std::string> raw = raw_values(headers_, name);
  // The top part's Content-* headers may live on its body part rather than on the message.
  if (raw.empty() && headers_ != object_) raw = raw_values(object_, name);
  std::vector<std::string> out;
  out.reserve(raw.size());
  const UndeclaredReader reader = header_reader();
  for (const std::string& r : raw) out.push_back(decode_header_text(r, reader));
  return out;
}

Expected<MimeMessage, std::string> MimeMessage::parse(std::string raw) {
  ensure_gmime_init();
  auto source = std::make_unique<MimeSource>();
  source->raw = std::move(raw);
  std::string& bytes = source->raw;
  // The array lends the bytes to GMime: GMime only reads them, and MimeSource takes them back.
  source->array = g_byte_array_new_take(reinterpret_cast<guint8*>(bytes.data()), bytes.size());
  StreamPtr whole(g_mime_stream_mem_new_with_byte_array(source->array));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(whole.get()), FALSE);

  StreamPtr input;
  std::string rewritten;
  std::optional<MessageRewrite> rewrite = rewrite_message(bytes);
  if (rewrite && !rewrite->drops.empty()) {
    // Fields inside the body are left out: the message is written out again once, without
    // them, and read from that text (rare: only mail with doubled part headers).
    std::string text = rewrite->block ? std::move(*rewrite->block) : bytes.substr(0, rewrite->end);
    size_t from = rewrite->end;
    for (const auto& [start, end] : rewrite->drops) {
      text.append(bytes, from, start - from);
      from = end;
    }
    text.append(bytes, from, std::string::npos);
    whole.reset();
    (void)g_byte_array_steal(source->array, nullptr);
    g_byte_array_unref(source->array);
    bytes = std::move(text);
    source->array = g_byte_array_new_take(reinterpret_cast<guint8*>(bytes.data()), bytes.size());
    input.reset(g_mime_stream_mem_new_with_byte_array(source->array));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(input.get()), FALSE);
  } else if (rewrite) {
    // The new header block in front of the rest of the message as it stands.
    rewritten = std::move(*rewrite->block);
    StreamPtr head(g_mime_stream_mem_new_with_buffer(rewritten.data(), rewritten.size()));
    StreamPtr rest(g_mime_stream_substream(whole.get(), static_cast<gint64>(rewrite->end),
                                           static_cast<gint64>(bytes.size())));
    input.reset(g_mime_stream_cat_new());
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(input.get()), head.get());
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(input.get()), rest.get());
  } else {
    input = std::move(whole);
  }

  GMimeParser* parser = g_mime_parser_new_with_stream(input.get());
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
  if (auto hint = declared_text_charset(g_mime_message_get_mime_part(message))) {
    source->charset_hint = std::move(*hint);
  }
  source->message = message;
  return MimeMessage(std::move(source), message);
}

MimeMessage::MimeMessage(std::unique_ptr<MimeSource> source, _GMimeMessage* message)
    : source_(std::move(source)), message_(message) {}

MimePart MimeMessage::root() const {
  GMimeObject* body = message_ ? g_mime_message_get_mime_part(message_) : nullptr;
  return MimePart(body, GMIME_OBJECT(message_), source_.get());
}

void MimeMessage::release() {
  // The message first: its parts hold the streams over the source's bytes.
  if (message_ != nullptr) g_object_unref(message_);
  message_ = nullptr;
  source_.reset();
}

MimeMessage::MimeMessage(MimeMessage&& other) noexcept
    : source_(std::move(other.source_)), message_(std::exchange(other.message_, nullptr)) {}

MimeMessage& MimeMessage::operator=(MimeMessage&& other) noexcept {
  if (this != &other) {
    release();
    source_ = std::move(other.source_);
    message_ = std::exchange(other.message_, nullptr);
  }
  return *this;
}

MimeMessage::~MimeMessage() { release(); }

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

namespace {

// The ids of a References or In-Reply-To value: every "<...>" in it, or, in a value that holds
// none, every word (senders that leave the brackets off), each given its brackets.
std::vector<std::string> message_ids_in(std::string_view value, size_t max_id_bytes) {
  std::vector<std::string> ids;
  auto keep = [&](std::string_view id) {
    id = trim_unicode_whitespace(id);
    if (id.empty() || id.size() + 2 > max_id_bytes) return;
    ids.push_back("<" + std::string(id) + ">");
  };
  bool bracketed = false;
  for (size_t i = 0; i < value.size();) {
    const size_t open = value.find('<', i);
    if (open == std::string_view::npos) break;
    const size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inside = value.substr(open + 1, close - open - 1);
    // A "<" inside starts the next id: the earlier one was never closed.
    const size_t again = inside.rfind('<');
    keep(again == std::string_view::npos ? inside : inside.substr(again + 1));
    bracketed = true;
    i = close + 1;
  }
  if (bracketed) return ids;
  for (size_t i = 0; i < value.size();) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
    size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '\t' && value[j] != ',') ++j;
    if (j > i) keep(value.substr(i, j - i));
    i = j;
  }
  return ids;
}

}  // namespace

std::vector<std::string> thread_references(const MimePart& root, size_t max_ids,
                                           size_t max_id_bytes) {
  std::vector<std::string> ids;
  if (auto references = header_value(root, "References")) {
    ids = message_ids_in(*references, max_id_bytes);
  }
  if (ids.empty()) {
    if (auto replied = header_value(root, "In-Reply-To")) {
      std::vector<std::string> one = message_ids_in(*replied, max_id_bytes);
      if (one.size() == 1) ids = std::move(one);
    }
  }
  if (max_ids > 0 && ids.size() > max_ids) {
    ids.erase(ids.begin() + 1, ids.end() - static_cast<std::ptrdiff_t>(max_ids - 1));
  }
  return ids;
}

std::optional<MimePart> part_at_path(const MimePart& root, std::string_view path) {
  MimePart current = root;
  size_t start = 0;
  bool at_root = true;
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
    if (at_root && !root.is_multipart()) {
      // The only part of a single-part message: "0" and nothing below it.
      if (index != 0 || dot != std::string_view::npos) return std::nullopt;
      return root;
    }
    at_root = false;
    if (index >= current.child_count()) return std::nullopt;
    current = current.child(index);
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

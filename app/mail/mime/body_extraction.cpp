/*
 * Turns a parsed MIME tree into display-ready body data. extract_mail_body drives the work: it
 * searches the tree for a plain and an HTML body, derives text and preview from whichever is
 * usable, then walks the tree twice more, for inline images and for attachments. The HTML path is
 * a pipeline whose order matters: whole elements are cut out, remaining tags become separators,
 * entities are decoded, and white space is normalised last. The walks share no state beyond the
 * map or list passed down by reference.
 */
#include "app/mail/mime/body_extraction.h"

#include <openssl/evp.h>

#include <array>
#include <map>
#include <utility>

#include "core/records/mail_preview.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// The buffer has one byte more than the base64 text because EVP_EncodeBlock also writes a
// terminating NUL. For 4 input bytes that is 4 * ((4 + 2) / 3) + 1 = 9; the call returns 8 and the
// resize drops the NUL. The length is narrowed to int, which fits because the caller caps images
// at kMaxInlineImageBytes.
std::string base64_standard(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The text body of the first part (the part itself, then its sub-parts, depth first) of the
// wanted type whose body decodes and is not blank.
std::optional<std::string> find_part_body(const MimePart& part, std::string_view wanted) {
  if (ascii_equals_ignoring_case(part.mime_type(), wanted)) {
    std::optional<std::string> text = part.decoded_text();
    if (text && !is_blank(*text)) return text;
  }
  for (const MimePart& child : part.children()) {
    if (auto found = find_part_body(child, wanted)) return found;
  }
  return std::nullopt;
}

using InlineImages = std::map<std::string, std::pair<std::string, std::string>>;

// Fills the map from bare Content-ID to a pair of MIME type and base64 data. The header value
// "<logo@x>" is stored under "logo@x", the form a cid: reference uses.
void collect_inline_images(const MimePart& part, InlineImages& images) {
  if (std::optional<std::string> cid = header_value(part, "Content-ID")) {
    std::string_view key = trim_unicode_whitespace(*cid);
    while (!key.empty() && key.front() == '<') key.remove_prefix(1);
    while (!key.empty() && key.back() == '>') key.remove_suffix(1);
    key = trim_unicode_whitespace(key);
    const std::string type = part.mime_type();
    // The first image stored under an id wins. Testing the map before decoding also spares the
    // work of decoding a duplicate.
    if (!key.empty() && istarts_with(type, "image/") && !images.count(std::string(key))) {
      auto bytes = part.decoded_bytes();
      // A part that fails here leaves its id free, so a later part with the same id can still
      // claim it.
      if (bytes && !bytes->empty() && bytes->size() <= kMaxInlineImageBytes) {
        images.emplace(std::string(key), std::make_pair(type, base64_standard(*bytes)));
      }
    }
  }
  for (const MimePart& child : part.children()) collect_inline_images(child, images);
}

std::string replace_cid_references(std::string_view html, const InlineImages& images) {
  // The lowered copy serves to find "cid:" in any letter case, while output is cut from the
  // original. This relies on both having the same byte length, so that an offset in one is valid
  // in the other.
  const std::string lowered = ascii_lowercase(html);
  std::string out;
  out.reserve(html.size());
  size_t cursor = 0;
  while (true) {
    const size_t at = lowered.find("cid:", cursor);
    if (at == std::string::npos) break;
    out.append(html.substr(cursor, at - cursor));
    const size_t ref_start = at + 4;
    size_t ref_end = ref_start;
    // The reference runs up to a quote, a closing parenthesis, white space or an angle bracket,
    // which covers quoted attributes, unquoted ones and CSS url(...). No scheme prefix is included
    // in the lookup key, and the id must match the map key byte for byte.
    while (ref_end < html.size()) {
      const char c = html[ref_end];
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == ')' ||
          c == '<' || c == '>') {
        break;
      }
      ++ref_end;
    }
    const std::string ref(html.substr(ref_start, ref_end - ref_start));
    if (auto it = images.find(ref); it != images.end()) {
      out += "data:";
      out += it->second.first;
      out += ";base64,";
      out += it->second.second;
    } else {
      // An id without a stored image is copied through unchanged, in its original letter case.
      out.append(html.substr(at, ref_end - at));
    }
    // Continuing behind the reference means inserted image data is never searched for further
    // references.
    cursor = ref_end;
  }
  out.append(html.substr(cursor));
  return out;
}

// Walks the sub-parts of `part`; returns false once the list is full, which ends the whole walk.
bool collect_attachments(const MimePart& part, const std::string& prefix,
                         std::vector<MailAttachment>& list) {
  const std::vector<MimePart> children = part.children();
  for (size_t i = 0; i < children.size(); ++i) {
    if (list.size() >= kMaxAttachments) return false;
    const MimePart& child = children[i];
    // The path is built from zero-based child indexes: the second child of the root's first child
    // is "0.1". Skipped siblings count too, so the path gives the real position in the tree, not a
    // position in the list.
    const std::string path = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
    const std::string type = child.mime_type();
    bool is_attachment = false;
    // An explicit attachment disposition is tested first, so it overrides the type rules below: a
    // text file sent this way is listed, and a part with children is listed as one entry without
    // walking into it.
    if (child.disposition() == DispositionKind::Attachment) {
      is_attachment = true;
    } else if (child.child_count() > 0) {
      if (!collect_attachments(child, path, list)) return false;
      continue;
    } else if (istarts_with(type, "text/") || istarts_with(type, "multipart/")) {
      // Without that disposition, text leaves count as body material and childless multiparts as
      // empty containers.
      continue;
    } else if (!child.header_values("Content-ID").empty() && istarts_with(type, "image/")) {
      continue;
    } else {
      is_attachment = true;
    }
    if (!is_attachment) continue;
    MailAttachment attachment;
    attachment.id = make_prefixed_id("attachment");
    attachment.filename = part_file_name(child);
    attachment.mime_type = type;
    auto bytes = child.decoded_bytes();
    attachment.size_bytes = bytes ? bytes->size() : 0;
    attachment.part_path = path;
    list.push_back(std::move(attachment));
  }
  return true;
}

bool is_block_element(std::string_view name) {
  static constexpr std::array<std::string_view, 25> kBlocks = {
      "p",     "br",     "tr",     "li",     "ul",      "ol",      "dl",        "dt",  "dd",
      "hr",    "h1",     "h2",     "h3",     "h4",      "h5",      "h6",        "div", "pre",
      "table", "header", "footer", "figure", "section", "article", "blockquote"};
  for (std::string_view b : kBlocks) {
    if (b == name) return true;
  }
  return false;
}

// Cuts out each element of this name together with its content. The name must be given in lower
// case, since it is compared with a lowered copy of the text.
std::string remove_element(const std::string& text, std::string_view name) {
  const std::string lowered = ascii_lowercase(text);
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::string out;
  size_t cursor = 0;
  while (true) {
    size_t match = lowered.find(open, cursor);
    while (match != std::string::npos) {
      const size_t after = match + open.size();
      // The character after the name must end it, otherwise removing "head" would also take
      // "<header>": there the next character is 'e', so the search moves on.
      if (after >= lowered.size() || !is_ascii_alnum(lowered[after])) break;
      match = lowered.find(open, match + 1);
    }
    if (match == std::string::npos) {
      out.append(text, cursor, std::string::npos);
      return out;
    }
    out.append(text, cursor, match - cursor);
    const size_t gt = lowered.find('>', match + open.size());
    // When the opening tag or the element is never closed, everything from the tag onward is
    // dropped, so script or style source cannot leak into the readable text.
    if (gt == std::string::npos) return out;
    const size_t end = lowered.find(close, gt + 1);
    if (end == std::string::npos) return out;
    cursor = end + close.size();
  }
}

// Each closed tag leaves a separator, so text from neighbouring elements does not run together:
// "<td>1</td><td>2</td>" becomes " 1  2 ". Surplus breaks are left for normalize_body_text to
// reduce.
std::string tags_to_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string tag;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      tag.clear();
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      // Leading slashes are dropped and the name ends at the first non-alphanumeric character, so
      // "<p class=x>", "</p>" and "<br/>" yield "p", "p" and "br".
      std::string_view name = tag;
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      size_t n = 0;
      while (n < name.size() && is_ascii_alnum(name[n])) ++n;
      out += is_block_element(ascii_lowercase(name.substr(0, n))) ? '\n' : ' ';
    } else if (in_tag) {
      tag += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Expects a valid code point, which numeric_reference ensures by rejecting surrogates and values
// above 0x10FFFF. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Parses the text between '&' and ';': "#65" and "#x41" (4 * 16 + 1) both give 65, the letter A.
// An empty result makes the caller keep the reference as written.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.front() == 'x' || digits.front() == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checking after every digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit accumulator cannot wrap however many digits follow.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Works in a single pass and does not rescan its output, so "&amp;lt;" becomes the literal "&lt;"
// and not "<".
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const size_t semi = text.find(';', i + 1);
    if (semi != std::string_view::npos) {
      const std::string_view name = text.substr(i + 1, semi - i - 1);
      std::optional<std::string> replacement;
      // Eight characters suffice for the names below and for the largest code point, "#x10FFFF".
      if (!name.empty() && name.size() <= 8) {
        if (name == "lt")
          replacement = "<";
        else if (name == "gt")
          replacement = ">";
        else if (name == "amp")
          replacement = "&";
        else if (name == "nbsp")
          replacement = " ";
        else if (name == "quot")
          replacement = "\"";
        else if (name == "apos")
          replacement = "'";
        else if (auto c = numeric_reference(name)) {
          replacement.emplace();
          append_utf8(*replacement, *c);
        }
      }
      if (replacement) {
        out += *replacement;
        i = semi + 1;
        continue;
      }
    }
    // Just the ampersand is consumed, so a real reference behind a stray one is still found: in
    // "&x &lt;" the first lookup sees "x &lt" and fails, and the later '&' then decodes.
    out += '&';
    ++i;
  }
  return out;
}

}  // namespace

std::string normalize_body_text(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      // CRLF counts as one break, while a lone CR becomes a break of its own.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified += text[i];
    }
  }
  std::string out;
  out.reserve(unified.size());
  bool previous_blank = false;
  bool first = true;
  size_t start = 0;
  while (start < unified.size()) {
    size_t end = unified.find('\n', start);
    if (end == std::string::npos) end = unified.size();
    std::string_view line = std::string_view(unified).substr(start, end - start);
    // Trailing white space only; the indentation stays.
    std::string_view trimmed = trim_unicode_whitespace(line);
    if (!trimmed.empty()) {
      // The trimmed view points into the same line, so the pointer difference is the width of the
      // indentation: for "  ab  " it is 2, plus 2 characters, keeping "  ab".
      line = line.substr(0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
    } else {
      line = {};
    }
    const bool blank = line.empty();
    // The first blank line of a run is kept: "a", three blank lines and "b" come out with one
    // blank line between them.
    if (!(blank && previous_blank)) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    previous_blank = blank;
    start = end + 1;
  }
  // This last trim covers the whole text, so the first line loses its indentation although later
  // lines keep theirs.
  return std::string(trim_unicode_whitespace(out));
}

std::string html_to_text(std::string_view html) {
  std::string text(html);
  // These elements must go while their tags still exist; once tags are separators, script source
  // would look like ordinary text. Decoding comes after tag handling so that an escaped
  // "&lt;b&gt;" survives as visible text.
  for (std::string_view name : {"script", "style", "head"}) text = remove_element(text, name);
  return normalize_body_text(decode_entities(tags_to_separators(text)));
}

MailBodyParts extract_mail_body(const MimeMessage& message) {
  const MimePart root = message.root();
  MailBodyParts parts;

  std::optional<std::string> plain;
  if (auto found = find_part_body(root, "text/plain")) {
    std::string normalized = normalize_body_text(*found);
    if (!normalized.empty()) plain = std::move(normalized);
  }
  // Looked up even when plain text was found, because body_html is filled independently of
  // body_text.
  std::optional<std::string> html = find_part_body(root, "text/html");

  if (plain) {
    parts.body_text = std::move(plain);
  } else if (html) {
    std::string text = html_to_text(*html);
    if (!text.empty()) parts.body_text = std::move(text);
  }
  if (parts.body_text) parts.preview_text = truncate_preview(collapse_whitespace(*parts.body_text));

  InlineImages images;
  collect_inline_images(root, images);
  // With no images the HTML is moved out, so this must stay after html_to_text has read it.
  if (html)
    parts.body_html = images.empty() ? std::move(*html) : replace_cid_references(*html, images);

  collect_attachments(root, "", parts.attachments);
  return parts;
}

}  // namespace tandrel

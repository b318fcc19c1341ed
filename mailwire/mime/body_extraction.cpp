#include "mailwire/mime/body_extraction.h"

#include <openssl/evp.h>

#include <array>
#include <map>
#include <utility>

#include "core/records/mail_preview.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"
#include "core/text/utf8.h"

namespace tandrel {
namespace {

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string base64_standard(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The text body of the first part (the part itself, then its sub-parts, depth first) of the
// wanted type whose body decodes and is not blank. A sub-part sent as an attachment, and all it
// holds, is never the body: it is listed as an attachment instead, and a .txt file next to an
// HTML body must not be shown (or handed on) as the mail's text. The top part is looked at
// whatever its disposition: a message that is one attached file has nothing else to show, and
// the attachment list has no path for the top part.
std::optional<std::string> find_part_body(const MimePart& part, std::string_view wanted,
                                          bool is_top = true) {
  if (!is_top && part.disposition() == DispositionKind::Attachment) return std::nullopt;
  if (ascii_equals_ignoring_case(part.mime_type(), wanted)) {
    std::optional<std::string> text = part.decoded_text();
    if (text && !is_blank(*text)) return text;
  }
  for (const MimePart& child : part.children()) {
    if (auto found = find_part_body(child, wanted, false)) return found;
  }
  return std::nullopt;
}

using InlineImages = std::map<std::string, std::pair<std::string, std::string>>;

void collect_inline_images(const MimePart& part, InlineImages& images) {
  if (std::optional<std::string> cid = header_value(part, "Content-ID")) {
    std::string_view key = trim_unicode_whitespace(*cid);
    while (!key.empty() && key.front() == '<') key.remove_prefix(1);
    while (!key.empty() && key.back() == '>') key.remove_suffix(1);
    key = trim_unicode_whitespace(key);
    const std::string type = part.mime_type();
    if (!key.empty() && istarts_with(type, "image/") && !images.count(std::string(key))) {
      auto bytes = part.decoded_bytes();
      if (bytes && !bytes->empty() && bytes->size() <= kMaxInlineImageBytes) {
        images.emplace(std::string(key), std::make_pair(type, base64_standard(*bytes)));
      }
    }
  }
  for (const MimePart& child : part.children()) collect_inline_images(child, images);
}

// Every reference to an image copies the whole image, so the copies share one budget: a
// reference whose data: URI no longer fits stays a cid: link. Output: at most the HTML's size
// plus kMaxInlinedImageTextBytes.
std::string replace_cid_references(std::string_view html, const InlineImages& images) {
  const std::string lowered = ascii_lowercase(html);
  std::string out;
  out.reserve(html.size());
  size_t budget = kMaxInlinedImageTextBytes;
  size_t cursor = 0;
  while (true) {
    const size_t at = lowered.find("cid:", cursor);
    if (at == std::string::npos) break;
    out.append(html.substr(cursor, at - cursor));
    const size_t ref_start = at + 4;
    size_t ref_end = ref_start;
    while (ref_end < html.size()) {
      const char c = html[ref_end];
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == ')' ||
          c == '<' || c == '>') {
        break;
      }
      ++ref_end;
    }
    const std::string ref(html.substr(ref_start, ref_end - ref_start));
    const auto it = images.find(ref);
    size_t uri_size = 0;
    if (it != images.end()) {
      const auto& [type, base64] = it->second;
      uri_size = std::string_view("data:;base64,").size() + type.size() + base64.size();
    }
    if (it != images.end() && uri_size <= budget) {
      budget -= uri_size;
      out += "data:";
      out += it->second.first;
      out += ";base64,";
      out += it->second.second;
    } else {
      out.append(html.substr(at, ref_end - at));
    }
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
    const std::string path = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
    const std::string type = child.mime_type();
    bool is_attachment = false;
    if (child.disposition() == DispositionKind::Attachment) {
      is_attachment = true;
    } else if (child.child_count() > 0) {
      if (!collect_attachments(child, path, list)) return false;
      continue;
    } else if (istarts_with(type, "text/") || istarts_with(type, "multipart/")) {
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
      if (after >= lowered.size() || !is_ascii_alnum(lowered[after])) break;
      match = lowered.find(open, match + 1);
    }
    if (match == std::string::npos) {
      out.append(text, cursor, std::string::npos);
      return out;
    }
    out.append(text, cursor, match - cursor);
    const size_t gt = lowered.find('>', match + open.size());
    if (gt == std::string::npos) return out;
    const size_t end = lowered.find(close, gt + 1);
    if (end == std::string::npos) return out;
    cursor = end + close.size();
  }
}

// Tags become separators: LF for a block element, a space for any other tag. The name of a tag
// is its text after any leading "/", up to the first byte that is not an ASCII letter or digit.
// It is read as the tag goes by, and only its first bytes are kept (no block element's name is
// longer), so a long tag costs no more than its length. A ">" outside a tag repeats the last
// tag's separator; a tag still open at the end is dropped.
std::string tags_to_separators(std::string_view text) {
  constexpr size_t kLongestBlockName = std::string_view("blockquote").size();
  enum class NamePart { LeadingSlashes, Name, After };
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  NamePart where = NamePart::After;
  std::string name;  // lower-cased; one byte past the longest block name at most
  char separator = ' ';
  bool separator_known = true;  // before any tag the name is empty
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
      where = NamePart::LeadingSlashes;
      name.clear();
      separator_known = false;
    } else if (c == '>') {
      in_tag = false;
      if (!separator_known) {
        separator = is_block_element(name) ? '\n' : ' ';
        separator_known = true;
      }
      out += separator;
    } else if (in_tag) {
      if (where == NamePart::LeadingSlashes && c != '/') where = NamePart::Name;
      if (where == NamePart::Name) {
        if (!is_ascii_alnum(c)) {
          where = NamePart::After;
        } else if (name.size() <= kLongestBlockName) {
          name += ascii_lower(c);
        }
      }
    } else {
      out += c;
    }
  }
  return out;
}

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
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // A ";" further away than the longest name cannot end an entity: looking no further keeps
    // a text of "&" alone linear.
    const size_t semi_in_reach = text.substr(i + 1, kMaxEntityNameBytes + 1).find(';');
    if (semi_in_reach != std::string_view::npos) {
      const size_t semi = i + 1 + semi_in_reach;
      const std::string_view name = text.substr(i + 1, semi - i - 1);
      std::optional<std::string> replacement;
      if (!name.empty()) {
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
    out += '&';
    ++i;
  }
  return out;
}

std::string normalize_body_text(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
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
      line = line.substr(0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
    } else {
      line = {};
    }
    const bool blank = line.empty();
    if (!(blank && previous_blank)) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    previous_blank = blank;
    start = end + 1;
  }
  return std::string(trim_unicode_whitespace(out));
}

std::string html_to_text(std::string_view html) {
  std::string text(html);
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
  if (html)
    parts.body_html = images.empty() ? std::move(*html) : replace_cid_references(*html, images);

  collect_attachments(root, "", parts.attachments);
  return parts;
}

}  // namespace tandrel

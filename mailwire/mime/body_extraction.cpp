#include "mailwire/mime/body_extraction.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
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

// The first position at or after `from` where `pattern` (lower-case ASCII) stands in `text`,
// ASCII case-insensitively. The pattern is a few bytes, so this is linear in the text.
size_t find_ascii_ci(std::string_view text, std::string_view pattern, size_t from) {
  if (pattern.empty() || text.size() < pattern.size()) return std::string_view::npos;
  const char first = pattern.front();
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (ascii_lower(text[i]) != first) continue;
    size_t k = 1;
    while (k < pattern.size() && ascii_lower(text[i + k]) == pattern[k]) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// The HTML-to-text passes, each in place: every pass writes no more than it reads, so one copy
// of the HTML serves them all.

// Drops every element `name` (script, style, head) from its opening pattern through its closing
// tag; an element without the end of its opening tag, or without a closing tag, drops the rest.
void remove_element_in_place(std::string& text, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  size_t read = 0;
  size_t write = 0;
  auto keep = [&](size_t upto) {
    if (write != read) std::memmove(text.data() + write, text.data() + read, upto - read);
    write += upto - read;
    read = upto;
  };
  while (true) {
    size_t match = find_ascii_ci(text, open, read);
    while (match != std::string::npos) {
      const size_t after = match + open.size();
      if (after >= text.size() || !is_ascii_alnum(text[after])) break;
      match = find_ascii_ci(text, open, match + 1);
    }
    if (match == std::string::npos) {
      keep(text.size());
      break;
    }
    keep(match);
    const size_t gt = text.find('>', match + open.size());
    if (gt == std::string::npos) break;
    const size_t end = find_ascii_ci(text, close, gt + 1);
    if (end == std::string::npos) break;
    read = end + close.size();
  }
  text.resize(write);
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

// Tags become separators: LF for a block element, a space for any other tag. The name of a tag
// is its text after any leading "/", up to the first byte that is not an ASCII letter or digit.
// It is read as the tag goes by, and only its first bytes are kept (no block element's name is
// longer), so a long tag costs no more than its length. A ">" outside a tag repeats the last
// tag's separator; a tag still open at the end is dropped.
void tags_to_separators_in_place(std::string& text) {
  constexpr size_t kLongestBlockName = std::string_view("blockquote").size();
  enum class NamePart { LeadingSlashes, Name, After };
  size_t write = 0;
  bool in_tag = false;
  NamePart where = NamePart::After;
  std::string name;  // lower-cased; one byte past the longest block name at most
  char separator = ' ';
  bool separator_known = true;  // before any tag the name is empty
  for (size_t read = 0; read < text.size(); ++read) {
    const char c = text[read];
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
      text[write++] = separator;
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
      text[write++] = c;
    }
  }
  text.resize(write);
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

// Every replacement is no longer than its reference ("&#65536;" is eight bytes for a
// four-byte character), so the output never overtakes the input.
void decode_entities_in_place(std::string& text) {
  size_t write = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      text[write++] = text[i++];
      continue;
    }
    // A ";" further away than the longest name cannot end an entity: looking no further keeps
    // a text of "&" alone linear.
    const size_t semi_in_reach =
        std::string_view(text).substr(i + 1, kMaxEntityNameBytes + 1).find(';');
    if (semi_in_reach != std::string_view::npos) {
      const size_t semi = i + 1 + semi_in_reach;
      const std::string_view name = std::string_view(text).substr(i + 1, semi - i - 1);
      char replacement[4];
      size_t length = 0;
      if (!name.empty()) {
        if (name == "lt") {
          replacement[length++] = '<';
        } else if (name == "gt") {
          replacement[length++] = '>';
        } else if (name == "amp") {
          replacement[length++] = '&';
        } else if (name == "nbsp") {
          replacement[length++] = ' ';
        } else if (name == "quot") {
          replacement[length++] = '"';
        } else if (name == "apos") {
          replacement[length++] = '\'';
        } else if (auto c = numeric_reference(name)) {
          std::string encoded;
          append_utf8(encoded, *c);
          length = encoded.size();
          std::memcpy(replacement, encoded.data(), length);
        }
      }
      if (length > 0) {
        std::memcpy(text.data() + write, replacement, length);
        write += length;
        i = semi + 1;
        continue;
      }
    }
    text[write++] = '&';
    ++i;
  }
  text.resize(write);
}

// The end of the line's content once trailing white space is dropped.
size_t right_trimmed_end(std::string_view line) {
  const std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty()) return 0;
  return static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size();
}

void normalize_in_place(std::string& text) {
  size_t write = 0;
  size_t start = 0;
  bool previous_blank = false;
  bool first = true;
  while (start < text.size()) {
    size_t brk = start;
    while (brk < text.size() && text[brk] != '\n' && text[brk] != '\r') ++brk;
    size_t next = brk;
    if (brk < text.size()) {
      next =
          text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n' ? brk + 2 : brk + 1;
    }
    const size_t length = right_trimmed_end(std::string_view(text).substr(start, brk - start));
    const bool blank = length == 0;
    if (!(blank && previous_blank)) {
      if (!first) text[write++] = '\n';
      if (write != start && length > 0)
        std::memmove(text.data() + write, text.data() + start, length);
      write += length;
      first = false;
    }
    previous_blank = blank;
    start = next;
  }
  text.resize(write);
  const std::string_view trimmed = trim_unicode_whitespace(text);
  const size_t lead = static_cast<size_t>(trimmed.data() - text.data());
  const size_t size = trimmed.size();
  if (lead > 0) std::memmove(text.data(), text.data() + lead, size);
  text.resize(size);
}

void html_to_text_in_place(std::string& text) {
  for (std::string_view name : {"script", "style", "head"}) remove_element_in_place(text, name);
  tags_to_separators_in_place(text);
  decode_entities_in_place(text);
  normalize_in_place(text);
}

// ---------------------------------------------------------------------------------------------
// Walking the parts.

// The parts of the message in walk order (the part itself, then its sub-parts in order, depth
// first), each with its depth (the root 0) and, for `fn`'s use, the stack of multiparts it is
// in. `fn(part, depth, ancestors)` returns false to skip the part's sub-parts. Parts deeper than
// kMaxPartDepth are not visited. Iterative, so a deep message needs no deep stack.
template <class Fn>
void walk_parts(const MimePart& root, Fn&& fn) {
  struct Frame {
    MimePart part;
    size_t next = 0;
  };
  std::vector<MimePart> ancestors;
  std::vector<Frame> stack;
  if (!fn(root, size_t{0}, ancestors) || !root.is_multipart()) return;
  stack.push_back({root});
  ancestors.push_back(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.part.child_count() || stack.size() > kMaxPartDepth) {
      stack.pop_back();
      ancestors.pop_back();
      continue;
    }
    const MimePart child = top.part.child(top.next++);
    if (child.raw() == nullptr) continue;
    if (fn(child, stack.size(), ancestors) && child.is_multipart()) {
      stack.push_back({child});
      ancestors.push_back(child);
    }
  }
}

// The first body candidate of the wanted type, in walk order, whose text decodes and is not
// blank. A sub-part sent as an attachment, and all it holds, is never the body: it is listed as
// an attachment instead, and a .txt file next to an HTML body must not be shown (or handed on)
// as the mail's text. The top part is looked at whatever its disposition: a message that is one
// attached text file has nothing else to show. `chosen_in` collects the part and the multiparts
// it lies in.
struct BodyCandidate {
  MimePart part;
  DecodedText text;
};

std::optional<BodyCandidate> find_part_body(const MimePart& root, std::string_view wanted,
                                            size_t budget, bool named_too,
                                            std::set<const void*>& chosen_in) {
  std::optional<BodyCandidate> found;
  walk_parts(root, [&](const MimePart& part, size_t depth, const std::vector<MimePart>& up) {
    if (found) return false;
    if (depth > 0 && part.disposition() == DispositionKind::Attachment) return false;
    if (!part.is_multipart() && ascii_equals_ignoring_case(part.mime_type(), wanted) &&
        (named_too || depth == 0 || !part_file_name(part))) {
      std::optional<DecodedText> text = part.decoded_text(budget);
      if (text && !is_blank(text->text)) {
        found = BodyCandidate{part, std::move(*text)};
        chosen_in.insert(part.raw());
        for (const MimePart& a : up) chosen_in.insert(a.raw());
        return false;
      }
    }
    return true;
  });
  return found;
}

// Cuts the text to `budget` bytes on a character boundary, ending in the cut mark; true when it
// was cut (also when the part was longer than what was read).
bool cut_text(std::string& text, size_t budget, bool complete) {
  if (complete && text.size() <= budget) return false;
  const size_t keep = budget > kBodyCutMark.size() ? budget - kBodyCutMark.size() : 0;
  text.resize(utf8_prefix(text, keep).size());
  // The mark stands after the last whole line kept (unless that gives up much of the budget: a
  // text may have no line ends at all), without white space before it.
  static constexpr size_t kLineSearch = 4096;
  const size_t line_end = text.rfind('\n');
  if (line_end != std::string::npos && text.size() - line_end <= kLineSearch) {
    text.resize(line_end);
  }
  text.resize(right_trimmed_end(text));
  text += kBodyCutMark;
  return true;
}

// Cuts the HTML to `budget` bytes on a character boundary, before a tag the cut would split.
bool cut_html(std::string& html, bool complete) {
  if (complete && html.size() <= kMaxBodyHtmlBytes) return false;
  html.resize(utf8_prefix(html, kMaxBodyHtmlBytes).size());
  const size_t lt = html.rfind('<');
  if (lt != std::string::npos) {
    const size_t gt = html.rfind('>');
    if (gt == std::string::npos || gt < lt) html.resize(lt);
  }
  return true;
}

size_t utf8_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The preview of a body text: truncate_preview(collapse_whitespace(text)), from no more of the
// text than it needs. Collapsing a prefix gives the start of collapsing the whole, so a prefix
// that yields more than the preview's length decides it; the prefix doubles until one does.
std::string preview_of(std::string_view text) {
  size_t prefix = 4096;
  while (true) {
    const std::string_view part = utf8_prefix(text, prefix);
    std::string collapsed = collapse_whitespace(part);
    if (part.size() == text.size() || utf8_chars(collapsed) > kPreviewChars) {
      return truncate_preview(collapsed);
    }
    prefix *= 2;
  }
}

using ImageParts = std::map<std::string, MimePart>;

// The cid: key of a part: its Content-ID trimmed, every leading "<" and trailing ">" removed,
// trimmed again; empty when it has none.
std::string content_id_key(const MimePart& part) {
  std::optional<std::string> cid = header_value(part, "Content-ID");
  if (!cid) return {};
  std::string_view key = trim_unicode_whitespace(*cid);
  while (!key.empty() && key.front() == '<') key.remove_prefix(1);
  while (!key.empty() && key.back() == '>') key.remove_suffix(1);
  return std::string(trim_unicode_whitespace(key));
}

// The image parts an HTML body may name, by their cid: key; the first part with a key wins.
ImageParts collect_image_parts(const MimePart& root) {
  ImageParts images;
  walk_parts(root, [&](const MimePart& part, size_t, const std::vector<MimePart>&) {
    if (part.is_multipart()) return true;
    if (!istarts_with(part.mime_type(), "image/")) return true;
    std::string key = content_id_key(part);
    if (!key.empty() && !images.count(key)) images.emplace(std::move(key), part);
    return true;
  });
  return images;
}

// Every reference to an image copies the whole image, so the copies share one budget: a
// reference whose data: URI no longer fits stays a cid: link. An image is decoded when it is
// first named, and only then. Output: at most the HTML's size plus kMaxInlinedImageTextBytes,
// written into a buffer of its exact size. `inlined` collects the parts that were.
std::string replace_cid_references(const std::string& html, const ImageParts& images,
                                   std::set<const void*>& inlined) {
  struct Uri {
    std::string type;
    std::string base64;
  };
  std::map<const void*, std::optional<Uri>> decoded;  // none: cannot be inlined
  struct Reference {
    size_t at;   // of "cid:"
    size_t end;  // of the reference
    const Uri* uri;
  };
  std::vector<Reference> replaced;
  size_t budget = kMaxInlinedImageTextBytes;
  size_t size = html.size();
  for (size_t at = find_ascii_ci(html, "cid:", 0); at != std::string::npos;
       at = find_ascii_ci(html, "cid:", at + 4)) {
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
    const auto it = images.find(html.substr(ref_start, ref_end - ref_start));
    if (it == images.end()) continue;
    auto [slot, fresh] = decoded.try_emplace(it->second.raw());
    if (fresh) {
      auto bytes = it->second.decoded_prefix(kMaxInlineImageBytes);
      if (bytes && bytes->complete && !bytes->bytes.empty()) {
        slot->second = Uri{it->second.mime_type(), base64_standard(bytes->bytes)};
      }
    }
    if (!slot->second) continue;
    const size_t uri_size = std::string_view("data:;base64,").size() + slot->second->type.size() +
                            slot->second->base64.size();
    if (uri_size > budget) continue;
    budget -= uri_size;
    size = size - (ref_end - at) + uri_size;
    replaced.push_back({at, ref_end, &*slot->second});
    inlined.insert(it->second.raw());
  }
  if (replaced.empty()) return html;
  std::string out;
  out.reserve(size);
  size_t cursor = 0;
  for (const Reference& r : replaced) {
    out.append(html, cursor, r.at - cursor);
    out += "data:";
    out += r.uri->type;
    out += ";base64,";
    out += r.uri->base64;
    cursor = r.end;
  }
  out.append(html, cursor, std::string::npos);
  return out;
}

// How many parts the part is, itself and all below it.
uint64_t count_parts(const MimePart& part) {
  uint64_t n = 0;
  std::vector<MimePart> stack{part};
  while (!stack.empty()) {
    const MimePart p = stack.back();
    stack.pop_back();
    ++n;
    for (size_t i = 0; i < p.child_count(); ++i) stack.push_back(p.child(i));
  }
  return n;
}

// The parts the body came from and what they lie in, and the images the HTML shows.
struct Shown {
  std::set<const void*> chosen;     // the text/plain and text/html parts of the body
  std::set<const void*> chosen_in;  // those and every multipart they lie in
  std::set<const void*> inlined;    // images inlined into body_html
};

// Every part that is not the body gets its place: listed as an attachment, its text added to
// the body, or (a rendering of content shown in another form) nothing. What cannot get its place
// is counted for the notes.
class PartSorter {
 public:
  PartSorter(MailBodyParts& parts, const Shown& shown) : parts_(parts), shown_(shown) {}

  void sort(const MimePart& root) {
    if (root.is_multipart()) {
      sort_below(root);
    } else if (!shown_.chosen.count(root.raw())) {
      // A single-part message whose part is no body: a text that was not the body is blank (or
      // holds nothing that decodes) and loses nothing; anything else is the attachment "0".
      const std::string type = root.mime_type();
      if (is_plain_or_html(type)) {
        auto text = root.decoded_text(kMaxBodyTextBytes);
        if (!text || is_blank(text->text)) return;
      }
      attach(root, "0");
    }
  }

  uint64_t attachments_over_cap() const { return overflow_; }
  uint64_t parts_too_deep() const { return too_deep_; }
  bool text_cut() const { return text_cut_; }

 private:
  struct Frame {
    MimePart part;
    size_t next = 0;
    size_t path_size = 0;  // the length of this part's own path ("" for the top part)
    // A multipart/alternative shows one content in several forms: one of its sub-parts is the
    // form shown (the one the body came from, or else its first plain text, else its first
    // HTML, else its first sub-part), and the text in the others is no further content.
    bool alternative = false;
    bool represented = false;  // the body came from inside it
    std::optional<size_t> stand_in;
    bool other_rendering = false;  // everything in it renders content shown elsewhere
  };

  static bool is_plain_or_html(std::string_view type) {
    return ascii_equals_ignoring_case(type, "text/plain") ||
           ascii_equals_ignoring_case(type, "text/html");
  }

  Frame frame_for(const MimePart& part, size_t path_size, bool other_rendering) const {
    Frame f{part, 0, path_size, false, false, std::nullopt, false};
    f.other_rendering = other_rendering;
    f.alternative = ascii_equals_ignoring_case(part.mime_type(), "multipart/alternative");
    f.represented = shown_.chosen_in.count(part.raw()) > 0;
    if (f.alternative && !f.represented) {
      std::optional<size_t> plain;
      std::optional<size_t> html;
      for (size_t i = 0; i < part.child_count(); ++i) {
        const MimePart c = part.child(i);
        if (c.is_multipart()) continue;
        const std::string type = c.mime_type();
        if (!plain && ascii_equals_ignoring_case(type, "text/plain")) plain = i;
        if (!html && ascii_equals_ignoring_case(type, "text/html")) html = i;
      }
      f.stand_in = plain ? plain : html ? html : std::optional<size_t>(0);
    }
    return f;
  }

  // Whether the sub-part at `index` of the frame is the form of its content that is shown.
  bool is_representation(const Frame& f, size_t index, const MimePart& child) const {
    if (!f.alternative) return true;
    if (f.represented) return shown_.chosen_in.count(child.raw()) > 0;
    return f.stand_in == index;
  }

  void sort_below(const MimePart& root) {
    std::string path;
    std::vector<Frame> stack;
    stack.push_back(frame_for(root, 0, false));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next >= top.part.child_count()) {
        stack.pop_back();
        continue;
      }
      const size_t index = top.next++;
      const MimePart child = top.part.child(index);
      path.resize(top.path_size);
      if (top.path_size > 0) path += '.';
      path += std::to_string(index);
      // The depth of the child: the top part is 0.
      if (stack.size() > kMaxPartDepth) {
        too_deep_ += count_parts(child);
        continue;
      }
      const bool other = top.other_rendering || !is_representation(top, index, child);
      if (child.disposition() == DispositionKind::Attachment) {
        attach(child, path);
      } else if (child.is_multipart()) {
        stack.push_back(frame_for(child, path.size(), other));
      } else {
        sort_leaf(child, path, other);
      }
    }
  }

  void sort_leaf(const MimePart& part, const std::string& path, bool other_rendering) {
    if (shown_.chosen.count(part.raw())) return;
    const std::string type = part.mime_type();
    const bool text = istarts_with(type, "text/");
    if (text && other_rendering) return;
    if (is_plain_or_html(type)) {
      if (!part_file_name(part) && ascii_equals_ignoring_case(type, "text/plain") &&
          !parts_.body_html && parts_.body_text) {
        // Mail that shows as text: a further inline text part reads on after the body.
        append_text(part);
        return;
      }
      auto decoded = part.decoded_text(kMaxBodyTextBytes);
      if (decoded && is_blank(decoded->text) && decoded->complete) return;
      attach(part, path);
      return;
    }
    if (istarts_with(type, "image/") && shown_.inlined.count(part.raw())) return;
    attach(part, path);
  }

  void append_text(const MimePart& part) {
    std::string& body = *parts_.body_text;
    if (text_cut_) return;
    const size_t separator = 2;
    if (body.size() + separator >= kMaxBodyTextBytes) {
      text_cut_ = cut_text(body, kMaxBodyTextBytes, false);
      return;
    }
    auto decoded = part.decoded_text(kMaxBodyTextBytes - body.size() - separator);
    if (!decoded) return;
    normalize_in_place(decoded->text);
    if (decoded->text.empty()) return;
    body += "\n\n";
    body += decoded->text;
    text_cut_ = cut_text(body, kMaxBodyTextBytes, decoded->complete);
  }

  void attach(const MimePart& part, const std::string& path) {
    if (parts_.attachments.size() >= kMaxAttachments) {
      ++overflow_;
      return;
    }
    MailAttachment attachment;
    attachment.id = make_prefixed_id("attachment");
    attachment.filename = part_file_name(part);
    attachment.mime_type = part.mime_type();
    auto size = part.decoded_size();
    attachment.size_bytes = size ? *size : 0;
    attachment.part_path = path;
    parts_.attachments.push_back(std::move(attachment));
  }

  MailBodyParts& parts_;
  const Shown& shown_;
  uint64_t overflow_ = 0;
  uint64_t too_deep_ = 0;
  bool text_cut_ = false;
};

}  // namespace

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string format_byte_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1024)
    return bytes % 1024 == 0 ? fmt::format("{} KB", bytes / 1024) : fmt::format("{:.1f} KB", kb);
  const double mb = kb / 1024.0;
  if (mb < 1024) {
    return bytes % (1024 * 1024) == 0 ? fmt::format("{} MB", bytes / (1024 * 1024))
                                      : fmt::format("{:.1f} MB", mb);
  }
  return fmt::format("{:.1f} GB", mb / 1024.0);
}

std::string decode_entities(std::string_view text) {
  std::string out(text);
  decode_entities_in_place(out);
  return out;
}

std::string normalize_body_text(std::string_view text) {
  std::string out(text);
  normalize_in_place(out);
  return out;
}

std::string html_to_text(std::string_view html) {
  std::string text(html);
  html_to_text_in_place(text);
  return text;
}

MailBodyParts extract_mail_body(const MimeMessage& message) {
  const MimePart root = message.root();
  MailBodyParts parts;
  Shown shown;

  // A little more of the text than it may keep: line ends and white space it drops would
  // otherwise leave the budget short.
  constexpr size_t kPlainRead = kMaxBodyTextBytes + kMaxBodyTextBytes / 8;
  // A text part with a file name is a file sent along (page.html next to the text of the mail),
  // unless the mail has no other text to show.
  std::optional<BodyCandidate> plain =
      find_part_body(root, "text/plain", kPlainRead, false, shown.chosen_in);
  std::optional<BodyCandidate> html =
      find_part_body(root, "text/html", kMaxBodyHtmlBytes, false, shown.chosen_in);
  if (!plain && !html) {
    plain = find_part_body(root, "text/plain", kPlainRead, true, shown.chosen_in);
    html = find_part_body(root, "text/html", kMaxBodyHtmlBytes, true, shown.chosen_in);
  }
  if (plain) shown.chosen.insert(plain->part.raw());
  if (html) shown.chosen.insert(html->part.raw());

  bool text_cut = false;
  bool html_cut = false;
  if (plain) {
    std::string& text = plain->text.text;
    normalize_in_place(text);
    if (!text.empty()) {
      text_cut = cut_text(text, kMaxBodyTextBytes, plain->text.complete);
      parts.body_text = std::move(text);
    }
  }
  std::optional<std::string> html_text;
  if (html) {
    html_text = std::move(html->text.text);
    html_cut = cut_html(*html_text, html->text.complete);
    if (!parts.body_text) {
      std::string text = *html_text;
      html_to_text_in_place(text);
      if (!text.empty()) {
        text_cut = cut_text(text, kMaxBodyTextBytes, true) || text_cut;
        parts.body_text = std::move(text);
      }
    }
    const ImageParts images = collect_image_parts(root);
    parts.body_html = images.empty() ? std::move(*html_text)
                                     : replace_cid_references(*html_text, images, shown.inlined);
    html_text.reset();
  }

  PartSorter sorter(parts, shown);
  sorter.sort(root);
  text_cut = text_cut || sorter.text_cut();

  if (parts.body_text) parts.preview_text = preview_of(*parts.body_text);
  if (text_cut) {
    parts.notes.push_back(
        fmt::format(fmt::runtime(kNoteTextCut), format_byte_size(kMaxBodyTextBytes)));
  }
  if (html_cut) {
    parts.notes.push_back(
        fmt::format(fmt::runtime(kNoteHtmlCut), format_byte_size(kMaxBodyHtmlBytes)));
  }
  if (const uint64_t over = sorter.attachments_over_cap(); over > 0) {
    parts.notes.push_back(fmt::format(fmt::runtime(kNoteAttachmentsCut), over));
  }
  if (const uint64_t deep = sorter.parts_too_deep(); deep > 0) {
    parts.notes.push_back(fmt::format(fmt::runtime(kNoteTooDeep), kMaxPartDepth, deep));
  }
  return parts;
}

}  // namespace tandrel

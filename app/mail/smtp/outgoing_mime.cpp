#include "app/mail/smtp/outgoing_mime.h"

#include <fmt/format.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/text_helpers.h"
#include "core/text/utf8.h"
#include "core/time/utc_time.h"
#include "mailwire/mime/gmime_global.h"

namespace tandrel {
namespace {

// What to do about an entry that holds several addresses: a stored draft can carry one from
// before its fields were split, and the send refuses it until the field is written again.
constexpr std::string_view kSeveralMailboxes =
    "里有不止一个地址：请在草稿里重新填写这一栏（多个地址用逗号分开）并保存后再发送";

// Owns one GObject reference.
template <class T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* ptr) : p(ptr) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
};

// Header values must stay on one line whatever the author typed.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The file name an attachment part carries: CR, LF and NUL become spaces, then trimmed.
std::string attachment_header_file_name(std::string_view filename) {
  std::string out(filename);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return std::string(trim_unicode_whitespace(out));
}

bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  constexpr std::string_view tspecials = "()<>@,;:\\\"/[]?=";
  return tspecials.find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// "type/subtype" optionally followed by parameters after ";".
bool is_media_type(std::string_view text) {
  const auto semi = text.find(';');
  const auto main = trim_unicode_whitespace(text.substr(0, semi));
  const auto slash = main.find('/');
  if (slash == std::string_view::npos) return false;
  return is_token(main.substr(0, slash)) && is_token(main.substr(slash + 1));
}

// A text part carrying the UTF-8 text unchanged, with the builder's choice of transfer encoding.
GMimeObject* utf8_text_part(const char* subtype, std::string_view text) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GRef<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part), wrapper.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  g_mime_part_set_content_encoding(
      GMIME_PART(part),
      g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return GMIME_OBJECT(part);
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Sets a field of message ids, each in angle brackets, blank between them, the line folded
// before an id that would pass 78 characters. Written as it is: GMime's own formatting of these
// fields keeps no id after one without "@" ("<boss-budget-001>" is no address).
void set_message_id_field(GMimeObject* root, const char* name,
                          const std::vector<std::string>& ids) {
  g_mime_object_set_header(root, name, "", nullptr);
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(root), name);
  if (header == nullptr) return;
  std::string raw;
  size_t line = std::strlen(name) + 1;
  for (const std::string& id : ids) {
    const size_t width = id.size() + 3;
    if (!raw.empty() && line + width > 78) {
      raw += '\n';
      line = 0;
    }
    raw += " <" + id + ">";
    line += width;
  }
  raw += '\n';
  g_mime_header_set_raw_value(header, raw.c_str());
}

}  // namespace

AppResult<void> check_attachment_limits(const std::vector<OutgoingAttachment>& attachments) {
  uint64_t total = 0;
  for (const auto& a : attachments) {
    if (trim_unicode_whitespace(a.filename).empty())
      return unexpected(AppError::Validation("附件文件名不能为空"));
    // A line break in a parameter would end the part's Content-Type header and start another.
    if (has_line_break_or_nul(trim_unicode_whitespace(a.content_type))) {
      return unexpected(
          AppError::Validation(fmt::format("附件「{}」的 Content-Type 不能包含换行符或空字符",
                                           attachment_header_file_name(a.filename))));
    }
    if (a.size_bytes > kAttachmentByteLimit) {
      return unexpected(AppError::Validation(fmt::format("附件「{}」超过 10MB 限制", a.filename)));
    }
    total = total > UINT64_MAX - a.size_bytes ? UINT64_MAX : total + a.size_bytes;
  }
  if (total > kAttachmentTotalByteLimit)
    return unexpected(AppError::Validation("附件总大小不能超过 20MB"));
  return {};
}

std::string normalize_message_id(std::string_view id) {
  auto t = trim_unicode_whitespace(id);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  return std::string(t);
}

std::string message_id_domain(std::string_view from_address) {
  const auto at = from_address.find('@');
  if (at == std::string_view::npos) return std::string(kFallbackMessageIdDomain);
  auto rest = from_address.substr(at + 1);
  rest = rest.substr(0, rest.find('@'));
  if (rest.empty()) return std::string(kFallbackMessageIdDomain);
  return std::string(rest);
}

AppResult<ParsedMailbox> parse_mailbox_field(std::string_view address,
                                             const std::optional<std::string>& display_name,
                                             std::string_view label) {
  if (address.empty()) return unexpected(AppError::Validation(fmt::format("{}不能为空", label)));
  std::string text;
  if (address.find('<') != std::string_view::npos && address.ends_with('>')) {
    text = std::string(address);
  } else if (display_name && !trim_unicode_whitespace(*display_name).empty()) {
    text = fmt::format("{} <{}>", *display_name, address);
  } else {
    text = std::string(address);
  }
  auto fail = [&](std::string_view reason) {
    return unexpected(AppError::Validation(fmt::format("{}地址格式错误：{}", label, reason)));
  };
  if (text.find('\0') != std::string::npos)
    return fail("地址里有不可见的控制字符：请删掉这一栏重新输入");
  ensure_gmime_init();
  GRef<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  if (!list.get() || internet_address_list_length(list.get()) == 0) {
    return fail(fmt::format("「{}」里没有邮件地址", text));
  }
  if (internet_address_list_length(list.get()) != 1) {
    return fail(fmt::format("「{}」{}", text, kSeveralMailboxes));
  }
  InternetAddress* ia = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(ia))
    return fail(fmt::format("「{}」是一个地址组，不是单个邮件地址", text));
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
  std::string_view addr_view = addr ? addr : "";
  if (addr_view.empty()) return fail(fmt::format("「{}」里没有邮件地址", text));
  // The address also goes into the SMTP envelope, where a line break would start a new command.
  for (unsigned char c : addr_view) {
    if (c <= 0x20 || c == 0x7f) {
      return fail(fmt::format("white space or a control character in \"{}\"", text));
    }
  }
  ParsedMailbox out;
  out.address = std::string(addr_view);
  if (const char* name = internet_address_get_name(ia); name && *name) {
    out.display_name = without_line_breaks(name);
  }
  return out;
}

namespace {

// The separators a Chinese input method types in place of "," and ";".
bool is_wide_recipient_separator(char32_t c) {
  return c == U'\uFF1B' || c == U'\uFF0C' || c == U'\u3001';  // ；，、
}

// Follows an entry one character at a time to tell the characters of a quoted name ("…", with
// its backslash escapes) from the rest.
struct QuotedName {
  bool quoted = false, escaped = false;

  // Whether `c`, the entry's next character, stands outside a quoted name; the quotes that open
  // and close one do not.
  bool outside(char32_t c) {
    if (quoted) {
      if (escaped) {
        escaped = false;
      } else if (c == U'\\') {
        escaped = true;
      } else if (c == U'"') {
        quoted = false;
      }
      return false;
    }
    if (c == U'"') {
      quoted = true;
      return false;
    }
    return true;
  }
};

// A full-width separator outside a quoted name and angle brackets, once an "@" came before it,
// the rule by which the page splits what the user typed. Before any "@" it belongs to a display
// name ("华信科技，王磊 <w@x.cn>").
bool separates_recipients(std::string_view entry) {
  bool has_at = false, angle = false;
  QuotedName name;
  for (size_t pos = 0; pos < entry.size();) {
    const char32_t c = next_char(entry, pos);
    if (!name.quoted && !angle && has_at && is_wide_recipient_separator(c)) return true;
    if (c == U'@') has_at = true;
    // Within angle brackets a quote is part of the address and opens no name.
    if (angle) {
      angle = c != U'>';
    } else if (name.outside(c) && c == U'<') {
      angle = true;
    }
  }
  return false;
}

bool has_wide_separator(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (is_wide_recipient_separator(next_char(text, pos))) return true;
  }
  return false;
}

constexpr char32_t kWideLess = U'\uFF1C';     // ＜
constexpr char32_t kWideGreater = U'\uFF1E';  // ＞

// The ASCII character a full-width form in an address stands for: the letters and digits and
// "＠", "．", "－", "＿", "＋", and the ideographic full stop "。" an input method types for ".";
// 0 for any other character.
char32_t ascii_of_wide_address_char(char32_t c) {
  if ((c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF3A') ||
      (c >= U'\uFF41' && c <= U'\uFF5A') || c == U'\uFF20' || c == U'\uFF0E' || c == U'\uFF0D' ||
      c == U'\uFF3F' || c == U'\uFF0B') {
    return c - 0xFEE0;
  }
  if (c == U'\u3002') return U'.';
  return 0;
}

// Whether the entry holds the ASCII character outside a quoted name.
bool has_unquoted(std::string_view entry, char wanted) {
  QuotedName name;
  return std::ranges::any_of(
      entry, [&](char c) { return name.outside(static_cast<unsigned char>(c)) && c == wanted; });
}

// The first character of the address that the address grammar has no place for, or 0. The local
// part is a dot-atom (ASCII atext, or letters and digits of any script) or a quoted string of
// printable ASCII; the domain is dot-separated labels of letters, digits and inner hyphens, or a
// literal in brackets. A character that only breaks the form (an empty label, a leading hyphen)
// is no fault of one character: `malformed` is then set and 0 returned.
char32_t address_grammar_fault(std::string_view address, bool& malformed) {
  malformed = false;
  const size_t at = address.rfind('@');
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  constexpr std::string_view kAtext = "!#$%&'*+-/=?^_`{|}~";
  // A character outside ASCII: only a letter or digit of a script, never a full-width form.
  const auto wide_ok = [](char32_t c) {
    return !(c >= U'\uFF00' && c <= U'\uFFEF') && is_alphanumeric(c);
  };
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    for (size_t pos = 1; pos + 1 < local.size();) {
      const char32_t c = next_char(local, pos);
      if (c < 0x21 || c > 0x7e) return c;
    }
  } else {
    bool after_dot = true;
    for (size_t pos = 0; pos < local.size();) {
      const char32_t c = next_char(local, pos);
      if (c == U'.') {
        if (after_dot) malformed = true;
        after_dot = true;
        continue;
      }
      after_dot = false;
      const bool ok = c < 0x80 ? (std::isalnum(static_cast<unsigned char>(c)) ||
                                  kAtext.find(static_cast<char>(c)) != std::string_view::npos)
                               : wide_ok(c);
      if (!ok) return c;
    }
    if (after_dot) malformed = true;
  }
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    for (size_t pos = 1; pos + 1 < domain.size();) {
      const char32_t c = next_char(domain, pos);
      if (c < 0x21 || c > 0x7e || c == U'[' || c == U']' || c == U'\\') return c;
    }
    return 0;
  }
  size_t label_start = 0;
  for (size_t pos = 0; pos <= domain.size();) {
    if (pos == domain.size() || domain[pos] == '.') {
      const std::string_view label = domain.substr(label_start, pos - label_start);
      if (label.empty() || label.front() == '-' || label.back() == '-') malformed = true;
      label_start = ++pos;
      continue;
    }
    const char32_t c = next_char(domain, pos);
    const bool ok =
        c < 0x80 ? (std::isalnum(static_cast<unsigned char>(c)) || c == U'-') : wide_ok(c);
    if (!ok) return c;
  }
  return 0;
}

// Why an entry is no recipient, beside its message.
enum class RecipientFault { Form, Character };

struct RecipientError {
  RecipientFault fault;
  AppError error;
};

Expected<ParsedMailbox, RecipientError> read_recipient(std::string_view given,
                                                       std::string_view label) {
  const std::string folded = fold_full_width_recipient(given);
  const std::string_view entry = folded;
  const auto form = [&](AppError e) {
    return unexpected(RecipientError{RecipientFault::Form, std::move(e)});
  };
  // GMime reads a full-width separator as a letter of the address ("a@x.cn；b@y.cn" would go to
  // one mangled mailbox), so it is looked for here, outside and inside the address.
  const auto several = [&] {
    return form(AppError::Validation(
        fmt::format("{}地址格式错误：「{}」{}", label, given, kSeveralMailboxes)));
  };
  if (separates_recipients(entry)) return several();
  auto box = parse_mailbox_field(entry, std::nullopt, label);
  if (!box) return form(std::move(box).error());
  if (has_wide_separator(box->address)) return several();
  // A bare word parses as a local mailbox; mail can only go to an address with a domain.
  const size_t at = box->address.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == box->address.size()) {
    return form(AppError::Validation(
        fmt::format("{}地址格式错误：「{}」缺少 @ 和后面的域名", label, given)));
  }
  // The address goes into the envelope as it stands: nothing outside the address grammar reaches
  // the server, whatever the parser let through (a full-width bracket, a dash of another kind).
  bool malformed = false;
  if (const char32_t c = address_grammar_fault(box->address, malformed); c != 0) {
    std::string shown;
    append_utf8(shown, c);
    return unexpected(RecipientError{
        RecipientFault::Character,
        AppError::Validation(fmt::format(
            "{}「{}」里的「{}」（U+{:04X}）不能用在邮件地址里：请改成半角字符或删掉它后再保存",
            label, given, shown, static_cast<uint32_t>(c)))});
  }
  if (malformed) {
    return form(AppError::Validation(fmt::format(
        "{}地址格式错误：「{}」的地址里有连续的点、开头或结尾的点或连字符", label, given)));
  }
  return std::move(*box);
}

}  // namespace

std::string fold_full_width_recipient(std::string_view entry) {
  // The brackets: full-width ones stand for the ASCII ones only where the entry has none of its
  // own; beside "<…>" they belong to the name ("＜市场部＞王磊 <w@x.cn>").
  const bool ascii_less = has_unquoted(entry, '<');
  const bool ascii_greater = has_unquoted(entry, '>');
  std::string bracketed;
  bracketed.reserve(entry.size());
  QuotedName name;
  for (size_t pos = 0; pos < entry.size();) {
    const size_t start = pos;
    const char32_t c = next_char(entry, pos);
    if (name.outside(c)) {
      if (c == kWideLess && !ascii_less) {
        bracketed += '<';
        continue;
      }
      if (c == kWideGreater && !ascii_greater) {
        bracketed += '>';
        continue;
      }
    }
    bracketed.append(entry.substr(start, pos - start));
  }
  // The address: within the last unquoted "<" and the ">" that ends the entry, else the whole.
  std::string_view text = bracketed;
  const std::string_view trimmed = trim_unicode_whitespace(text);
  size_t from = 0, to = text.size();
  if (trimmed.ends_with('>')) {
    QuotedName address_name;
    size_t last_less = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
      if (address_name.outside(static_cast<unsigned char>(text[i])) && text[i] == '<') {
        last_less = i;
      }
    }
    if (last_less != std::string_view::npos) {
      from = last_less + 1;
      to = static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size() - 1;
    }
  }
  std::string out(text.substr(0, from));
  for (size_t pos = from; pos < to;) {
    const size_t start = pos;
    const char32_t c = next_char(text, pos);
    if (const char32_t ascii = ascii_of_wide_address_char(c); ascii != 0) {
      out += static_cast<char>(ascii);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out.append(text.substr(to));
  return out;
}

AppResult<ParsedMailbox> parse_recipient(std::string_view entry, std::string_view label) {
  auto read = read_recipient(entry, label);
  if (!read) return unexpected(std::move(read).error().error);
  return std::move(*read);
}

AppResult<void> check_recipient_entries(const std::vector<std::string>& entries,
                                        std::string_view label) {
  for (const std::string& raw : entries) {
    const std::string_view entry = trim_unicode_whitespace(raw);
    if (entry.empty()) continue;
    auto read = read_recipient(entry, label);
    if (read) continue;
    // A character the user can find and change is named; any other fault is said whole.
    if (read.error().fault == RecipientFault::Character) {
      return unexpected(std::move(read).error().error);
    }
    return unexpected(
        AppError::Validation(fmt::format("{}「{}」不是有效的邮件地址", label, entry)));
  }
  return {};
}

Expected<std::string, std::string> decode_base64_standard(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  if (text.size() % 4 != 0) {
    return unexpected(fmt::format("invalid length {} (not a multiple of 4)", text.size()));
  }
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int v;
    if (c == '=' && i >= text.size() - padding) {
      v = 0;
    } else {
      v = value[c];
      if (v < 0) return unexpected(fmt::format("invalid byte {} at offset {}", c, i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>((acc >> 16) & 0xff));
      out.push_back(static_cast<char>((acc >> 8) & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      acc = 0;
    }
  }
  if (padding > 0) {
    // The bits under the padding must be zero, or the text is not the canonical form.
    const unsigned char last = static_cast<unsigned char>(text[text.size() - padding - 1]);
    const int lv = value[last];
    if ((padding == 1 && (lv & 0x03) != 0) || (padding == 2 && (lv & 0x0f) != 0)) {
      return unexpected(
          fmt::format("invalid last symbol {} at offset {}", last, text.size() - padding - 1));
    }
    // erase, not resize: it can only shrink, and g++ 12 at -O2 reports a false overflow for the
    // growing branch of resize here.
    out.erase(out.size() - std::min(out.size(), padding));
  }
  return out;
}

AppResult<BuiltMail> build_outgoing_mail(const OutgoingMessage& message,
                                         std::string_view from_address,
                                         const std::optional<std::string>& display_name) {
  if (message.recipients_to.empty()) return unexpected(AppError::Validation("至少需要一个收件人"));
  if (auto r = check_attachment_limits(message.attachments); !r) return unexpected(r.error());

  auto from = parse_mailbox_field(from_address, display_name, "发件人");
  if (!from) return unexpected(std::move(from).error());

  BuiltMail mail;
  mail.envelope_from = from->address;
  struct Entry {
    ParsedMailbox box;
    GMimeAddressType type;
  };
  std::vector<Entry> recipients;
  auto collect = [&](const std::vector<std::string>& list, std::string_view label,
                     GMimeAddressType type) -> AppResult<void> {
    for (const auto& raw : list) {
      auto box = parse_recipient(trim_unicode_whitespace(raw), label);
      if (!box) return unexpected(std::move(box).error());
      recipients.push_back(Entry{std::move(*box), type});
    }
    return {};
  };
  if (auto r = collect(message.recipients_to, "收件人", GMIME_ADDRESS_TYPE_TO); !r) {
    return unexpected(r.error());
  }
  if (auto r = collect(message.recipients_cc, "抄送", GMIME_ADDRESS_TYPE_CC); !r) {
    return unexpected(r.error());
  }
  if (auto r = collect(message.recipients_bcc, "密送", GMIME_ADDRESS_TYPE_BCC); !r) {
    return unexpected(r.error());
  }

  // Attachments decoded and checked before anything is assembled.
  struct Decoded {
    const OutgoingAttachment* source;
    std::string bytes;
    std::string content_type;
  };
  std::vector<Decoded> decoded;
  for (const auto& a : message.attachments) {
    auto bytes = decode_base64_standard(a.data_base64);
    if (!bytes) {
      return unexpected(AppError::Validation(
          fmt::format("附件「{}」内容不是合法 base64：{}", a.filename, bytes.error())));
    }
    if (bytes->size() != a.size_bytes) {
      return unexpected(
          AppError::Validation(fmt::format("附件「{}」大小与内容不一致", a.filename)));
    }
    const auto ct = trim_unicode_whitespace(a.content_type);
    decoded.push_back(Decoded{&a, std::move(*bytes),
                              is_media_type(ct) ? std::string(ct) : "application/octet-stream"});
  }

  ensure_gmime_init();
  GRef<GMimeMessage> msg(g_mime_message_new(FALSE));
  GMimeObject* root = GMIME_OBJECT(msg.get());

  // From, Subject, Date, Message-ID, To, Cc, then the thread headers: GMime keeps the order in
  // which the headers are first set.
  internet_address_list_add(
      g_mime_message_get_from(msg.get()),
      GRef<InternetAddress>(
          internet_address_mailbox_new(from->display_name ? from->display_name->c_str() : nullptr,
                                       from->address.c_str()))
          .get());
  const std::string subject = without_line_breaks(trim_unicode_whitespace(message.subject));
  g_mime_message_set_subject(msg.get(), subject.c_str(), "utf-8");
  {
    GDateTime* date = g_date_time_new_from_unix_utc(now_utc().seconds);
    g_mime_message_set_date(msg.get(), date);
    g_date_time_unref(date);
  }
  const std::string id_local = without_line_breaks(message.id);
  const std::string id_domain = without_line_breaks(message_id_domain(from_address));
  mail.message_id = fmt::format("<{}@{}>", id_local, id_domain);
  g_mime_object_set_header(root, "Message-ID", mail.message_id.c_str(), nullptr);
  for (const auto& r : recipients) {
    mail.envelope_recipients.push_back(r.box.address);
    if (r.type == GMIME_ADDRESS_TYPE_BCC) continue;  // envelope only
    GRef<InternetAddress> box(internet_address_mailbox_new(
        r.box.display_name ? r.box.display_name->c_str() : nullptr, r.box.address.c_str()));
    internet_address_list_add(g_mime_message_get_addresses(msg.get(), r.type), box.get());
  }
  if (message.in_reply_to) {
    const auto id = without_line_breaks(normalize_message_id(*message.in_reply_to));
    if (!id.empty()) set_message_id_field(root, "In-Reply-To", {id});
  }
  std::vector<std::string> references;
  for (const auto& ref : message.references) {
    auto id = without_line_breaks(normalize_message_id(ref));
    if (!id.empty()) references.push_back(std::move(id));
  }
  if (!references.empty()) set_message_id_field(root, "References", references);

  // multipart/mixed: the alternatives first, then one part per attachment.
  GRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  {
    GRef<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
    GRef<GMimeObject> plain(utf8_text_part("plain", message.body_text));
    g_mime_multipart_add(alternative.get(), plain.get());
    if (message.body_html && !trim_unicode_whitespace(*message.body_html).empty()) {
      GRef<GMimeObject> html(utf8_text_part("html", trim_unicode_whitespace(*message.body_html)));
      g_mime_multipart_add(alternative.get(), html.get());
    }
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(alternative.get()));
  }
  for (const auto& d : decoded) {
    GRef<GMimeContentType> type(g_mime_content_type_parse(nullptr, d.content_type.c_str()));
    if (!type.get()) {
      return unexpected(
          AppError::Validation(fmt::format("附件 Content-Type 无效：{}", d.content_type)));
    }
    GRef<GMimePart> part(g_mime_part_new());
    g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(d.bytes.data(), d.bytes.size()));
    GRef<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), wrapper.get());
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    const std::string filename = attachment_header_file_name(d.source->filename);
    g_mime_part_set_filename(part.get(), filename.c_str());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
  }
  g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(mixed.get()));
  if (!g_mime_object_get_header(root, "MIME-Version")) {
    g_mime_object_set_header(root, "MIME-Version", "1.0", nullptr);
  }

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GRef<GMimeStream> out(g_mime_stream_mem_new());
  const ssize_t written = g_mime_object_write_to_stream(root, options, out.get());
  g_mime_format_options_free(options);
  if (written < 0)
    return unexpected(AppError::Validation("构造邮件失败：the message could not be written"));
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  mail.raw.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return mail;
}

}  // namespace tandrel

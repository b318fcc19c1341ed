// Building the MIME text of an outgoing message on GMime: the sender and recipient mailboxes,
// the headers, the text and HTML alternatives and the attachments, formatted with CRLF line ends
// as they are handed to the SMTP server and filed in the Sent folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/records/outgoing_message.h"
#include "core/util/expected.h"

namespace tandrel {

// The size limits of attachments, the same when a draft is saved and when it is sent.
inline constexpr uint64_t kAttachmentByteLimit = 10'485'760;       // one attachment, 10 MiB
inline constexpr uint64_t kAttachmentTotalByteLimit = 20'971'520;  // all of one message, 20 MiB

// The Message-ID domain of a sender address without a usable domain.
inline constexpr std::string_view kFallbackMessageIdDomain = "tandrel.local";

// Checks the attachments in order: a blank file name gives Validation "附件文件名不能为空", a
// content type (trimmed) holding CR, LF or NUL "附件「{}」的 Content-Type 不能包含换行符或空字符"
// (the file name with CR, LF and NUL made spaces, trimmed), a declared size over 10 MiB
// "附件「{}」超过 10MB 限制" (the file name as given); after the last, a saturating total over
// 20 MiB "附件总大小不能超过 20MB".
AppResult<void> check_attachment_limits(const std::vector<OutgoingAttachment>& attachments);

// The id trimmed, without every leading "<" and every trailing ">".
std::string normalize_message_id(std::string_view id);

// The part of the address after its first "@", up to a further "@" or the end; the fallback
// domain when there is no "@" or that part is empty.
std::string message_id_domain(std::string_view from_address);

// One parsed mailbox: the bare address for the envelope and the header form.
struct ParsedMailbox {
  std::string address;  // addr-spec, e.g. "a@example.com"
  std::optional<std::string> display_name;
};

// Parses one mailbox for the field with this label (发件人, 收件人, 抄送, 密送). An empty address
// is Validation "{label}不能为空"; a text with "<" ending in ">" is parsed whole (the display name
// argument ignored); otherwise a non-blank display name gives "{name} <{address}>". A text that is
// not exactly one mailbox, or whose address holds white space or control characters, is
// Validation "{label}地址格式错误：{reason}".
AppResult<ParsedMailbox> parse_mailbox_field(std::string_view address,
                                             const std::optional<std::string>& display_name,
                                             std::string_view label);

// A recipient entry typed the way a Chinese input method in full-width mode types it, as the
// address it plainly is: "＜" and "＞" are the angle brackets where the entry (outside a quoted
// name) has no ASCII one of the kind, and within the address the full-width letters, digits,
// "＠", "．", "－", "＿", "＋" and the ideographic full stop "。" are their ASCII forms. The name
// and everything else stay as typed.
std::string fold_full_width_recipient(std::string_view entry);

// One recipient for the field with this label (收件人, 抄送, 密送), read after
// fold_full_width_recipient: parse_mailbox_field, and an address with text on both sides of its
// last "@", else Validation "{label}地址格式错误：「{entry}」缺少 @ 和后面的域名". Mail goes
// nowhere without a domain; the sender may lack one. An entry that the page would split at a
// full-width "；", "，" or "、" (outside a quoted name and angle brackets, after an "@"), or whose
// address holds one, is refused as more than one mailbox, as an entry with an ASCII separator is.
// The address must then fit the address grammar (a dot-atom of ASCII atext or letters and digits of
// any script, or a quoted string, "@", dot-separated labels or a bracketed literal): a character
// it has no place for is Validation "{label}「{entry}」里的「{c}」（U+XXXX）不能用在邮件地址里：…",
// a broken form (an empty label, an edge hyphen or dot) "{label}地址格式错误：…".
AppResult<ParsedMailbox> parse_recipient(std::string_view entry, std::string_view label);

// Checks every non-blank entry of a recipient list for the field with this label as
// parse_recipient reads it; the first that is not one readable address is Validation
// "{label}「{entry}」不是有效的邮件地址" with the entry trimmed, or parse_recipient's text that
// names the character when one character is at fault. A draft is refused whole rather than sent
// to the addresses that could be read.
AppResult<void> check_recipient_entries(const std::vector<std::string>& entries,
                                        std::string_view label);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no white space) to bytes; the error says
// what is wrong and where.
Expected<std::string, std::string> decode_base64_standard(std::string_view text);

// A message ready for the SMTP server.
struct BuiltMail {
  std::string message_id;  // the Message-ID header's value, "<id@domain>"
  std::string raw;         // the whole message, CRLF line ends, no Bcc header
  std::string envelope_from;
  std::vector<std::string> envelope_recipients;  // every To, Cc and Bcc address, in that order
};

// Builds the message sent from `from_address` (used as stored) with the account's display name.
// Every failure is AppError::Validation with the fixed texts: "至少需要一个收件人", the attachment
// checks, the address texts, "附件「{}」内容不是合法 base64：{}", "附件「{}」大小与内容不一致",
// "构造邮件失败：{}". CR, LF and NUL never reach a header of any part: they are removed from the
// subject, the display names and the message ids, replaced by spaces in file names, and refused
// in attachment content types (by check_attachment_limits).
AppResult<BuiltMail> build_outgoing_mail(const OutgoingMessage& message,
                                         std::string_view from_address,
                                         const std::optional<std::string>& display_name);

}  // namespace tandrel

// The readable parts of a parsed message: its text body, preview text, self-contained HTML
// (cid: images inlined as data: URIs), attachment list, and the notes a reader needs about what
// was cut or could not be shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/records/mail_event.h"
#include "mailwire/mime/mail_budgets.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {

// At most this many attachments are listed per message.
inline constexpr size_t kMaxAttachments = 64;
// Inline images larger than this (decoded) stay cid: references.
inline constexpr size_t kMaxInlineImageBytes = 4 * 1024 * 1024;
// The data: URIs written into one message's body_html, all references together, take at most
// this many bytes; a reference past it stays a cid: link. The same image referenced many times
// counts each time.
inline constexpr size_t kMaxInlinedImageTextBytes = 8 * 1024 * 1024;
// The longest entity name decode_entities reads ("#x10FFFF" is eight bytes).
inline constexpr size_t kMaxEntityNameBytes = 8;

// Where a text body was cut, at the end of what is kept.
inline constexpr std::string_view kBodyCutMark = "\n\n……（正文过长，以下内容未保存）";
// The notes of an extraction (MailBodyParts::notes). {} is a size ("2 MB") or a count.
inline constexpr std::string_view kNoteTextCut = "正文过长，只保存了前 {} 的文字";
inline constexpr std::string_view kNoteHtmlCut = "HTML 正文过长，只保存了前 {}";
inline constexpr std::string_view kNoteAttachmentsCut = "附件过多，另有 {} 个未列出";
inline constexpr std::string_view kNoteTooDeep = "邮件层级过深，第 {} 层以下的 {} 个部件未读取";

// The body of the message. body_text: the first non-blank text/plain part (else the first
// text/html part as text), followed by the text of further unnamed inline text/plain parts when
// the mail has no HTML to show; preview_text from it; body_html with the cid: images it names
// inlined within kMaxInlinedImageTextBytes; images stays empty. Every other part is listed as an
// attachment (the first kMaxAttachments, with their part paths): files, parts of any type that
// are not shown, named text parts, images no HTML shows, and a single-part message's own part
// when it is no text (path "0"). What shows one content in another form (the other parts of a
// multipart/alternative) is neither. A sub-part whose Content-Disposition is attachment is never
// the body, and one with a file name only when the mail has no other text. Text and HTML keep to
// kMaxBodyTextBytes / kMaxBodyHtmlBytes, the text with kBodyCutMark where it was cut; every cut,
// the attachments past the cap and the parts nested past kMaxPartDepth are named in `notes`. Never
// fails: whatever cannot be decoded is left out (an undecodable attachment is listed with size 0).
// Time is linear in the message's size; memory is a few times what is kept, whatever the size of
// the parts (an attachment is measured as it is decoded, never held).
MailBodyParts extract_mail_body(const MimeMessage& message);

// Line endings to LF, trailing white space of every line removed, runs of blank lines cut to
// one, and the whole trimmed.
std::string normalize_body_text(std::string_view text);

// Readable text of an HTML body: script, style and head elements removed, block tags become line
// breaks and other tags spaces, the basic entities and numeric references decoded, then
// normalised as above. Linear in the size of the HTML, working in one copy of it.
std::string html_to_text(std::string_view html);

// The text with its character references decoded in one pass: "&name;" with a name of 1 to
// kMaxEntityNameBytes bytes that is lt, gt, amp, nbsp (a plain space), quot or apos
// (case-sensitive), or "#" and decimal digits / "#x" and hex digits naming a Unicode scalar
// value, becomes its character; every other "&" stays as it is. Linear in the size of the text.
std::string decode_entities(std::string_view text);

// A byte count for people: "512 B", "3.5 KB", "2 MB", "73.4 MB".
std::string format_byte_size(uint64_t bytes);

// The longest prefix of the UTF-8 text within `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

}  // namespace tandrel

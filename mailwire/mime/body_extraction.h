// The readable parts of a parsed message: its text body, preview text, self-contained HTML
// (cid: images inlined as data: URIs) and attachment list.
#pragma once

#include <string>
#include <string_view>

#include "core/records/mail_event.h"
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

// The body of the message: body_text from the first non-blank text/plain part (else the first
// text/html part as text), preview_text from body_text, body_html with cid: images inlined
// within kMaxInlinedImageTextBytes, and the first 64 attachments with their part paths; images
// stays empty. A sub-part whose Content-Disposition is attachment is never the body. Never
// fails: whatever cannot be decoded is left out (an undecodable attachment is listed with size
// 0). Time and output are linear in the message's size, plus the inlining budget.
MailBodyParts extract_mail_body(const MimeMessage& message);

// Line endings to LF, trailing white space of every line removed, runs of blank lines cut to
// one, and the whole trimmed.
std::string normalize_body_text(std::string_view text);

// Readable text of an HTML body: script, style and head elements removed, block tags become line
// breaks and other tags spaces, the basic entities and numeric references decoded, then
// normalised as above. Linear in the size of the HTML.
std::string html_to_text(std::string_view html);

// The text with its character references decoded in one pass: "&name;" with a name of 1 to
// kMaxEntityNameBytes bytes that is lt, gt, amp, nbsp (a plain space), quot or apos
// (case-sensitive), or "#" and decimal digits / "#x" and hex digits naming a Unicode scalar
// value, becomes its character; every other "&" stays as it is. Linear in the size of the text.
std::string decode_entities(std::string_view text);

}  // namespace tandrel

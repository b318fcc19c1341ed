// The readable parts of a parsed message: its text body, preview text, self-contained HTML
// (cid: images inlined as data: URIs) and attachment list.
#pragma once

#include <string>
#include <string_view>

#include "app/mail/mime/mime_message.h"
#include "core/records/mail_event.h"

namespace tandrel {

// At most this many attachments are listed per message.
inline constexpr size_t kMaxAttachments = 64;
// Inline images larger than this (decoded) stay cid: references.
inline constexpr size_t kMaxInlineImageBytes = 4 * 1024 * 1024;

// The body of the message: body_text from the first non-blank text/plain part (else the first
// text/html part as text), preview_text from body_text, body_html with cid: images inlined, and
// the first 64 attachments with their part paths; images stays empty. Never fails: whatever
// cannot be decoded is left out (an undecodable attachment is listed with size 0).
MailBodyParts extract_mail_body(const MimeMessage& message);

// Line endings to LF, trailing white space of every line removed, runs of blank lines cut to
// one, and the whole trimmed.
std::string normalize_body_text(std::string_view text);

// Readable text of an HTML body: script, style and head elements removed, block tags become line
// breaks and other tags spaces, the basic entities and numeric references decoded, then
// normalised as above.
std::string html_to_text(std::string_view html);

}  // namespace tandrel

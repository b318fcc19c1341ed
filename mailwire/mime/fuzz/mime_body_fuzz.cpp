// Body extraction over arbitrary bytes: parsing, header decoding and extraction must never crash,
// and every text they hand out must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/text_helpers.h"
#include "mailwire/mime/body_extraction.h"
#include "mailwire/mime/charset.h"
#include "mailwire/mime/mime_message.h"

namespace {

void require_utf8(const std::optional<std::string>& text, const char* what) {
  if (text && !tandrel::is_valid_utf8(*text)) {
    std::fprintf(stderr, "invalid UTF-8 in %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto message = tandrel::MimeMessage::parse(std::string(raw));
  if (!message) return 0;
  const tandrel::MimePart root = message->root();
  for (const char* name : {"From", "Subject", "Message-ID", "To", "Content-ID"}) {
    require_utf8(tandrel::header_value(root, name), name);
  }
  if (auto date = tandrel::header_value(root, "Date")) (void)tandrel::parse_mail_date(*date);

  const tandrel::MailBodyParts parts = tandrel::extract_mail_body(*message);
  require_utf8(parts.body_text, "body_text");
  require_utf8(parts.preview_text, "preview_text");
  require_utf8(parts.body_html, "body_html");
  for (const auto& a : parts.attachments) {
    require_utf8(a.filename, "attachment filename");
    require_utf8(a.mime_type, "attachment mime type");
    // Every listed path leads back to a part.
    if (!tandrel::part_at_path(root, a.part_path)) {
      std::fprintf(stderr, "attachment path %s leads nowhere\n", a.part_path.c_str());
      std::abort();
    }
  }
  return 0;
}

// What an AI task may read of one stored message at its access level, and the interface through
// which the mail pipeline asks for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/records/mail_event.h"
#include "core/records/shared_enums.h"

namespace tandrel {

// The readable part of one stored message: no header fields and never the attachments.
struct MailEventView {
  std::vector<MailImage> images;
  std::optional<std::string> body_text;
  std::optional<std::string> sanitized_preview;
  bool operator==(const MailEventView&) const = default;
};

// MailEvent::view_for_access_level gives, by level: nothing at metadata and header; the preview
// (the stored body_preview, else the body text cut to 240 characters plus "...") from
// sanitized_summary on; the whole body text from body on; the images only at attachment.

// Gives the view of a stored mail event for an access level.
class EventPreviewProvider {
 public:
  virtual ~EventPreviewProvider() = default;
  // The view of the event with that id; none when no stored event has it; the store's error
  // when it cannot be read.
  virtual CoreResult<std::optional<MailEventView>> preview_event(const std::string& event_id,
                                                                 AccessLevel level) = 0;
};

}  // namespace tandrel

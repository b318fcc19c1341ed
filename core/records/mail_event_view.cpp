/*
 * Builds the view in steps that add to each other, with an early return ending it at each lower
 * level; a level not tested here would also receive the whole body text.
 */
#include "core/records/mail_event_view.h"

#include "core/records/mail_preview.h"

namespace tandrel {

MailEventView MailEvent::view_for_access_level(AccessLevel level) const {
  MailEventView view;
  if (level == AccessLevel::Metadata || level == AccessLevel::Header) return view;
  if (body_preview) {
    view.sanitized_preview = body_preview;
  } else if (body_text) {
    view.sanitized_preview = truncate_preview(*body_text);
  }
  if (level == AccessLevel::SanitizedSummary) return view;
  view.body_text = body_text;
  if (level == AccessLevel::Attachment) view.images = body_images;
  return view;
}

}  // namespace tandrel

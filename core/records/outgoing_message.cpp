/*
 * Builds a new message record from a draft by moving the content over member by member, then
 * setting the starting state itself. The shared field table covers only JSON, so a content member
 * added to both structs must also be moved in create, or it is silently lost.
 */
#include "core/records/outgoing_message.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

OutgoingMessage OutgoingMessage::create(OutgoingDraft draft) {
  const UtcTime now = now_utc();
  OutgoingMessage message;
  // Only an absent id gets a generated one; a present but empty id is kept as it is.
  message.id = draft.id ? std::move(*draft.id) : make_prefixed_id("outgoing");
  message.mailbox_id = std::move(draft.mailbox_id);
  message.source_event_id = std::move(draft.source_event_id);
  message.source_run_id = std::move(draft.source_run_id);
  message.source_assignment_id = std::move(draft.source_assignment_id);
  message.subject = std::move(draft.subject);
  message.body_text = std::move(draft.body_text);
  message.body_html = std::move(draft.body_html);
  message.recipients_to = std::move(draft.recipients_to);
  message.recipients_cc = std::move(draft.recipients_cc);
  message.recipients_bcc = std::move(draft.recipients_bcc);
  message.in_reply_to = std::move(draft.in_reply_to);
  message.references = std::move(draft.references);
  message.language = std::move(draft.language);
  message.attachments = std::move(draft.attachments);
  // The optional outcome members, such as last_error and sent_at, are not set here and so start
  // empty.
  message.status = OutgoingStatus::Draft;
  message.retry_count = 0;
  message.created_at = now;
  message.updated_at = now;
  message.sent_archive_status = SentArchiveStatus::NotAttempted;
  return message;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(OutgoingAttachment);
TANDREL_JSON_DEFINE_ENTRY_POINTS(OutgoingMessage);

}  // namespace tandrel

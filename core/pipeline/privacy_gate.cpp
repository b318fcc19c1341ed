#include "core/pipeline/privacy_gate.h"

#include <algorithm>
#include <utility>

#include "core/text/text_helpers.h"

namespace tandrel {

MailPrivacyMode mail_privacy_mode(std::string_view setting) {
  return ascii_equals_ignoring_case(trim_unicode_whitespace(setting), "S3")
             ? MailPrivacyMode::HeadersOnly
             : MailPrivacyMode::Standard;
}

MailAccess gate_mail_access(AccessLevel task_level, MailDecision decision, MailPrivacyMode mode,
                            BodyGrant grant) {
  const bool granted = grant == BodyGrant::Granted;
  const bool closed = decision == MailDecision::Protected || decision == MailDecision::Ignored;
  AccessLevel cap = AccessLevel::Attachment;
  if (closed && !granted) cap = AccessLevel::Header;
  // The user's headers-only setting holds even against a grant: it is the wider promise.
  if (mode == MailPrivacyMode::HeadersOnly) cap = AccessLevel::Header;
  MailAccess access;
  access.include = !(decision == MailDecision::Ignored && !granted);
  access.level = std::min(task_level, cap);
  return access;
}

MailEventView limit_view_to_level(MailEventView view, AccessLevel level) {
  if (level < AccessLevel::SanitizedSummary) view.sanitized_preview.reset();
  if (level < AccessLevel::Body) view.body_text.reset();
  if (level < AccessLevel::Attachment) view.images.clear();
  return view;
}

GatedMail gate_mail(const MailEvent& event, AccessLevel task_level, MailPrivacyMode mode,
                    BodyGrant grant) {
  GatedMail out;
  out.access = gate_mail_access(task_level, event.decision, mode, grant);
  MailEventView view =
      limit_view_to_level(event.view_for_access_level(out.access.level), out.access.level);
  out.preview = std::move(view.sanitized_preview);
  out.body_text = std::move(view.body_text);
  out.images = std::move(view.images);
  if (out.access.summary()) out.ai_summary = event.ai_summary;
  return out;
}

MailEvent mail_headers_only(MailEvent event) {
  event.body_preview.reset();
  event.body_text.reset();
  event.body_html.reset();
  event.body_images.clear();
  event.body_attachments.clear();
  event.ai_summary.reset();
  return event;
}

}  // namespace tandrel

#include "core/records/mail_event.h"

#include "core/json/codec_impl.h"
#include "core/records/mail_preview.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

std::optional<std::string> tier_name(const std::optional<ModelTier>& tier) {
  if (!tier) return std::nullopt;
  return std::string(enum_name(*tier));
}

// The trimmed text when it holds anything but white space; none otherwise.
std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> effective_ai_tier_label(const ClassificationOutcome& outcome) {
  static constexpr std::string_view kLocalProviders[] = {"local", "heuristic", "offline",
                                                         "local_heuristic"};
  if (outcome.provider) {
    for (std::string_view local : kLocalProviders) {
      if (*outcome.provider == local) return "local_heuristic";
    }
  }
  if (outcome.reason.find("used local fallback") != std::string::npos) return "local_heuristic";
  return tier_name(outcome.tier_used);
}

IncomingMessage IncomingMessage::from_event(const MailEvent& event) {
  return IncomingMessage{
      .mailbox_id = event.mailbox_id,
      .message_uid = event.message_uid,
      .message_id = event.message_id,
      .sender = event.sender,
      .subject = event.subject,
      .recipients_to = event.recipients_to,
      .recipients_cc = event.recipients_cc,
      .received_at = event.received_at,
      .references = event.references,
  };
}

MailEvent MailEvent::create(const IncomingMessage& message) {
  const UtcTime now = now_utc();
  MailEvent event;
  event.id = make_prefixed_id("event");
  event.mailbox_id = message.mailbox_id;
  event.message_uid = message.message_uid;
  event.message_id = message.message_id;
  event.sender = message.sender;
  event.subject = message.subject;
  event.received_at = message.received_at;
  event.privacy_level = PrivacyLevel::S3MailHeader;
  event.decision = MailDecision::Pending;
  event.created_at = now;
  event.updated_at = now;
  event.recipients_to = message.recipients_to;
  event.recipients_cc = message.recipients_cc;
  event.references = message.references;
  return event;
}

void MailEvent::set_decision(MailDecision new_decision, std::optional<std::string> reason,
                             PrivacyLevel new_privacy_level) {
  decision = new_decision;
  decision_reason = std::move(reason);
  privacy_level = new_privacy_level;
  processed_at = now_utc();
  updated_at = now_utc();
}

void MailEvent::apply_ai_outcome(std::string_view summary, const ClassificationOutcome& outcome) {
  if (!trim_unicode_whitespace(summary).empty()) ai_summary = std::string(summary);
  ai_tier_used = effective_ai_tier_label(outcome);
  ai_model_used = outcome.model;
  ai_degraded_from_tier = tier_name(outcome.degraded_from_tier);
  ai_degrade_reason = outcome.degrade_reason;
  ai_processed_at = now_utc();
  updated_at = now_utc();
}

void MailEvent::apply_fetched_body(const MailBodyParts& parts) {
  if (auto text = trimmed_nonblank(parts.body_text)) body_text = std::move(text);
  if (auto html = trimmed_nonblank(parts.body_html)) body_html = std::move(html);
  if (parts.preview_text) {
    if (auto preview = tandrel::body_preview(*parts.preview_text, subject)) {
      body_preview = std::move(preview);
    }
  }
  if (!body_preview && body_text) body_preview = tandrel::body_preview(*body_text, subject);
  body_images = parts.images;
  body_attachments = parts.attachments;
  body_notes = parts.notes;
  updated_at = now_utc();
}

JsonResult<MailEvent> MailEvent::from_json_without_bodies(std::string_view text) {
  static constexpr std::string_view kBodies[] = {"body_text", "body_html", "body_images"};
  return from_json_text_skipping<MailEvent>(text, kBodies);
}

// The codecs of this family, compiled here once.

TANDREL_JSON_INSTANTIATE_CODEC(MailImage);
TANDREL_JSON_INSTANTIATE_CODEC(MailAttachment);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailEvent);

}  // namespace tandrel

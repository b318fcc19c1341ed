// Mail events: the stored record of one fetched message and of what processing decided about it,
// its header source, the parts of a fetched body, and the enumerations of mail processing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/memory.h"
#include "core/records/model_tier.h"
#include "core/records/shared_enums.h"

namespace tandrel {

// The routing decision of a mail; "pending" until the rules or the AI decide.
enum class MailDecision { Ignored, Protected, Important, Normal, Pending };

// How far processing of a mail has reached into the user's data: "s" levels on the device,
// "c" levels for data sent to the cloud.
enum class PrivacyLevel {
  S0Settings,
  S1Rules,
  S2Memory,
  S3MailHeader,
  S4MailBody,
  S5Attachment,
  C0CloudSettings,
  C1CloudHeader,
  C2CloudBody,
  C3CloudAttachment,
};

// A mailbox account's choice whether fetched bodies are stored with the mail events.
enum class BodyCachePolicy { StoreFull, StoreHeadersOnly };

template <>
struct EnumNames<MailDecision> {
  static constexpr std::string_view name = "MailDecision";
  static constexpr std::array<std::string_view, 5> names = {"ignored", "protected", "important",
                                                            "normal", "pending"};
};

template <>
struct EnumNames<PrivacyLevel> {
  static constexpr std::string_view name = "PrivacyLevel";
  static constexpr std::array<std::string_view, 10> names = {
      "s0_settings",         "s1_rules",        "s2_memory",
      "s3_mail_header",      "s4_mail_body",    "s5_attachment",
      "c0_cloud_settings",   "c1_cloud_header", "c2_cloud_body",
      "c3_cloud_attachment",
  };
};

template <>
struct EnumNames<BodyCachePolicy> {
  static constexpr std::string_view name = "BodyCachePolicy";
  static constexpr std::array<std::string_view, 2> names = {"store_full", "store_headers_only"};
};

// One inline image of a mail body.
struct MailImage {
  std::string id;
  std::optional<std::string> filename;
  std::string mime_type;
  // The image bytes in standard Base64; never decoded by the record layer.
  std::string data_base64;
  bool operator==(const MailImage&) const = default;
};

template <>
struct Fields<MailImage> {
  static constexpr std::string_view name = "MailImage";
  template <class T = MailImage>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      optional("filename", &T::filename),
      required("mime_type", &T::mime_type),
      required("data_base64", &T::data_base64),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailImage);

// One attachment of a mail. Holds no content: the content is fetched later by its part path.
struct MailAttachment {
  // Record id with the prefix "attachment".
  std::string id;
  std::optional<std::string> filename;
  std::string mime_type;
  // The decoded size.
  uint64_t size_bytes = 0;
  // The part's position in the message's MIME tree, e.g. "1.0".
  std::string part_path;
  bool operator==(const MailAttachment&) const = default;
};

template <>
struct Fields<MailAttachment> {
  static constexpr std::string_view name = "MailAttachment";
  template <class T = MailAttachment>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      optional("filename", &T::filename),
      required("mime_type", &T::mime_type),
      required("size_bytes", &T::size_bytes),
      required("part_path", &T::part_path),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailAttachment);

// The extracted body of one fetched message, as the mail transport hands it over.
struct MailBodyParts {
  std::vector<MailImage> images;
  std::vector<MailAttachment> attachments;
  // The readable body; absent when the message yields no text.
  std::optional<std::string> body_text;
  // The text the preview is made from.
  std::optional<std::string> preview_text;
  std::optional<std::string> body_html;
  // What the reader must know about what is not shown whole: a body cut to its budget, parts
  // past the attachment cap or nested too deep, a message too large to download. Texts for the
  // user, in order.
  std::vector<std::string> notes;
  bool operator==(const MailBodyParts&) const = default;
};

// A to-do the classifier proposes, its due time read as UTC.
struct ClassifiedActionItem {
  std::string title;
  std::optional<UtcTime> due_at;
  bool operator==(const ClassifiedActionItem&) const = default;
};

// A reminder the classifier proposes, with both texts trimmed and a due time.
struct ClassifiedReminder {
  std::string title;
  std::string body;
  UtcTime scheduled_at;
  // Marks the reminder as the model's proposal; the classifier always sets it.
  bool proposed_by_model = true;
  bool operator==(const ClassifiedReminder&) const = default;
};

// The result of one AI classification: the verdict and proposals of the model, the token usage,
// and which provider, model and tier produced it, and whether it came from a lower tier than
// asked (those last six are stamped by the routed classifier).
struct ClassificationOutcome {
  Importance importance = Importance::Unknown;
  float score = 0;
  std::string reason;
  std::vector<ClassifiedActionItem> action_items{};
  std::vector<ModelMemoryCandidate> memory_candidates{};
  std::optional<ClassifiedReminder> reminder{};
  std::vector<std::string> used_memory_ids{};
  std::vector<std::string> focus_project_ids{};
  std::optional<UsageFields> usage{};
  // The provider kind that served the call.
  std::optional<std::string> provider;
  std::optional<std::string> model;
  // None when no remote tier served.
  std::optional<ModelTier> tier_used;
  std::optional<ModelTier> degraded_from_tier;
  std::optional<std::string> degrade_reason;
  std::optional<std::string> escalated_from_run_id{};

  // Fails with CoreError::Validation, first failure first: "classification score must be 0..1"
  // (outside 0..1 or not a number), "classification reason is required" (blank),
  // "memory candidate confidence must be 0..1".
  CoreResult<void> validate() const;

  bool operator==(const ClassificationOutcome&) const = default;
};

// The tier label of an outcome: "local_heuristic" when a local provider ("local", "heuristic",
// "offline", "local_heuristic", exact case) served it or its reason says it "used local
// fallback", else the name of the tier used; none when no tier served. Never fails.
std::optional<std::string> effective_ai_tier_label(const ClassificationOutcome& outcome);

struct MailEvent;
struct MailEventView;  // core/records/mail_event_view.h

// The headers of one message: what the rules read and a new event is made of; never stored.
struct IncomingMessage {
  std::string mailbox_id;
  std::string message_uid;
  std::optional<std::string> message_id;
  std::string sender;
  std::string subject;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  UtcTime received_at;
  // The ids of the thread the message names after its own (its References), with brackets.
  std::vector<std::string> references;

  // The header record rebuilt from a stored event, so rules and the AI can run on it again.
  static IncomingMessage from_event(const MailEvent& event);

  bool operator==(const IncomingMessage&) const = default;
};

// One fetched message as the mail transport hands it down: its headers and its extracted body,
// or the error that kept the body from being read. The pipeline takes it in as it is (ingest.h);
// never stored.
struct FetchedMessage {
  IncomingMessage headers;
  CoreResult<MailBodyParts> body = MailBodyParts{};
};

struct MailEvent {
  // Record id with the prefix "event".
  std::string id;
  std::string mailbox_id;
  // The IMAP UID in that mailbox, as decimal text.
  std::string message_uid;
  std::optional<std::string> message_id;
  std::string sender;
  std::string subject;
  UtcTime received_at;
  PrivacyLevel privacy_level = PrivacyLevel::S3MailHeader;
  MailDecision decision = MailDecision::Pending;
  std::optional<std::string> decision_reason;
  std::optional<UtcTime> processed_at;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<std::string> body_preview;
  // The plain-text body, trimmed, when cached.
  std::optional<std::string> body_text;
  std::vector<MailImage> body_images;
  std::vector<MailAttachment> body_attachments;
  // The HTML body, trimmed, when cached.
  std::optional<std::string> body_html;
  // The notes of the fetched body (MailBodyParts::notes), shown with it.
  std::vector<std::string> body_notes;
  std::optional<std::string> ai_summary;
  std::optional<UtcTime> ai_processed_at;
  // "capable", "fast" or "local_heuristic"; free text when read back.
  std::optional<std::string> ai_tier_used;
  std::optional<std::string> ai_model_used;
  // "capable" or "fast" when the outcome came from a lower tier than asked.
  std::optional<std::string> ai_degraded_from_tier;
  std::optional<std::string> ai_degrade_reason;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  // AI passes over this event that failed since it was last processed successfully: the
  // automatic passes stop taking it after a few (app/ai/ai_processing.h).
  uint32_t ai_failed_attempts = 0;
  // The earliest time an automatic pass may take it again after a failure; none when it may
  // be taken at once, or when the automatic passes have given up on it.
  std::optional<UtcTime> ai_retry_at;
  // The display text of the last failed AI pass; none after a success.
  std::optional<std::string> ai_last_error;
  // The ids of the thread the mail names after its own Message-ID (its References, or its one
  // In-Reply-To id), each with its angle brackets: what a reply to it carries on.
  std::vector<std::string> references;

  // A new pending event for the message: a fresh "event" id, privacy level s3_mail_header, no
  // body or AI outcome, created_at and updated_at from one clock reading.
  static MailEvent create(const IncomingMessage& message);

  // Sets the decision, replaces the reason (none clears it) and the privacy level, then stamps
  // processed_at and updated_at (two clock readings).
  void set_decision(MailDecision decision, std::optional<std::string> reason,
                    PrivacyLevel privacy_level);

  // Copies an AI classification onto the event: the summary when it is not blank (else the old
  // one stays), and always the tier label, model and degradation of the outcome (clearing old
  // values the outcome lacks); then stamps ai_processed_at and updated_at.
  void apply_ai_outcome(std::string_view summary, const ClassificationOutcome& outcome);

  // Copies a fetched body onto the event: text and HTML trimmed when not blank (else the old
  // ones stay), a preview from the parts' preview text or else from the cached text, and the
  // images, attachments and notes replaced, also by empty lists; then stamps updated_at.
  void apply_fetched_body(const MailBodyParts& parts);

  // What an AI task at that access level may read of the event (core/records/mail_event_view.h).
  MailEventView view_for_access_level(AccessLevel level) const;

  // Reads a stored event without its bodies, for views that show none: the values of
  // body_text, body_html and body_images are passed over (their texts neither decoded nor
  // checked; from_json, which opening the mail uses, checks them) and left none and empty.
  // Fails as from_json does on everything else.
  static JsonResult<MailEvent> from_json_without_bodies(std::string_view text);

  bool operator==(const MailEvent&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailEvent)
};

template <>
struct Fields<MailEvent> {
  static constexpr std::string_view name = "MailEvent";
  // The header half is strict; the body and AI half may be left off, as older payloads are.
  template <class T = MailEvent>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("mailbox_id", &T::mailbox_id),
      required("message_uid", &T::message_uid),
      optional("message_id", &T::message_id),
      required("sender", &T::sender),
      required("subject", &T::subject),
      required("received_at", &T::received_at),
      required("privacy_level", &T::privacy_level),
      required("decision", &T::decision),
      optional("decision_reason", &T::decision_reason),
      optional("processed_at", &T::processed_at),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      defaulted("body_preview", &T::body_preview, std::nullopt),
      defaulted("body_text", &T::body_text, std::nullopt),
      defaulted("body_images", &T::body_images, std::vector<MailImage>{}),
      defaulted("body_attachments", &T::body_attachments, std::vector<MailAttachment>{}),
      defaulted("body_html", &T::body_html, std::nullopt),
      defaulted("ai_summary", &T::ai_summary, std::nullopt),
      defaulted("ai_processed_at", &T::ai_processed_at, std::nullopt),
      defaulted("ai_tier_used", &T::ai_tier_used, std::nullopt),
      defaulted("ai_model_used", &T::ai_model_used, std::nullopt),
      defaulted("ai_degraded_from_tier", &T::ai_degraded_from_tier, std::nullopt),
      defaulted("ai_degrade_reason", &T::ai_degrade_reason, std::nullopt),
      defaulted("recipients_to", &T::recipients_to, std::vector<std::string>{}),
      defaulted("recipients_cc", &T::recipients_cc, std::vector<std::string>{}),
      defaulted("ai_failed_attempts", &T::ai_failed_attempts, uint32_t{0}),
      defaulted("ai_retry_at", &T::ai_retry_at, std::nullopt),
      defaulted("ai_last_error", &T::ai_last_error, std::nullopt),
      defaulted("body_notes", &T::body_notes, std::vector<std::string>{}),
      defaulted("references", &T::references, std::vector<std::string>{}),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailEvent);

}  // namespace tandrel

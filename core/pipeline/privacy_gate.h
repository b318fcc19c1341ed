// The privacy gate: the one place that decides what of a mail a model task may see. Every task
// that puts a mail into a model request (triage, the recent-inbox summary, drafting, decision
// extraction, thread lines, assignment reviews, the chat tools) asks the gate and sends only what
// it hands back; no task weighs the mail's decision or the user's privacy setting itself.
//
// Three things decide, and the narrowest wins:
// - the task's own access level (metadata, header, sanitized_summary, body, attachment);
// - the mail's decision: protected and ignored mail gives headers at most, and ignored mail is
//   left out entirely by a task that works over a list of mail and may shorten it;
// - the user's privacy setting: headers-only ("S3") gives headers at most to every task.
// The user's explicit grant for one mail (the chat's body-access request) lifts the decision's
// limit for that task, never the headers-only setting.
//
// What each level lets through: metadata nothing of the mail; header its sender, subject, time
// and recipients; sanitized_summary also its preview and its stored AI summary; body also its
// body text; attachment also its images. HTML and attachment files never go to a model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/mail_event.h"
#include "core/records/mail_event_view.h"
#include "core/records/shared_enums.h"

namespace tandrel {

// The user's privacy setting as the gate reads it.
enum class MailPrivacyMode {
  // The rules and the task decide.
  Standard,
  // Sender, subject and time only, for every task.
  HeadersOnly,
};

// The stored setting text: "S3" (trimmed, either case) is HeadersOnly; "standard", "S4", "S5" and
// any other text are Standard, since those levels widen nothing beyond what the rules give.
// Never fails.
MailPrivacyMode mail_privacy_mode(std::string_view setting);

// Whether the user explicitly opened this mail's body for the task.
enum class BodyGrant { None, Granted };

// The gate's verdict for one mail and one task.
struct MailAccess {
  // False for ignored mail (without a grant): a task over a list of mail leaves it out; a task
  // bound to this one mail may still use its headers.
  bool include = true;
  // What the task may read of the mail; never above the task's own level.
  AccessLevel level = AccessLevel::Metadata;

  bool headers() const { return level >= AccessLevel::Header; }
  // The preview and the stored AI summary.
  bool summary() const { return level >= AccessLevel::SanitizedSummary; }
  bool body() const { return level >= AccessLevel::Body; }
  bool images() const { return level >= AccessLevel::Attachment; }

  bool operator==(const MailAccess&) const = default;
};

// The verdict for a task of `task_level` on a mail with `decision`. Pending, important and
// normal mail keeps the task's level; protected and ignored mail gets at most header (unless
// granted); HeadersOnly caps every mail at header. Never fails.
MailAccess gate_mail_access(AccessLevel task_level, MailDecision decision, MailPrivacyMode mode,
                            BodyGrant grant = BodyGrant::None);

// What a task may send of one mail: the verdict and the mail's texts it lets through, each absent
// (or empty) when the verdict keeps it back.
struct GatedMail {
  MailAccess access;
  // The stored preview, else the body text cut to 240 characters plus "...".
  std::optional<std::string> preview{};
  std::optional<std::string> ai_summary{};
  std::optional<std::string> body_text{};
  std::vector<MailImage> images{};

  bool operator==(const GatedMail&) const = default;
};

// The verdict of gate_mail_access for the event's decision, with its texts. Never fails.
GatedMail gate_mail(const MailEvent& event, AccessLevel task_level, MailPrivacyMode mode,
                    BodyGrant grant = BodyGrant::None);

// The view with everything above `level` dropped (see the level table above). Never fails.
MailEventView limit_view_to_level(MailEventView view, AccessLevel level);

// The event with every text beyond its headers removed (preview, body text, HTML, images,
// attachments, AI summary), for a request that carries the record itself beside the texts the
// gate let through. Never fails.
MailEvent mail_headers_only(MailEvent event);

}  // namespace tandrel

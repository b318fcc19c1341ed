// The privacy gate: the one place that decides what of a mail a model task may see. Every task
// that puts a mail into a model request (triage, the recent-inbox summary, drafting, decision
// extraction, thread lines, assignment reviews, the chat tools and the chat's history and brief)
// asks one PrivacyGate and sends only what it hands back; no task weighs the mail's decision,
// the rules or the user's privacy setting itself.
//
// What decides, and the narrowest wins:
// - the task's own access level (metadata, header, sanitized_summary, body, attachment);
// - the user's mail rules as they are now, not as they were when the mail was triaged: a mail a
//   block rule (or a skip action) matches is ignored, one a protect rule (or a notify-only
//   action) matches gets headers at most, and so does a mail no rule matches; only an allow
//   rule opens more;
// - the mail's stored decision and label: ignored mail is left out, protected mail gets headers
//   at most, and a decided mail never gets more than its privacy level says (a mail triaged on
//   its headers is labelled "S3 邮件头", and headers are all any task then sends of it);
// - the user's privacy setting: "S3" gives headers at most, "S4" the body without images, "S5"
//   and "standard" leave it to the rules.
// Ignored mail reaches no model task at all: a task over a list leaves it out, a task bound to
// that one mail refuses. The user's explicit grant for one mail (the chat's body-access request)
// lifts the rules', decision's and label's limits for that task, never the privacy setting and
// never the block of ignored mail.
//
// What each level lets through: metadata nothing of the mail; header its sender, subject, time
// and recipients; sanitized_summary also its preview and its stored AI summary; body also its
// body text; attachment also its images. HTML and attachment files never go to a model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/privacy_mode.h"
#include "core/records/mail_event.h"
#include "core/records/mail_event_view.h"
#include "core/records/mail_rule.h"
#include "core/records/memory.h"
#include "core/records/shared_enums.h"

namespace tandrel {

// The setting text as one of the offered values: "standard", "S3", "S4" or "S5", trimmed, ASCII
// letter case ignored. None for any other text (a typo, a label such as "仅邮件头", blank).
std::optional<MailPrivacyMode> parse_privacy_setting(std::string_view setting);

// The offered value of a mode: "standard", "S3", "S4" or "S5".
std::string_view privacy_setting_text(MailPrivacyMode mode);

// The mode of a stored setting text; a text that names no offered value is read as the strictest
// level, HeadersOnly, so that nothing unreadable ever widens what the model sees. Never fails.
MailPrivacyMode mail_privacy_mode(std::string_view setting);

// Whether the user explicitly opened this mail's body for the task.
enum class BodyGrant { None, Granted };

// The gate's verdict for one mail and one task.
struct MailAccess {
  // False for ignored mail: no task sends anything of it, not even its headers.
  bool include = true;
  // What the task may read of the mail; never above the task's own level.
  AccessLevel level = AccessLevel::Metadata;

  bool headers() const { return include && level >= AccessLevel::Header; }
  // The preview and the stored AI summary.
  bool summary() const { return include && level >= AccessLevel::SanitizedSummary; }
  bool body() const { return include && level >= AccessLevel::Body; }
  bool images() const { return include && level >= AccessLevel::Attachment; }

  bool operator==(const MailAccess&) const = default;
};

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

// The gate over the rules and the privacy setting of one moment. Built for one task (or one
// pass over many mails) and then only read; holds no lock and touches no store.
class PrivacyGate {
 public:
  // Keeps the enabled rules, in the store's order (priority descending, then most recently
  // updated first).
  PrivacyGate(std::vector<MailRule> rules, MailPrivacyMode mode);

  MailPrivacyMode mode() const { return mode_; }

  // The verdict for a task of `task_level` on the mail as it is stored. Never fails.
  MailAccess access(const MailEvent& event, AccessLevel task_level,
                    BodyGrant grant = BodyGrant::None) const;

  // The verdict of access() with the texts it lets through. Never fails.
  GatedMail mail(const MailEvent& event, AccessLevel task_level,
                 BodyGrant grant = BodyGrant::None) const;

  // The level the triage may read a mail at when the rules as they are now give `rules_level`:
  // the triage is what decides the mail and labels it, so neither its old decision nor its old
  // label narrows it; the privacy setting does. Never fails.
  AccessLevel triage_level(AccessLevel rules_level) const;

  // True when the rules now, or the stored decision, protect or block the mail: what leaves this
  // machine of such a mail (its reminders in the cloud push) goes hashed. Never fails.
  bool protected_or_ignored(const MailEvent& event) const;

 private:
  std::vector<MailRule> rules_;
  MailPrivacyMode mode_;
};

// The event with every text the verdict keeps back removed (preview and AI summary below
// sanitized_summary, body text below body, images below attachment; HTML and attachment files
// always), for matching a query or a watch scope only on what the model may see, and for a
// request that carries the record itself. Never fails.
MailEvent mail_visible_to_model(MailEvent event, const MailAccess& access);

// The view with everything above `level` dropped (see the level table above). Never fails.
MailEventView limit_view_to_level(MailEventView view, AccessLevel level);

// The event with every text beyond its headers removed (preview, body text, HTML, images,
// attachments, AI summary). Never fails.
MailEvent mail_headers_only(MailEvent event);

// Whether a memory item may be part of a model request: not when the user marked it sensitive.
bool memory_reaches_model(const MemoryItem& item);

}  // namespace tandrel

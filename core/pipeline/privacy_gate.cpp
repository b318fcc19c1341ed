/*
 * Narrows what a model task may read of a mail to the lowest of several ceilings, then strips the
 * texts above that level. PrivacyGate holds the enabled rules and one privacy mode; access()
 * evaluates those rules afresh, combines the outcome with the mail's stored decision and label,
 * and mail() turns the verdict into texts. The ceilings are combined with std::min, so AccessLevel
 * must stay declared from narrowest to widest. Callers need to test include as well as level,
 * since an excluded mail still carries a level.
 */
#include "core/pipeline/privacy_gate.h"

#include <algorithm>
#include <utility>

#include "core/pipeline/rule_evaluation.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The most a task may read under the user's setting.
AccessLevel setting_ceiling(MailPrivacyMode mode) {
  switch (mode) {
    case MailPrivacyMode::HeadersOnly:
      return AccessLevel::Header;
    case MailPrivacyMode::BodyWithoutAttachments:
      return AccessLevel::Body;
    case MailPrivacyMode::Standard:
    case MailPrivacyMode::BodyAndAttachments:
      break;
  }
  return AccessLevel::Attachment;
}

// The most a decided mail's label says any task has seen of it.
AccessLevel label_ceiling(PrivacyLevel label) {
  switch (label) {
    case PrivacyLevel::S0Settings:
    case PrivacyLevel::S1Rules:
    case PrivacyLevel::C0CloudSettings:
      return AccessLevel::Metadata;
    case PrivacyLevel::S2Memory:
      return AccessLevel::SanitizedSummary;
    case PrivacyLevel::S3MailHeader:
    case PrivacyLevel::C1CloudHeader:
      return AccessLevel::Header;
    case PrivacyLevel::S4MailBody:
    case PrivacyLevel::C2CloudBody:
      return AccessLevel::Body;
    case PrivacyLevel::S5Attachment:
    case PrivacyLevel::C3CloudAttachment:
      break;
  }
  return AccessLevel::Attachment;
}

// MetadataOnly is left out on purpose of this test: access() checks it separately, because a mail
// no rule matches is capped at headers yet does not count as protected or ignored in
// protected_or_ignored().
bool closed_disposition(RuleDisposition d) {
  return d == RuleDisposition::Ignored || d == RuleDisposition::Protected ||
         d == RuleDisposition::NotifyOnly;
}

}  // namespace

std::optional<MailPrivacyMode> parse_privacy_setting(std::string_view setting) {
  const std::string_view t = trim_unicode_whitespace(setting);
  if (ascii_equals_ignoring_case(t, "standard")) return MailPrivacyMode::Standard;
  if (ascii_equals_ignoring_case(t, "S3")) return MailPrivacyMode::HeadersOnly;
  if (ascii_equals_ignoring_case(t, "S4")) return MailPrivacyMode::BodyWithoutAttachments;
  if (ascii_equals_ignoring_case(t, "S5")) return MailPrivacyMode::BodyAndAttachments;
  return std::nullopt;
}

std::string_view privacy_setting_text(MailPrivacyMode mode) { return enum_name(mode); }

MailPrivacyMode mail_privacy_mode(std::string_view setting) {
  // A text such as "S6" parses to nothing, becomes HeadersOnly and so caps every task at Header
  // through setting_ceiling().
  return parse_privacy_setting(setting).value_or(MailPrivacyMode::HeadersOnly);
}

PrivacyGate::PrivacyGate(std::vector<MailRule> rules, MailPrivacyMode mode) : mode_(mode) {
  // Erasing keeps the remaining rules in their given order, which evaluate_rules() relies on to
  // break ties between equal priorities.
  std::erase_if(rules, [](const MailRule& rule) { return !rule.enabled; });
  rules_ = std::move(rules);
}

MailAccess PrivacyGate::access(const MailEvent& event, AccessLevel task_level,
                               BodyGrant grant) const {
  const RuleDisposition now =
      evaluate_rules(rules_, IncomingMessage::from_event(event)).disposition;
  MailAccess access;
  // Decided before the grant is looked at, so a grant cannot reopen ignored mail. Either source is
  // enough: a mail stored as Ignored stays out even after its block rule is gone, and a new block
  // rule shuts out mail decided earlier.
  if (event.decision == MailDecision::Ignored || now == RuleDisposition::Ignored) {
    access.include = false;
    access.level = AccessLevel::Metadata;
    return access;
  }
  AccessLevel cap = AccessLevel::Attachment;
  if (grant != BodyGrant::Granted) {
    // Only an allow rule opens more than the headers: protected mail and mail no rule speaks
    // for stay at what the rules let the triage see of them.
    if (event.decision == MailDecision::Protected || closed_disposition(now) ||
        now == RuleDisposition::MetadataOnly) {
      cap = AccessLevel::Header;
    }
    // The label narrows only mail with one of these two decisions. For example, a Normal mail
    // labelled S3MailHeader that an allow rule now matches starts at Attachment and drops to
    // Header here, so a Body task under Standard gets min(Body, Header, Attachment), which is
    // Header.
    if (event.decision == MailDecision::Important || event.decision == MailDecision::Normal) {
      cap = std::min(cap, label_ceiling(event.privacy_level));
    }
  }
  // The user's setting holds even against a grant: it is the wider promise.
  access.level = std::min({task_level, cap, setting_ceiling(mode_)});
  return access;
}

GatedMail PrivacyGate::mail(const MailEvent& event, AccessLevel task_level, BodyGrant grant) const {
  GatedMail out;
  out.access = access(event, task_level, grant);
  if (!out.access.include) return out;
  // The level from the verdict, not the task's own, goes into both calls; the second drops
  // whatever the view still holds above that level.
  MailEventView view =
      limit_view_to_level(event.view_for_access_level(out.access.level), out.access.level);
  out.preview = std::move(view.sanitized_preview);
  out.body_text = std::move(view.body_text);
  out.images = std::move(view.images);
  // The AI summary comes from the event rather than the view, so it needs its own test against the
  // verdict.
  if (out.access.summary()) out.ai_summary = event.ai_summary;
  return out;
}

AccessLevel PrivacyGate::triage_level(AccessLevel rules_level) const {
  // With rules_level Body and the S3 setting this gives Header; under Standard it stays Body.
  return std::min(rules_level, setting_ceiling(mode_));
}

bool PrivacyGate::protected_or_ignored(const MailEvent& event) const {
  if (event.decision == MailDecision::Protected || event.decision == MailDecision::Ignored) {
    return true;
  }
  return closed_disposition(evaluate_rules(rules_, IncomingMessage::from_event(event)).disposition);
}

MailEvent mail_visible_to_model(MailEvent event, const MailAccess& access) {
  // These tests are all false when include is false, so an excluded mail loses its preview,
  // summary, body text and images whatever its level.
  if (!access.summary()) {
    event.body_preview.reset();
    event.ai_summary.reset();
  }
  if (!access.body()) event.body_text.reset();
  if (!access.images()) event.body_images.clear();
  event.body_html.reset();
  event.body_attachments.clear();
  return event;
}

MailEventView limit_view_to_level(MailEventView view, AccessLevel level) {
  if (level < AccessLevel::SanitizedSummary) view.sanitized_preview.reset();
  if (level < AccessLevel::Body) view.body_text.reset();
  if (level < AccessLevel::Attachment) view.images.clear();
  return view;
}

MailEvent mail_headers_only(MailEvent event) {
  event.body_preview.reset();
  event.body_text.reset();
  event.body_html.reset();
  event.body_images.clear();
  event.body_attachments.clear();
  event.body_notes.clear();
  event.ai_summary.reset();
  return event;
}

bool memory_reaches_model(const MemoryItem& item) {
  return item.sensitivity != MemorySensitivity::Sensitive;
}

}  // namespace tandrel

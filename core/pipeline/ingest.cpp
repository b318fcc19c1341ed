#include "core/pipeline/ingest.h"

#include <utility>

#include "core/pipeline/ai_triage.h"
#include "core/records/audit_log.h"
#include "core/records/mail_rule.h"

namespace tandrel {

namespace {

JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

bool body_cached(const MailEvent& event) {
  return event.body_text.has_value() || event.body_preview.has_value() ||
         !event.body_images.empty();
}

// The reminder that protected and notify-only mail gets: none when the option is off.
CoreResult<std::vector<ReminderTask>> protected_mail_reminders(const CoreEngine& engine,
                                                               const MailEvent& event) {
  std::vector<ReminderTask> reminders;
  if (!engine.options().remind_protected_mail) return reminders;
  auto draft = ReminderDraft::bubble_now("来自 " + event.sender + " 的邮件", event.subject);
  auto reminder = create_event_reminder(engine, event.id, std::move(draft));
  if (!reminder) return unexpected(std::move(reminder).error());
  if (*reminder) reminders.push_back(std::move(**reminder));
  return reminders;
}

}  // namespace

PrivacyLevel privacy_level_for_access(AccessLevel level) {
  switch (level) {
    case AccessLevel::Metadata:
      return PrivacyLevel::S1Rules;
    case AccessLevel::Header:
      return PrivacyLevel::S3MailHeader;
    case AccessLevel::SanitizedSummary:
      return PrivacyLevel::S2Memory;
    case AccessLevel::Body:
      return PrivacyLevel::S4MailBody;
    case AccessLevel::Attachment:
      return PrivacyLevel::S5Attachment;
  }
  return PrivacyLevel::S3MailHeader;
}

CoreResult<ProcessOutcome> process_mail_event(const CoreEngine& engine, IncomingMessage message,
                                              const MailBodySource& body_source,
                                              EventPreviewProvider& preview_provider) {
  Store& store = *engine.store();

  // 1. One lookup by UID or Message-ID within the mailbox; a duplicate writes nothing.
  auto existing =
      store.find_mail_event_by_message(message.mailbox_id, message.message_uid, message.message_id);
  if (!existing) return unexpected(std::move(existing).error());
  if (*existing) {
    ProcessOutcome outcome;
    outcome.event = std::move(**existing);
    outcome.unchanged = true;
    return outcome;
  }

  // 2. An unknown account caches the body.
  auto account = store.get_mailbox_account(message.mailbox_id);
  if (!account) return unexpected(std::move(account).error());
  const BodyCachePolicy policy =
      *account ? (*account)->body_cache_policy : BodyCachePolicy::StoreFull;

  // 3-4. The new event and, unless the account caches headers only, its body.
  MailEvent event = MailEvent::create(message);
  bool cached = false;
  std::optional<std::string> fetch_error;
  if (policy == BodyCachePolicy::StoreFull && body_source) {
    auto body = body_source(message);
    if (!body) {
      fetch_error = body.error().to_string();
    } else if (*body) {
      event.apply_fetched_body(**body);
      cached = body_cached(event);
    }
  }

  // 5-6. Store it pending, with the fetch audit row.
  if (auto r = store.insert_mail_event(event); !r) return unexpected(std::move(r).error());
  JsonValue::Object fetch_meta;
  fetch_meta["mailbox_id"] = JsonValue(message.mailbox_id);
  fetch_meta["message_uid"] = JsonValue(message.message_uid);
  fetch_meta["message_id"] = optional_text(message.message_id);
  fetch_meta["sender"] = JsonValue(message.sender);
  fetch_meta["body_cache_policy"] = JsonValue(enum_name(policy));
  fetch_meta["body_cached"] = JsonValue(cached);
  fetch_meta["body_fetch_error"] = optional_text(fetch_error);
  if (auto r = store.insert_audit_log(AuditLog::create(AuditAction::Fetch, AuditTargetType::Event,
                                                       event.id, JsonValue(std::move(fetch_meta))));
      !r) {
    return unexpected(std::move(r).error());
  }

  // 7-9. Rules, their hits and the rule audit row.
  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(std::move(rules).error());
  RuleEvaluation evaluation = evaluate_rules(*rules, message);
  for (const auto& rule_id : evaluation.matched_rule_ids) {
    if (auto r = store.insert_rule_hit_event(RuleHitEvent::create(rule_id, event.id)); !r) {
      return unexpected(std::move(r).error());
    }
  }
  JsonValue::Object rule_meta;
  rule_meta["disposition"] = JsonValue(enum_name(evaluation.disposition));
  rule_meta["harness_access_level"] = JsonValue(enum_name(evaluation.access_level));
  JsonValue::Array ids;
  for (const auto& rule_id : evaluation.matched_rule_ids) ids.emplace_back(rule_id);
  rule_meta["matched_rule_ids"] = JsonValue(std::move(ids));
  if (auto r = store.insert_audit_log(AuditLog::create(AuditAction::RuleHit, AuditTargetType::Event,
                                                       event.id, JsonValue(std::move(rule_meta))));
      !r) {
    return unexpected(std::move(r).error());
  }

  // 10-11. The disposition.
  std::optional<MailDecision> decision;
  bool remind = false;
  switch (evaluation.disposition) {
    case RuleDisposition::Ignored:
      decision = MailDecision::Ignored;
      break;
    case RuleDisposition::Protected:
      decision = MailDecision::Protected;
      remind = true;
      break;
    case RuleDisposition::MetadataOnly:
      decision = MailDecision::Normal;
      break;
    case RuleDisposition::NotifyOnly:
      decision = MailDecision::Important;
      remind = true;
      break;
    case RuleDisposition::AiJudge:
    case RuleDisposition::CreateTask:
      break;
  }

  if (!decision) {
    auto triaged = run_ai_triage(engine, std::move(event), preview_provider, evaluation);
    if (!triaged) return unexpected(std::move(triaged).error());
    triaged->rule_evaluation = std::move(evaluation);
    return std::move(*triaged);
  }

  event.set_decision(*decision, evaluation.decision_reason,
                     privacy_level_for_access(evaluation.access_level));
  if (auto r = store.update_mail_event(event); !r) return unexpected(std::move(r).error());

  ProcessOutcome outcome;
  if (remind) {
    auto reminders = protected_mail_reminders(engine, event);
    if (!reminders) return unexpected(std::move(reminders).error());
    outcome.reminders = std::move(*reminders);
  }
  outcome.event = std::move(event);
  outcome.rule_evaluation = std::move(evaluation);
  outcome.unchanged = false;
  return outcome;
}

}  // namespace tandrel

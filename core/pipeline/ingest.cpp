#include "core/pipeline/ingest.h"

#include <utility>

#include "core/pipeline/ai_triage.h"
#include "core/records/audit_log.h"
#include "core/records/mail_rule.h"
#include "core/store/sqlite_store.h"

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

namespace {

// The decision the rules give on their own; none for mail that goes on to the AI path.
// `remind` tells whether that decision asks for the protected-mail reminder.
std::optional<MailDecision> rule_decision(RuleDisposition disposition, bool& remind) {
  remind = false;
  switch (disposition) {
    case RuleDisposition::Ignored:
      return MailDecision::Ignored;
    case RuleDisposition::Protected:
      remind = true;
      return MailDecision::Protected;
    case RuleDisposition::MetadataOnly:
      return MailDecision::Normal;
    case RuleDisposition::NotifyOnly:
      remind = true;
      return MailDecision::Important;
    case RuleDisposition::AiJudge:
    case RuleDisposition::CreateTask:
      break;
  }
  return std::nullopt;
}

// The rest of the ingest for a decided or AI-path event that is stored: the AI path, or the
// reminder of the decision the rules gave.
CoreResult<ProcessOutcome> finish_ingest(const CoreEngine& engine, MailEvent event,
                                         EventPreviewProvider& preview_provider,
                                         RuleEvaluation evaluation, bool decided, bool remind) {
  if (!decided) {
    auto triaged = run_ai_triage(engine, std::move(event), preview_provider, evaluation);
    if (!triaged) return unexpected(std::move(triaged).error());
    triaged->rule_evaluation = std::move(evaluation);
    return std::move(*triaged);
  }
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

// Goes on with an event that ingest stored and left undecided: its rule hits and audit rows are
// already stored, so the rules run again without recording them, and the event is decided as a
// new one would be.
CoreResult<ProcessOutcome> resume_ingest(const CoreEngine& engine, MailEvent event,
                                         EventPreviewProvider& preview_provider) {
  Store& store = *engine.store();
  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(std::move(rules).error());
  RuleEvaluation evaluation = evaluate_rules(*rules, IncomingMessage::from_event(event));
  bool remind = false;
  const std::optional<MailDecision> decision = rule_decision(evaluation.disposition, remind);
  if (decision) {
    auto decided =
        store.modify_mail_event(event.id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
          live.set_decision(*decision, evaluation.decision_reason,
                            privacy_level_for_access(evaluation.access_level));
          return ChangeAction::Write;
        });
    if (!decided) return unexpected(std::move(decided).error());
    if (!*decided) return unexpected(CoreError::NotFound("mail event " + event.id));
    event = std::move(**decided);
  }
  return finish_ingest(engine, std::move(event), preview_provider, std::move(evaluation),
                       decision.has_value(), remind);
}

}  // namespace

// Mail the AI path tried and failed on carries the failure and waits for the AI batch instead.
bool ingest_left_undecided(const MailEvent& event) {
  return event.decision == MailDecision::Pending && !event.ai_processed_at &&
         event.ai_failed_attempts == 0 && !event.ai_last_error;
}

CoreResult<ProcessOutcome> process_mail_event(const CoreEngine& engine, FetchedMessage fetched,
                                              EventPreviewProvider& preview_provider,
                                              const std::optional<std::string>& progress_uid) {
  SqliteStore& store = *engine.store();
  const IncomingMessage& message = fetched.headers;

  // The same mail comes again when a sync cut short fetches it anew or the server hands it out
  // under another UID: one lookup by UID or Message-ID within the mailbox finds it, and a
  // duplicate writes nothing, unless an earlier ingest of it was cut short before its decision.
  auto existing =
      store.find_mail_event_by_message(message.mailbox_id, message.message_uid, message.message_id);
  if (!existing) return unexpected(std::move(existing).error());
  if (*existing) {
    if (ingest_left_undecided(**existing)) {
      return resume_ingest(engine, std::move(**existing), preview_provider);
    }
    ProcessOutcome outcome;
    outcome.event = std::move(**existing);
    outcome.unchanged = true;
    return outcome;
  }

  // An unknown account caches the body, as a new account does by default.
  auto account = store.get_mailbox_account(message.mailbox_id);
  if (!account) return unexpected(std::move(account).error());
  const BodyCachePolicy policy =
      *account ? (*account)->body_cache_policy : BodyCachePolicy::StoreFull;

  // The body is kept only where the account allows it; a body that cannot be read is recorded
  // and does not stop the mail from being stored.
  MailEvent event = MailEvent::create(message);
  bool cached = false;
  std::optional<std::string> fetch_error;
  if (policy == BodyCachePolicy::StoreFull) {
    if (!fetched.body) {
      fetch_error = fetched.body.error().to_string();
    } else {
      event.apply_fetched_body(*fetched.body);
      cached = body_cached(event);
    }
  }

  // The fetch audit row tells afterwards what was fetched and whether its body was kept.
  std::vector<AuditLog> audit_rows;
  JsonValue::Object fetch_meta;
  fetch_meta["mailbox_id"] = JsonValue(message.mailbox_id);
  fetch_meta["message_uid"] = JsonValue(message.message_uid);
  fetch_meta["message_id"] = optional_text(message.message_id);
  fetch_meta["sender"] = JsonValue(message.sender);
  fetch_meta["body_cache_policy"] = JsonValue(enum_name(policy));
  fetch_meta["body_cached"] = JsonValue(cached);
  fetch_meta["body_fetch_error"] = optional_text(fetch_error);
  audit_rows.push_back(AuditLog::create(AuditAction::Fetch, AuditTargetType::Event, event.id,
                                        JsonValue(std::move(fetch_meta))));

  // The user's rules see every mail before any model does; their hits and the rule audit row
  // say afterwards why the mail went the way it did.
  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(std::move(rules).error());
  RuleEvaluation evaluation = evaluate_rules(*rules, message);
  std::vector<RuleHitEvent> hits;
  for (const auto& rule_id : evaluation.matched_rule_ids) {
    hits.push_back(RuleHitEvent::create(rule_id, event.id));
  }
  JsonValue::Object rule_meta;
  rule_meta["disposition"] = JsonValue(enum_name(evaluation.disposition));
  rule_meta["harness_access_level"] = JsonValue(enum_name(evaluation.access_level));
  JsonValue::Array ids;
  for (const auto& rule_id : evaluation.matched_rule_ids) ids.emplace_back(rule_id);
  rule_meta["matched_rule_ids"] = JsonValue(std::move(ids));
  audit_rows.push_back(AuditLog::create(AuditAction::RuleHit, AuditTargetType::Event, event.id,
                                        JsonValue(std::move(rule_meta))));

  // A disposition the rules give alone is the event's decision before it is stored, so that mail
  // the rules decide is never stored undecided.
  bool remind = false;
  const std::optional<MailDecision> decision = rule_decision(evaluation.disposition, remind);
  if (decision) {
    event.set_decision(*decision, evaluation.decision_reason,
                       privacy_level_for_access(evaluation.access_level));
  }

  // The event, its rows and, for decided mail, the account's progress in one transaction: a
  // crash leaves either all of them or none, and the next sync fetches the mail again.
  // Mail on the AI path leaves the progress to the caller: a sync cut short while the model
  // runs finds it again on the next pass and goes on with it.
  if (auto r = store.store_ingested_mail(event, audit_rows, hits,
                                         decision ? progress_uid : std::nullopt);
      !r) {
    return unexpected(std::move(r).error());
  }

  // The AI path, or the reminder of the rules' decision, runs after the transaction: a model
  // call never runs while the store is held.
  return finish_ingest(engine, std::move(event), preview_provider, std::move(evaluation),
                       decision.has_value(), remind);
}

}  // namespace tandrel

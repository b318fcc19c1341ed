/*
 * Takes one mail event through memory retrieval, classification, action extraction, reminders and
 * memory candidates, and writes the decision on the stored event in between. run_ai_triage drives
 * the chain. The privacy gate first fixes an access level and a view of the texts, and the
 * classifier request, its input hash and the audit rows are all built from that view. The
 * classification run's id then ties the later steps together: it is hashed into the extraction and
 * recorded as the source of the memory candidates. reprocess_event_with_ai enters the chain for an
 * event already stored, after evaluating the current rules.
 */
#include "core/pipeline/ai_triage.h"

#include <algorithm>
#include <utility>

#include "core/json/codec_impl.h"
#include "core/pipeline/memory_gate.h"
#include "core/pipeline/privacy_gate.h"
#include "core/records/audit_log.h"
#include "core/records/focus_project.h"
#include "core/records/mail_rule.h"
#include "core/reminder/channel_mirror.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {

namespace {

// Applied before the privacy filter in retrieve_triage_memories, which does not refill: if eight
// memories come back and three are held back, the classifier gets five.
constexpr size_t kMemoryRetrievalLimit = 8;
// Compared by exact equality with the classifier's reason in store_triage_decision, so the two
// texts must stay identical. If they drift apart, this phrase is stored as the mail's summary.
constexpr std::string_view kNoImportanceSignal = "未发现重要性信号";

// Fills what the runs of the chain have in common. Each run gets the whole configured budget, not
// a share of it. The caller computes the input hash, which must cover whatever should tell one run
// from another.
HarnessRequest triage_request(const CoreEngine& engine, const std::string& event_id,
                              HarnessTaskType task, AccessLevel level, std::string_view schema,
                              std::string input_hash) {
  HarnessRequest request;
  request.event_id = event_id;
  request.input_hash = std::move(input_hash);
  request.output_schema = std::string(schema);
  request.budget_ms = engine.options().harness_budget_ms;
  request.access_level = level;
  request.task_type = task;
  return request;
}

// Raises the rules' level to Attachment when the body holds images and the mail is on the AI path,
// but only if the rules already open the body. With images and AiJudge, Body becomes Attachment,
// while a level below Body stays as it is, so images are never shown where the text is withheld.
// The >= comparison relies on AccessLevel being declared from least to most access.
AccessLevel triage_access_level(const MailEvent& event, const RuleEvaluation& evaluation) {
  const bool ai_path = evaluation.disposition == RuleDisposition::AiJudge ||
                       evaluation.disposition == RuleDisposition::CreateTask;
  if (!event.body_images.empty() && ai_path && evaluation.access_level >= AccessLevel::Body) {
    return AccessLevel::Attachment;
  }
  return evaluation.access_level;
}

// A missing text stays missing while an empty one gets a hash, so the classification's identity
// tells a withheld body from an empty body.
std::optional<std::string> optional_hash(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return sha256_hex(*text);
}

JsonValue id_list(const std::vector<std::string>& ids) {
  JsonValue::Array out;
  for (const auto& id : ids) out.emplace_back(id);
  return JsonValue(std::move(out));
}

// The target type is fixed to HarnessRun, so run_id must be the id of a harness run, not of an
// event. Event ids go into the metadata instead.
CoreResult<void> insert_audit(const CoreEngine& engine, AuditAction action,
                              const std::string& run_id, JsonValue metadata) {
  return engine.store()->insert_audit_log(
      AuditLog::create(action, AuditTargetType::HarnessRun, run_id, std::move(metadata)));
}

// The run's cost as the classification reports it; without reported usage the request's
// estimate stands in for the input tokens.
HarnessRunCost classification_cost(HarnessRunCost cost, const ClassificationOutcome& outcome,
                                   const std::string& classifier_name,
                                   const std::string& model_version, uint64_t estimated_tokens) {
  // The model the outcome names wins over the version asked for before the call, since the two can
  // differ when the classifier changes tier.
  cost.model_used = outcome.model ? *outcome.model : model_version;
  if (outcome.tier_used) cost.tier_used = *outcome.tier_used;
  // The reason is copied only together with the tier it explains; a degrade reason without a tier
  // is dropped.
  if (outcome.degraded_from_tier) {
    cost.degraded_from_tier = outcome.degraded_from_tier;
    cost.degrade_reason = outcome.degrade_reason;
  }
  if (outcome.escalated_from_run_id) cost.escalated_from_run_id = outcome.escalated_from_run_id;
  UsageFields estimate;
  estimate.uncached_input = estimated_tokens;
  const std::string& provider = outcome.provider ? *outcome.provider : classifier_name;
  cost.set_reported_or_estimated_usage(provider, cost.model_used, outcome.usage, estimate);
  return cost;
}

// The Bubble channel does not decide where the reminder goes: create_event_reminder replaces it
// with the engine's configured channel.
std::optional<ReminderDraft> draft_of(const std::optional<ClassifiedReminder>& reminder) {
  if (!reminder) return std::nullopt;
  return ReminderDraft{reminder->title, reminder->body, reminder->scheduled_at,
                       ReminderChannel::Bubble};
}

// The access level of a triage and what the model may read at it.
struct TriageView {
  // Serves both as the limit for the preview and as the level later recorded in the audit row and,
  // as a privacy level, on the event.
  AccessLevel level;
  MailEventView preview;
};

// The rules' level now, narrowed by the privacy gate for the user's privacy setting. The triage
// decides and labels the mail, so its old decision does not narrow it.
CoreResult<TriageView> gated_triage_view(const CoreEngine& engine, const MailEvent& event,
                                         EventPreviewProvider& preview_provider,
                                         const RuleEvaluation& evaluation) {
  auto gate = engine.privacy_gate();
  if (!gate) return unexpected(std::move(gate).error());
  // The raise for images comes first and the gate second, so the gate has the last word. In the
  // opposite order the images could lift the level above what the user's setting allows.
  const AccessLevel level = gate->triage_level(triage_access_level(event, evaluation));
  auto previewed = preview_provider.preview_event(event.id, level);
  if (!previewed) return unexpected(std::move(previewed).error());
  // An event without a preview is not an error: the empty view lets the classification go on with
  // the headers alone.
  return TriageView{level, previewed->value_or(MailEventView{})};
}

// The memories handed to the classifier, and their ids in the same order.
struct RetrievedMemories {
  // Filled in two steps: the ids are taken from the items only after the privacy filter, so the
  // lists match in length and order.
  std::vector<MemoryContextItem> items;
  std::vector<std::string> ids;
};

// The memory retrieval run of the event, with its audit row.
CoreResult<RetrievedMemories> retrieve_triage_memories(const CoreEngine& engine,
                                                       const MailEvent& event) {
  MemoryFilter filter;
  filter.mailbox_id = event.mailbox_id;
  filter.sender = event.sender;
  filter.subject_keywords = subject_keywords(event.subject);
  filter.domain = email_domain(event.sender);
  filter.limit = kMemoryRetrievalLimit;
  // Initialised by position, so the values must follow the field order of MemoryRetrievalInput.
  // The limit is not part of this identity: changing kMemoryRetrievalLimit alone leaves the hash
  // as it was.
  const MemoryRetrievalInput retrieval_input{event.id, event.mailbox_id, event.sender,
                                             filter.domain, filter.subject_keywords};
  auto retrieval_hash = harness_input_hash(retrieval_input);
  if (!retrieval_hash) return unexpected(std::move(retrieval_hash).error());
  auto retrieval = run_retrieve_memory_task(
      *engine.harness(),
      triage_request(engine, event.id, HarnessTaskType::RetrieveMemory,
                     AccessLevel::SanitizedSummary, kMemoryRetrievalSchema, *retrieval_hash),
      std::nullopt, filter);
  if (!retrieval) return unexpected(std::move(retrieval).error());
  RetrievedMemories memories;
  if (retrieval->output) {
    memories.items = std::move(*retrieval->output);
  } else {
    // A reused run has no output: the same filter gives the same memories.
    auto items = engine.store()->list_memory_items_filtered(MemoryItemFilter{
        filter.mailbox_id, filter.sender, filter.subject_keywords, filter.domain, filter.limit});
    if (!items) return unexpected(std::move(items).error());
    for (const auto& item : *items) memories.items.push_back(MemoryContextItem::from_item(item));
  }
  // Memory drawn from mail the gate keeps back now goes no further than that mail's texts.
  auto gate = engine.privacy_gate();
  // Both sources pass this filter, a fresh run's output and the list read for a reused run. The
  // gate is asked for again here instead of being handed over from gated_triage_view.
  if (!gate) return unexpected(std::move(gate).error());
  std::vector<MemoryContextItem> open;
  for (MemoryContextItem& memory : memories.items) {
    // The context item is only an extract, and the gate check needs the full stored memory. A
    // memory that is gone from the store by now is skipped, whereas a failing read ends the whole
    // triage.
    auto item = engine.store()->get_memory_item(memory.id);
    if (!item) return unexpected(std::move(item).error());
    if (!*item) continue;
    auto shown = memory_texts_open(*engine.store(), *gate, **item);
    if (!shown) return unexpected(std::move(shown).error());
    // Moves the element out of memories.items, which is not read again until the filtered list
    // replaces it below.
    if (*shown) open.push_back(std::move(memory));
  }
  memories.items = std::move(open);
  // Must follow the filter: these ids feed the audit row, the classification hash and the check of
  // which memories the classifier may claim. Taken earlier, they would name memories the model
  // never saw.
  for (const auto& memory : memories.items) memories.ids.push_back(memory.id);

  JsonValue::Object meta;
  meta["event_id"] = JsonValue(event.id);
  meta["task_type"] = JsonValue("retrieve_memory");
  // Counts what is left after the privacy filter, not what the retrieval found. The row is written
  // for a reused run too.
  meta["returned_count"] = JsonValue(static_cast<uint64_t>(memories.items.size()));
  meta["retrieved_memory_ids"] = id_list(memories.ids);
  if (auto r = insert_audit(engine, AuditAction::HarnessRun, retrieval->run.id,
                            JsonValue(std::move(meta)));
      !r) {
    return unexpected(std::move(r).error());
  }
  return memories;
}

// The identity of a classification: the headers, hashes of the gated texts and images, and the
// memories and focus projects it was given.
ClassificationInput classification_input(const MailEvent& event, const MailEventView& preview,
                                         const std::vector<std::string>& retrieved_ids,
                                         const std::vector<FocusProject>& focus) {
  // Texts and images enter as hashes, so a changed body gives a new identity without the body
  // itself being part of the input. Memories enter by id and in the order retrieved: the same ids
  // in another order give another hash, while a memory edited under the same id does not. The
  // model version is not a field of this input.
  ClassificationInput input;
  input.event_id = event.id;
  input.message_uid = event.message_uid;
  input.message_id = event.message_id;
  input.subject = event.subject;
  input.sender = event.sender;
  input.body_text_hash = optional_hash(preview.body_text);
  input.sanitized_preview_hash = optional_hash(preview.sanitized_preview);
  for (const auto& image : preview.images)
    input.image_hashes.push_back(ImageHashRef::from_image(image));
  input.retrieved_memory_ids = retrieved_ids;
  input.focus_project_refs = sorted_focus_versions(focus);
  return input;
}

// What of the mail the model was shown, as the audit rows name it.
struct TriageShown {
  // False also for a body made of whitespace only, as run_ai_triage trims it before testing.
  bool has_body_text;
  uint64_t image_count;
};

// Records names, ids, counts and the level, but none of the mail's text. Provider and model are
// the ones asked for; what the outcome reports as actually used is in the run's cost.
CoreResult<void> write_ai_call_audit(const CoreEngine& engine, const std::string& run_id,
                                     const std::string& event_id,
                                     const std::string& classifier_name,
                                     const std::string& model_version, AccessLevel level,
                                     const RuleEvaluation& evaluation, const TriageShown& shown) {
  JsonValue::Object meta;
  meta["provider"] = JsonValue(classifier_name);
  meta["model"] = JsonValue(model_version);
  meta["event_id"] = JsonValue(event_id);
  meta["access_level"] = JsonValue(enum_name(level));
  meta["matched_rule_ids"] = id_list(evaluation.matched_rule_ids);
  meta["has_body_text"] = JsonValue(shown.has_body_text);
  meta["image_count"] = JsonValue(shown.image_count);
  return insert_audit(engine, AuditAction::AiCall, run_id, JsonValue(std::move(meta)));
}

// The memories the classifier says it used, kept only when they were handed to it, each marked
// as used now. Returns their ids.
CoreResult<std::vector<std::string>> touch_used_memories(
    Store& store, const std::vector<std::string>& claimed,
    const std::vector<std::string>& retrieved_ids) {
  // Checks the claims before touching anything, so an id the model made up never reaches the
  // store. Claimed a, x, a against retrieved a, b gives a, a: x is dropped, and a repeated id is
  // kept and touched twice.
  std::vector<std::string> used_ids;
  for (const auto& id : claimed) {
    if (std::find(retrieved_ids.begin(), retrieved_ids.end(), id) != retrieved_ids.end()) {
      used_ids.push_back(id);
    }
  }
  // Taken once, so all memories used by one classification carry the same time.
  const UtcTime touched_at = now_utc();
  for (const auto& id : used_ids) {
    if (auto r = store.touch_memory_item(id, touched_at); !r) {
      return unexpected(std::move(r).error());
    }
  }
  return used_ids;
}

// Keeps the memories handed over and those used as separate lists, so the row shows which ones
// were offered without being used.
CoreResult<void> write_classification_audit(const CoreEngine& engine, const std::string& run_id,
                                            const std::string& event_id,
                                            const std::vector<std::string>& retrieved_ids,
                                            const std::vector<std::string>& used_ids,
                                            uint64_t estimated_tokens, const TriageShown& shown,
                                            const std::vector<FocusHit>& hits) {
  JsonValue::Object fields;
  fields["event_id"] = JsonValue(event_id);
  fields["task_type"] = JsonValue("classify_importance");
  fields["retrieved_memory_ids"] = id_list(retrieved_ids);
  fields["used_memory_ids"] = id_list(used_ids);
  fields["estimated_input_tokens"] = JsonValue(estimated_tokens);
  fields["has_body_text"] = JsonValue(shown.has_body_text);
  fields["image_count"] = JsonValue(shown.image_count);
  JsonValue meta(std::move(fields));
  FocusHit::to_json_value_list_field(meta, "focus_hits", hits);
  return insert_audit(engine, AuditAction::HarnessRun, run_id, std::move(meta));
}

// The decision and the AI fields, set on the event as stored now: a body fetched while the model
// ran stays. Returns the stored event.
CoreResult<MailEvent> store_triage_decision(const CoreEngine& engine, const std::string& event_id,
                                            bool important, const std::string& reason,
                                            AccessLevel level,
                                            const ClassificationOutcome& result) {
  // The phrase for "no signal" is kept out of the summary, yet `reason` still carries it into the
  // decision. The test reads result.reason, so a focus suffix added to `reason` cannot hide the
  // match. The view borrows from `result`, which outlives the call below.
  const std::string_view summary =
      result.reason == kNoImportanceSignal ? std::string_view() : std::string_view(result.reason);
  auto decided =
      engine.store()->modify_mail_event(event_id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
        // The privacy level comes from the gated level the model was really given, not from the
        // level the rules asked for.
        live.set_decision(important ? MailDecision::Important : MailDecision::Normal, reason,
                          privacy_level_for_access(level));
        live.apply_ai_outcome(summary, result);
        return ChangeAction::Write;
      });
  if (!decided) return unexpected(std::move(decided).error());
  // The event can vanish from the store while the model runs. The classification and extraction
  // runs and their audit rows are already written by then.
  if (!*decided) return unexpected(CoreError::NotFound("mail event " + event_id));
  return std::move(**decided);
}

// The notices of important mail: its own reminder, the model's as the model proposed it (its
// texts and its time) or else the default one, due now; and, when the model's lies ahead, an
// arrival alert with the default texts due now, so that the mail is told at once and not only
// when that time comes. When the caller tells of the mail at once itself, only a reminder the
// model set ahead is stored. Returns what was stored, the alert first. A mail whose reminder an
// earlier triage made keeps it, and nothing else is told: that one is returned.
CoreResult<std::vector<ReminderTask>> remind_of_important_mail(
    const CoreEngine& engine, const MailEvent& event, std::optional<ReminderDraft> extracted,
    ImportantMailNotice notice) {
  std::vector<ReminderTask> told;
  // Looks on the configured channel, the one create_event_reminder stores to. This check precedes
  // the arrival alert, so triaging the mail again does not alert a second time.
  auto earlier = engine.store()->find_reminder_task(event.id, engine.options().reminder_channel);
  if (!earlier) return unexpected(std::move(earlier).error());
  if (*earlier) {
    told.push_back(std::move(**earlier));
    return told;
  }
  // Built even when the model proposed a reminder, because its due time serves as "now" in the
  // comparison below.
  ReminderDraft at_once = default_important_mail_reminder(event.sender, event.subject);
  // Strictly later counts as ahead. At 10:00, a reminder for 15:00 gives an alert due at 10:00
  // plus the reminder at 15:00. One for 9:00 is not ahead and is stored alone, with the model's
  // texts and time. With ToldByCaller, the 15:00 reminder is stored without an alert and the 9:00
  // one is not stored.
  const bool ahead = extracted && extracted->scheduled_at > at_once.scheduled_at;
  if (notice == ImportantMailNotice::ToldByCaller && !ahead) return told;
  if (ahead && notice == ImportantMailNotice::Own) {
    ReminderDraft arrival = at_once;
    arrival.channel = engine.options().reminder_channel;
    // The alert shares its event and channel with the mail's own reminder created just below,
    // which looks for an existing one first. This notice is the mark that tells the two apart.
    arrival.notice = ReminderNotice::Arrival;
    auto posted = post_reminder(*engine.store(), event.id, std::move(arrival));
    if (!posted) return unexpected(std::move(posted).error());
    told.push_back(std::move(*posted));
  }
  auto own = create_event_reminder(engine, event.id, extracted ? std::move(*extracted) : at_once);
  if (!own) return unexpected(std::move(own).error());
  // The result is empty when an identical earlier run was reused, so the list may hold the alert
  // alone or nothing.
  if (*own) told.push_back(std::move(**own));
  return told;
}

// The task a create-task rule leaves behind when the model proposed none.
ModelMemoryCandidate task_rule_todo(const MailEvent& event) {
  // Becomes a memory candidate like the model's own drafts, in the same proposal run. The
  // confidence is a fixed figure, not a model's estimate.
  ModelMemoryCandidate todo;
  todo.kind = MemoryKind::Todo;
  todo.title = event.subject;
  todo.summary = "由「创建任务」规则自动生成。";
  todo.proposed_action = MemoryProposedAction::CreateTask;
  todo.confidence = 0.8f;
  return todo;
}

}  // namespace

// `event` is the caller's snapshot until the decision is stored and is then replaced by the stored
// event. The hash, the focus hits and the extraction therefore use the snapshot, the reminders the
// stored state.
CoreResult<ProcessOutcome> run_ai_triage(const CoreEngine& engine, MailEvent event,
                                         EventPreviewProvider& preview_provider,
                                         const RuleEvaluation& evaluation,
                                         ImportantMailNotice notice) {
  auto view = gated_triage_view(engine, event, preview_provider, evaluation);
  if (!view) return unexpected(std::move(view).error());
  const AccessLevel level = view->level;
  // A reference into `view`, which has to stay alive for as long as the preview is read below.
  const MailEventView& preview = view->preview;

  auto memories = retrieve_triage_memories(engine, event);
  if (!memories) return unexpected(std::move(memories).error());
  const std::vector<std::string>& retrieved_ids = memories->ids;

  // Only active focus projects take part.
  auto focus = engine.store()->list_focus_projects(FocusStatus::Active);
  if (!focus) return unexpected(std::move(focus).error());

  // The request carries the event for its headers only; its texts are the gated view.
  ClassificationRequest request{mail_headers_only(event), preview.images,
                                memories->items,          *focus,
                                preview.body_text,        preview.sanitized_preview};
  const uint64_t estimated_tokens = estimate_input_tokens(request);
  // Must describe the same view, memories and projects as the request above. An input added to the
  // request but not here could change without leading to a new classification.
  auto classification_hash =
      harness_input_hash(classification_input(event, preview, retrieved_ids, *focus));
  if (!classification_hash) return unexpected(std::move(classification_hash).error());

  // An event without an AI outcome yet is classified afresh: a reused run carries no outcome,
  // and the event would otherwise stay pending for as long as its inputs stay the same.
  const ClassifierAdapter& classifier = *engine.classifier();
  const std::string classifier_name = classifier.name();
  // Asked before the run, so it is only the fallback name in the cost when the outcome does not
  // report a model.
  const std::string model_version = classifier.model_version(request);
  const bool classifier_enabled = classifier.enabled();
  const HarnessReuse reuse = event.ai_processed_at ? HarnessReuse::Allowed : HarnessReuse::Skip;
  auto classified = run_classify_importance_task(
      *engine.harness(),
      triage_request(engine, event.id, HarnessTaskType::ClassifyImportance, level,
                     kClassificationSchema, *classification_hash),
      classifier, request, reuse);
  if (!classified) return unexpected(std::move(classified).error());
  HarnessRun run = std::move(classified->run);

  // A reused classification changes nothing.
  if (!classified->output) {
    // Returns with no decision, reminder or candidate written. The memory retrieval and its audit
    // row have already happened at this point.
    ProcessOutcome outcome;
    outcome.event = std::move(event);
    outcome.classification_run_id = run.id;
    outcome.unchanged = true;
    return outcome;
  }
  const ClassificationOutcome& result = *classified->output;

  run.cost =
      classification_cost(run.cost, result, classifier_name, model_version, estimated_tokens);
  // Stored before the audits and the decision, so that the cost of a finished model call is kept
  // even if a later step fails.
  if (auto r = engine.harness()->update_harness_run(run); !r) {
    return unexpected(std::move(r).error());
  }

  const TriageShown shown{preview.body_text && !trim_unicode_whitespace(*preview.body_text).empty(),
                          static_cast<uint64_t>(preview.images.size())};
  // Only a remote classifier that is switched on makes an AI call worth a row.
  if (classifier_enabled) {
    if (auto r = write_ai_call_audit(engine, run.id, event.id, classifier_name, model_version,
                                     level, evaluation, shown);
        !r) {
      return unexpected(std::move(r).error());
    }
  }

  auto used_ids = touch_used_memories(*engine.store(), result.used_memory_ids, retrieved_ids);
  if (!used_ids) return unexpected(std::move(used_ids).error());

  // The focus hits are taken on the event as it was before this run.
  const std::vector<FocusHit> hits = compute_focus_hits(*focus, event, result.focus_project_ids);
  const Importance importance = adjust_importance_for_focus_hits(result.importance, hits);
  // The suffix is added only when the focus hits changed the importance. If there are hits but the
  // importance stays the same, the model's reason stands unaltered.
  const std::string reason = (importance != result.importance && !hits.empty())
                                 ? result.reason + "；命中当前焦点"
                                 : result.reason;
  if (auto r = write_classification_audit(engine, run.id, event.id, retrieved_ids, *used_ids,
                                          estimated_tokens, shown, hits);
      !r) {
    return unexpected(std::move(r).error());
  }

  // A create-task rule outweighs the model: mail the classifier rates as not important is still
  // decided Important, with the model's reason kept beside it.
  const bool important =
      importance == Importance::Important || evaluation.disposition == RuleDisposition::CreateTask;
  // Runs before the decision is stored, so a failed extraction leaves the event without a new
  // decision.
  auto extraction =
      extract_event_actions(engine, event, run.id, result.action_items, draft_of(result.reminder),
                            result.memory_candidates, important);
  if (!extraction) return unexpected(std::move(extraction).error());

  auto decided = store_triage_decision(engine, event.id, important, reason, level, result);
  if (!decided) return unexpected(std::move(decided).error());
  event = std::move(*decided);

  ProcessOutcome outcome;
  std::vector<ModelMemoryCandidate> drafts = std::move(extraction->memory_candidates);
  if (important) {
    auto reminders =
        remind_of_important_mail(engine, event, std::move(extraction->reminder), notice);
    if (!reminders) return unexpected(std::move(reminders).error());
    outcome.reminders = std::move(*reminders);
    // A task rule always leaves a task behind.
    if (drafts.empty() && evaluation.disposition == RuleDisposition::CreateTask) {
      drafts.push_back(task_rule_todo(event));
    }
  }

  // Outside the branch above, so unimportant mail can leave memory candidates too. Coming after
  // the reminders, a failure here returns an error although the reminders are already stored.
  auto candidates = propose_event_memory_candidates(engine, event.id, run.id, drafts);
  if (!candidates) return unexpected(std::move(candidates).error());

  outcome.event = std::move(event);
  outcome.memory_candidates = std::move(*candidates);
  outcome.classification_run_id = run.id;
  outcome.unchanged = false;
  return outcome;
}

CoreResult<ProcessOutcome> reprocess_event_with_ai(const CoreEngine& engine,
                                                   const std::string& event_id,
                                                   EventPreviewProvider& preview_provider,
                                                   ImportantMailNotice notice) {
  Store& store = *engine.store();
  auto found = store.get_mail_event(event_id);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return unexpected(CoreError::NotFound("mail event " + event_id));
  MailEvent event = std::move(**found);

  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(std::move(rules).error());
  // Evaluates the rules as they stand now, so a rule added or changed after the mail arrived takes
  // effect here.
  const RuleEvaluation evaluation = evaluate_rules(*rules, IncomingMessage::from_event(event));
  // Mail the rules block or protect now is not handed to the model: the rules' decision stands,
  // as it would at ingest. The outcome then names no classification run.
  if (evaluation.disposition == RuleDisposition::Ignored ||
      evaluation.disposition == RuleDisposition::Protected) {
    // Two outcomes are enough, since the surrounding condition lets only Ignored and Protected
    // through.
    const MailDecision decision = evaluation.disposition == RuleDisposition::Ignored
                                      ? MailDecision::Ignored
                                      : MailDecision::Protected;
    auto decided =
        store.modify_mail_event(event.id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
          // The level is the rules' own: the privacy gate is not consulted on this path, as no
          // text is handed to a model.
          live.set_decision(decision, evaluation.decision_reason,
                            privacy_level_for_access(evaluation.access_level));
          return ChangeAction::Write;
        });
    if (!decided) return unexpected(std::move(decided).error());
    if (!*decided) return unexpected(CoreError::NotFound("mail event " + event_id));
    ProcessOutcome outcome;
    outcome.event = std::move(**decided);
    outcome.unchanged = false;
    return outcome;
  }
  return run_ai_triage(engine, std::move(event), preview_provider, evaluation, notice);
}

CoreResult<ActionExtraction> extract_event_actions(
    const CoreEngine& engine, const MailEvent& event, const std::string& classification_run_id,
    const std::vector<ClassifiedActionItem>& action_items,
    const std::optional<ReminderDraft>& reminder,
    const std::vector<ModelMemoryCandidate>& memory_candidates, bool important) {
  // The action items, the reminder and the candidates are not hashed. The id of the classification
  // run they came from stands for them, so a new classification gives a new extraction.
  auto hash = harness_input_hash(ActionExtractInput{event.id, classification_run_id});
  if (!hash) return unexpected(std::move(hash).error());
  ActionExtractRequest extraction{event.subject, event.sender,      action_items,
                                  reminder,      memory_candidates, important};
  auto ran = run_extract_action_task(
      *engine.harness(),
      triage_request(engine, event.id, HarnessTaskType::ExtractAction,
                     AccessLevel::SanitizedSummary, kActionExtractSchema, *hash),
      std::nullopt, extraction);
  if (!ran) return unexpected(std::move(ran).error());
  if (!ran->output) return ActionExtraction{};
  return std::move(*ran->output);
}

CoreResult<std::optional<ReminderTask>> create_event_reminder(const CoreEngine& engine,
                                                              const std::string& event_id,
                                                              ReminderDraft draft) {
  // Set before the lookup and the hash, since both use the channel. Left until later, they would
  // work on the draft's channel and not on the one the reminder is stored for.
  draft.channel = engine.options().reminder_channel;
  auto existing = engine.store()->find_reminder_task(event_id, draft.channel);
  if (!existing) return unexpected(std::move(existing).error());
  // The draft is dropped here, even when its texts or its time differ from those of the existing
  // reminder.
  if (*existing) return existing;
  // Identifies the run by event and channel alone, so another draft for the same pair does not
  // make a new identity.
  auto hash = harness_input_hash(ReminderInput{event_id, draft.channel});
  if (!hash) return unexpected(std::move(hash).error());
  auto ran =
      run_create_reminder_task(*engine.harness(),
                               triage_request(engine, event_id, HarnessTaskType::CreateReminder,
                                              AccessLevel::Header, kReminderTaskSchema, *hash),
                               std::nullopt, draft, event_id);
  if (!ran) return unexpected(std::move(ran).error());
  return std::move(ran->output);
}

CoreResult<std::vector<MemoryCandidate>> propose_event_memory_candidates(
    const CoreEngine& engine, const std::string& event_id,
    const std::optional<std::string>& source_run_id,
    const std::vector<ModelMemoryCandidate>& drafts) {
  // Returns before hashing, so a mail without drafts leaves no proposal run behind.
  if (drafts.empty()) return std::vector<MemoryCandidate>{};
  const std::string source = source_run_id.value_or("manual");
  // The drafts themselves are hashed, because "manual" does not tell one proposal from another:
  // different drafts for the same event give a new identity, the same drafts give the same one.
  auto hash = harness_input_hash(MemoryCandidateInput{event_id, source, drafts});
  if (!hash) return unexpected(std::move(hash).error());
  auto ran = run_propose_memory_task(
      *engine.harness(),
      triage_request(engine, event_id, HarnessTaskType::ProposeMemory,
                     AccessLevel::SanitizedSummary, kMemoryCandidateSchema, *hash),
      std::nullopt, drafts, event_id, source);
  if (!ran) return unexpected(std::move(ran).error());
  if (!ran->output) return std::vector<MemoryCandidate>{};
  return std::move(*ran->output);
}

// remind_of_important_mail also reads the due time as its current time, so it has to stay "now".
// The bubble channel is provisional there, as the configured channel replaces it before storing.
ReminderDraft default_important_mail_reminder(std::string_view sender, std::string_view subject) {
  return ReminderDraft::bubble_now("重要邮件：" + std::string(subject),
                                   "来自 " + std::string(sender));
}

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(MemoryRetrievalInput);
// Pairs with the extern codec declaration in the header; an input struct added there needs its
// line here as well.
TANDREL_JSON_INSTANTIATE_CODEC(ClassificationInput);
TANDREL_JSON_INSTANTIATE_CODEC(ActionExtractInput);
TANDREL_JSON_INSTANTIATE_CODEC(ReminderInput);
TANDREL_JSON_INSTANTIATE_CODEC(MemoryCandidateInput);

}  // namespace tandrel

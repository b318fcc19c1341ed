// AI reply drafting: one stored mail, the user's intent, preferences and approved memories go to
// the reply composer as one harness run, and the composed draft is saved as a new outgoing
// message. An identical earlier run is answered with the draft it left, as long as that message
// is still a draft: nothing here ever changes a message that was sent or is being sent.
#include "app/mail/reply_drafting.h"

#include <fmt/format.h>

#include <utility>

#include "app/ai/model_tiers.h"
#include "app/audit_note.h"
#include "app/json_forms.h"
#include "app/service.h"
#include "core/harness/drafting_tasks.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr uint64_t kMemoryLimit = 5;
constexpr size_t kSubjectTerms = 6;

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

JsonValue hash_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(sha256_hex(*text)) : JsonValue(nullptr);
}

// The first words of the subject, split at Unicode white space.
std::vector<std::string> leading_words(std::string_view text, size_t limit) {
  std::vector<std::string> words;
  size_t pos = 0;
  size_t start = 0;
  while (pos < text.size() && words.size() < limit) {
    const size_t at = pos;
    if (is_unicode_whitespace(next_char(text, pos))) {
      if (at > start) words.emplace_back(text.substr(start, at - start));
      start = pos;
    }
  }
  if (words.size() < limit && start < text.size()) words.emplace_back(text.substr(start));
  return words;
}

// The approved memories that concern this mail, as prompt lines. A failed read counts as no
// memories: drafting does not depend on them.
std::vector<std::string> memory_lines(SqliteStore& store, const MailEvent& event) {
  MemoryItemFilter filter;
  filter.mailbox_id = event.mailbox_id;
  filter.sender = event.sender;
  filter.keywords = leading_words(event.subject, kSubjectTerms);
  filter.domain = email_domain(event.sender);
  filter.limit = kMemoryLimit;
  auto items = store.list_memory_items_filtered(filter);
  std::vector<std::string> lines;
  if (!items) return lines;
  for (const MemoryItem& item : *items) {
    if (lines.size() >= kMemoryLimit) break;
    lines.push_back(memory_prompt_line(item));
  }
  return lines;
}

}  // namespace

std::string memory_prompt_line(const MemoryItem& item) {
  if (!trim_unicode_whitespace(item.summary).empty()) {
    return item.title + "：" + item.summary;
  }
  return item.title + "（" + std::string(memory_kind_variant_name(item.kind)) + "）";
}

std::optional<OutgoingMessage> find_draft_for_event(const std::vector<OutgoingMessage>& messages,
                                                    const MailEvent& event,
                                                    std::string_view run_id) {
  for (const OutgoingMessage& m : messages) {
    if (m.source_event_id == event.id && m.source_run_id && *m.source_run_id == run_id &&
        m.status == OutgoingStatus::Draft) {
      return m;
    }
  }
  return std::nullopt;
}

AppResult<OutgoingMessageDto> Service::generate_reply_draft(
    const GenerateReplyRequestDto& request) {
  SqliteStore& db = *core->store();

  // 1. The mail and its account.
  auto found = db.get_mail_event(request.event_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound(fmt::format("event {}", request.event_id)));
  const MailEvent event = std::move(**found);
  auto account = db.get_mailbox_account(event.mailbox_id);
  if (!account) return unexpected(core_error(std::move(account).error()));
  if (!*account) {
    return unexpected(AppError::NotFound(fmt::format("mailbox {}", event.mailbox_id)));
  }
  const std::string mailbox_email = (*account)->email;

  // 2. The privacy gate, over the rules as they are now. Ignored mail is never drafted; mail the
  // gate keeps the body of (protected mail, mail no allow rule opens, any mail under the
  // headers-only setting) is drafted from its headers alone; otherwise the body must be there.
  auto gate = core->privacy_gate();
  if (!gate) return unexpected(core_error(std::move(gate).error()));
  const MailAccess access = gate->access(event, AccessLevel::Body);
  if (!access.include) return unexpected(AppError::Validation("已拦截的邮件不支持回复起草"));
  const bool is_protected = !access.body();
  if (access.body() && (!event.body_text || trim_unicode_whitespace(*event.body_text).empty())) {
    return unexpected(AppError::BodyAuthorizationRequired(event.id));
  }

  // 3. The user's preferences, copied under the read lock.
  const auto [preferred_language, self_introduction] =
      user_settings.read([](const UserSettings& s) {
        return std::pair{s.language_preference, s.self_introduction};
      });
  const std::optional<std::string> requested_language = trimmed_or_none(request.language);
  const std::string language = requested_language.value_or(preferred_language);
  const std::optional<std::string> intent = trimmed_or_none(request.instructions);

  // 4. The open question of the mail, and the memories that concern it.
  auto decision = db.latest_decision_item_for_event(event.id);
  if (!decision) return unexpected(core_error(std::move(decision).error()));
  // The ask was read out of the mail's text: it goes where the mail's summary may go.
  std::optional<std::string> decision_ask;
  if (*decision && access.summary()) decision_ask = (*decision)->ask_text;
  const std::vector<std::string> memory = memory_lines(db, event);
  const std::string memory_text = join_lines(memory);

  // 5. The tier, under the read lock only while it is resolved.
  auto routed = ai_runtime->read([](const AiRuntime& runtime) {
    return resolve_task_tier(runtime, HarnessTaskType::ComposeReply);
  });
  if (!routed) return unexpected(std::move(routed).error());
  const ModelTier tier = routed->route.tier;

  // 6. The task input: what decides whether an earlier draft of this mail still answers.
  JsonValue input = JsonValue::object();
  input.set("ai_summary_hash", hash_or_null(event.ai_summary));
  input.set("body_text_hash", hash_or_null(event.body_text));
  input.set("decision_ask", text_or_null(decision_ask));
  input.set("event_id", event.id);
  input.set("language", language);
  input.set("memory_hash", sha256_hex(memory_text));
  input.set("protected", is_protected);
  input.set("self_introduction_hash", sha256_hex(self_introduction));
  input.set("sender", event.sender);
  input.set("subject", event.subject);
  input.set("user_intent", text_or_null(intent));
  auto input_hash = harness_input_hash(input);
  if (!input_hash) return unexpected(core_error(std::move(input_hash).error()));

  ComposeReplyValues values;
  values.source_access = access;
  ComposeReplyInput& composer = values.input;
  composer.language_preference = language;
  composer.self_introduction = self_introduction;
  composer.user_intent = intent;
  composer.source_from = event.sender;
  composer.source_to = event.recipients_to;
  composer.source_cc = event.recipients_cc;
  composer.source_received_at = event.received_at;
  composer.source_subject = event.subject;
  composer.source_summary = event.ai_summary;
  composer.decision_ask = decision_ask;
  composer.body_access_note = access.body() ? std::string() : std::string(kReplyBodyClosedNote);
  composer.source_body = event.body_text;
  composer.retrieved_memory = memory;

  // 7. The harness run.
  Store& runs = *core->harness();
  auto outcome = run_on_tier(*ai_runtime, tier, [&] {
    return run_compose_reply_task(runs, compose_reply_request(event.id, *input_hash, access),
                                  HarnessRunCost::from_route(routed->route), routed->endpoint,
                                  std::move(values));
  });
  if (!outcome) return unexpected(core_error(std::move(outcome).error()));

  if (outcome->is_reused()) {
    // Only the draft that run left, while it is still a draft, answers the repeat.
    auto messages = db.list_outgoing_messages(std::nullopt);
    if (!messages) return unexpected(core_error(std::move(messages).error()));
    auto draft = find_draft_for_event(*messages, event, outcome->run.id);
    if (!draft) return unexpected(AppError::Validation(std::string(kReplyReuseWithoutDraft)));
    return OutgoingMessageDto::from_record(*draft, mailbox_email);
  }

  // 8. The run's cost, then the tier's health.
  HarnessRun run = std::move(outcome->run);
  const ComposeReplyOutput output = std::move(*outcome->output);
  const MailEvent shown = mail_visible_to_model(event, access);
  const size_t input_size = memory_text.size() + (intent ? intent->size() : 0) +
                            shown.subject.size() + shown.sender.size() +
                            (shown.body_preview ? shown.body_preview->size() : 0) +
                            (shown.body_text ? shown.body_text->size() : 0);
  compose_reply_run_cost(run, routed->endpoint.provider, routed->endpoint.model, output,
                         input_size);
  if (auto saved = save_tier_run(runs, run, *ai_runtime, tier); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }

  // 9. The outcome.
  if (const auto* refused = std::get_if<ComposeRefused>(&output.outcome)) {
    if (auto noted = record_audit_note(db, "note", "AI 拒绝起草回复", refused->reason, event.id);
        !noted) {
      return unexpected(std::move(noted).error());
    }
    return unexpected(AppError::Validation(refused->reason));
  }
  const auto& composed = std::get<ComposeDraft>(output.outcome);
  OutgoingDraft draft;
  draft.mailbox_id = event.mailbox_id;
  draft.source_event_id = event.id;
  draft.source_run_id = run.id;
  draft.subject = composed.subject;
  draft.body_text = composed.body;
  draft.recipients_to = composed.recipients_to;
  draft.recipients_cc = composed.recipients_cc;
  draft.in_reply_to = event.message_id;
  if (event.message_id) draft.references.push_back(*event.message_id);
  draft.language = composed.language;
  // A fresh id: the save inserts and cannot land on any stored message.
  const OutgoingMessage message = OutgoingMessage::create(std::move(draft));
  if (auto saved = db.upsert_outgoing_message(message); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  if (auto noted = record_audit_note(db, "note", "AI 起草回复", "draft=" + message.id, event.id);
      !noted) {
    return unexpected(std::move(noted).error());
  }
  return OutgoingMessageDto::from_record(message, mailbox_email);
}

}  // namespace tandrel

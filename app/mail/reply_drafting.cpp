// AI reply drafting: one stored mail, the user's intent, preferences and approved memories go to
// the reply composer as one harness run, and the composed draft is saved as a new outgoing
// message (at once, or once the caller has had it confirmed). An identical earlier run is answered
// with the draft it left, as long as that message is still a draft: nothing here ever changes a
// message that was sent or is being sent.
#include "app/mail/reply_drafting.h"

#include <fmt/format.h>

#include <utility>

#include "app/ai/model_tiers.h"
#include "app/audit_note.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/smtp/outgoing_mime.h"
#include "app/service_context.h"
#include "app/settings/settings_blob.h"
#include "app/wire/json_forms.h"
#include "core/harness/drafting_tasks.h"
#include "core/pipeline/memory_gate.h"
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

// The approved memories that concern this mail, as prompt lines; one drawn from mail the gate
// keeps back now is left out (memory_texts_open). A failed read counts as no memories: drafting
// does not depend on them.
std::vector<std::string> memory_lines(SqliteStore& store, const PrivacyGate& gate,
                                      const MailEvent& event) {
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
    auto open = memory_texts_open(store, gate, item);
    if (open && *open) lines.push_back(memory_prompt_line(item));
  }
  return lines;
}

// The mail a reply answers and the address of its account.
struct ReplySource {
  MailEvent event;
  std::string mailbox_email;
};

AppResult<ReplySource> load_reply_source(SqliteStore& db, const std::string& event_id) {
  auto found = db.get_mail_event(event_id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound(fmt::format("event {}", event_id)));
  MailEvent event = std::move(**found);
  auto account = db.get_mailbox_account(event.mailbox_id);
  if (!account) return unexpected(core_error(std::move(account).error()));
  if (!*account) {
    return unexpected(AppError::NotFound(fmt::format("mailbox {}", event.mailbox_id)));
  }
  std::string mailbox_email = (*account)->email;
  return ReplySource{std::move(event), std::move(mailbox_email)};
}

// What the composer may read of the mail, under the rules as they are now. Ignored mail is never
// drafted; mail the gate keeps the body of (protected mail, mail no allow rule opens, any mail
// under the headers-only setting) is drafted from its headers alone; otherwise the body must be
// there.
AppResult<MailAccess> reply_access(const ServiceContext& context, const MailEvent& event) {
  auto gate = context.core->privacy_gate();
  if (!gate) return unexpected(core_error(std::move(gate).error()));
  const MailAccess access = gate->access(event, AccessLevel::Body);
  if (!access.include) return unexpected(AppError::Validation("已拦截的邮件不支持回复起草"));
  if (access.body() && (!event.body_text || trim_unicode_whitespace(*event.body_text).empty())) {
    return unexpected(AppError::BodyAuthorizationRequired(event.id));
  }
  return access;
}

// Everything besides the mail that the composer is given.
struct ReplyContext {
  std::string language;
  std::string self_introduction;
  std::optional<std::string> intent;
  std::optional<std::string> decision_ask;
  std::vector<std::string> memory;
  std::string memory_text;
};

// The user's preferences (copied under the settings read lock), the request's own language and
// intent, the open question of the mail and the memories that concern it.
AppResult<ReplyContext> gather_reply_context(const ServiceContext& shared, const UserSettings& user,
                                             const GenerateReplyRequestDto& request,
                                             const MailEvent& event, const MailAccess& access) {
  const std::string& preferred_language = user.language_preference;
  const std::string& self_introduction = user.self_introduction;
  ReplyContext context;
  context.language = trimmed_or_none(request.language).value_or(preferred_language);
  context.self_introduction = self_introduction;
  context.intent = trimmed_or_none(request.instructions);

  SqliteStore& db = *shared.core->store();
  auto decision = db.latest_decision_item_for_event(event.id);
  if (!decision) return unexpected(core_error(std::move(decision).error()));
  // The ask was read out of the mail's text: it goes where the mail's summary may go.
  if (*decision && access.summary()) context.decision_ask = (*decision)->ask_text;
  auto gate = shared.core->privacy_gate();
  if (!gate) return unexpected(core_error(std::move(gate).error()));
  context.memory = memory_lines(db, *gate, event);
  context.memory_text = join_lines(context.memory);
  return context;
}

// The task input whose hash decides whether an earlier draft of this mail still answers.
JsonValue reply_task_identity(const MailEvent& event, const MailAccess& access,
                              const ReplyContext& context) {
  JsonValue input = JsonValue::object();
  input.set("ai_summary_hash", hash_or_null(event.ai_summary));
  input.set("body_text_hash", hash_or_null(event.body_text));
  input.set("decision_ask", text_or_null(context.decision_ask));
  input.set("event_id", event.id);
  input.set("language", context.language);
  input.set("memory_hash", sha256_hex(context.memory_text));
  input.set("protected", !access.body());
  input.set("self_introduction_hash", sha256_hex(context.self_introduction));
  input.set("sender", event.sender);
  input.set("subject", event.subject);
  input.set("user_intent", text_or_null(context.intent));
  return input;
}

ComposeReplyValues composer_values(const MailEvent& event, const MailAccess& access,
                                   const ReplyContext& context) {
  ComposeReplyValues values;
  values.source_access = access;
  ComposeReplyInput& composer = values.input;
  composer.language_preference = context.language;
  composer.self_introduction = context.self_introduction;
  composer.user_intent = context.intent;
  composer.source_from = event.sender;
  composer.source_to = event.recipients_to;
  composer.source_cc = event.recipients_cc;
  composer.source_received_at = event.received_at;
  composer.source_subject = event.subject;
  composer.source_summary = event.ai_summary;
  composer.decision_ask = context.decision_ask;
  composer.body_access_note = access.body() ? std::string() : std::string(kReplyBodyClosedNote);
  composer.source_body = event.body_text;
  composer.retrieved_memory = context.memory;
  return values;
}

// What the model was shown, in bytes, for the size estimate of the run's cost when the provider
// reports no usage.
size_t reply_input_size(const MailEvent& event, const MailAccess& access,
                        const ReplyContext& context) {
  const MailEvent shown = mail_visible_to_model(event, access);
  return context.memory_text.size() + (context.intent ? context.intent->size() : 0) +
         shown.subject.size() + shown.sender.size() +
         (shown.body_preview ? shown.body_preview->size() : 0) +
         (shown.body_text ? shown.body_text->size() : 0);
}

// A repeated request is answered only by the draft the earlier run left, while it is still a
// draft.
AppResult<OutgoingMessageDto> reused_reply_draft(SqliteStore& db, const MailEvent& event,
                                                 const std::string& run_id,
                                                 const std::string& mailbox_email) {
  auto messages = db.list_outgoing_messages(std::nullopt);
  if (!messages) return unexpected(core_error(std::move(messages).error()));
  auto draft = find_draft_for_event(*messages, event, run_id);
  if (!draft) return unexpected(AppError::Validation(std::string(kReplyReuseWithoutDraft)));
  return OutgoingMessageDto::from_record(*draft, mailbox_email);
}

// The composer's answer when it refused: noted, and handed back as its reason.
AppError note_refused_reply(SqliteStore& db, const MailEvent& event,
                            const ComposeRefused& refused) {
  if (auto noted = record_audit_note(db, "note", "AI 拒绝起草回复", refused.reason, event.id);
      !noted) {
    return std::move(noted).error();
  }
  return AppError::Validation(refused.reason);
}

// A composed draft saved as a new outgoing message and noted.
AppResult<OutgoingMessage> store_composed_reply(SqliteStore& db, const MailEvent& event,
                                                const std::string& run_id,
                                                const ComposeDraft& composed) {
  OutgoingDraft draft;
  draft.mailbox_id = event.mailbox_id;
  draft.source_event_id = event.id;
  draft.source_run_id = run_id;
  draft.subject = composed.subject;
  draft.body_text = composed.body;
  draft.recipients_to = composed.recipients_to;
  draft.recipients_cc = composed.recipients_cc;
  ReplyThread thread = reply_thread(event);
  draft.in_reply_to = std::move(thread.in_reply_to);
  draft.references = std::move(thread.references);
  draft.language = composed.language;
  // A fresh id: the save inserts and cannot land on any stored message.
  OutgoingMessage message = OutgoingMessage::create(std::move(draft));
  if (auto saved = db.upsert_outgoing_message(message); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  if (auto noted = record_audit_note(db, "note", "AI 起草回复", "draft=" + message.id, event.id);
      !noted) {
    return unexpected(std::move(noted).error());
  }
  return message;
}

}  // namespace

std::string memory_prompt_line(const MemoryItem& item) {
  if (!trim_unicode_whitespace(item.summary).empty()) {
    return item.title + "：" + item.summary;
  }
  return item.title + "（" + std::string(memory_kind_variant_name(item.kind)) + "）";
}

ReplyThread reply_thread(const MailEvent& parent) {
  ReplyThread thread;
  thread.in_reply_to = parent.message_id;
  thread.references = parent.references;
  if (parent.message_id &&
      (thread.references.empty() || normalize_message_id(thread.references.back()) !=
                                        normalize_message_id(*parent.message_id))) {
    thread.references.push_back(*parent.message_id);
  }
  return thread;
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

AppResult<ComposedReply> MailService::compose_reply(const GenerateReplyRequestDto& request) {
  SqliteStore& db = *context_->core->store();
  auto source = load_reply_source(db, request.event_id);
  if (!source) return unexpected(std::move(source).error());
  const MailEvent& event = source->event;
  auto access = reply_access(*context_, event);
  if (!access) return unexpected(std::move(access).error());
  auto context = gather_reply_context(*context_, ports_.user_settings(), request, event, *access);
  if (!context) return unexpected(std::move(context).error());

  auto routed = route_task(ai_runtime_, HarnessTaskType::ComposeReply);
  if (!routed) return unexpected(std::move(routed).error());
  const ModelTier tier = routed->route.tier;

  auto input_hash = harness_input_hash(reply_task_identity(event, *access, *context));
  if (!input_hash) return unexpected(core_error(std::move(input_hash).error()));
  Store& runs = *context_->core->harness();
  auto outcome = run_on_tier(ai_runtime_, tier, [&] {
    return run_compose_reply_task(runs, compose_reply_request(event.id, *input_hash, *access),
                                  HarnessRunCost::from_route(routed->route), routed->endpoint,
                                  composer_values(event, *access, *context));
  });
  if (!outcome) return unexpected(core_error(std::move(outcome).error()));
  if (outcome->is_reused()) {
    auto saved = reused_reply_draft(db, event, outcome->run.id, source->mailbox_email);
    if (!saved) return unexpected(std::move(saved).error());
    return ComposedReply{std::move(*saved), outcome->run.id, event.id, {}};
  }

  HarnessRun run = std::move(outcome->run);
  const ComposeReplyOutput output = std::move(*outcome->output);
  compose_reply_run_cost(run, routed->endpoint.provider, routed->endpoint.model, output,
                         reply_input_size(event, *access, *context));
  if (auto saved = save_tier_run(runs, run, ai_runtime_, tier); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  if (const auto* refused = std::get_if<ComposeRefused>(&output.outcome)) {
    return unexpected(note_refused_reply(db, event, *refused));
  }
  return ComposedReply{std::nullopt, run.id, event.id, std::get<ComposeDraft>(output.outcome)};
}

AppResult<OutgoingMessageDto> MailService::save_composed_reply(const std::string& event_id,
                                                               const std::string& run_id,
                                                               const ComposeDraft& draft) {
  SqliteStore& db = *context_->core->store();
  auto listed = load_reply_source(db, event_id);
  if (!listed) return unexpected(std::move(listed).error());
  // The account is held until the draft is written, and the mail read again under the hold: a
  // deletion of the account that came first took the mail with it.
  const MailboxHolds::Hold in_use = mailbox_account_holds_.use(listed->event.mailbox_id);
  auto source = load_reply_source(db, event_id);
  if (!source) return unexpected(std::move(source).error());
  auto message = store_composed_reply(db, source->event, run_id, draft);
  if (!message) return unexpected(std::move(message).error());
  return OutgoingMessageDto::from_record(*message, source->mailbox_email);
}

AppResult<OutgoingMessageDto> MailService::generate_reply_draft(
    const GenerateReplyRequestDto& request) {
  auto composed = compose_reply(request);
  if (!composed) return unexpected(std::move(composed).error());
  if (composed->saved) return std::move(*composed->saved);
  return save_composed_reply(composed->event_id, composed->run_id, composed->draft);
}

}  // namespace tandrel

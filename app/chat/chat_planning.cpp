/*
 * Turns one user message into stored chat turns. A slash command goes straight to its tool; any
 * other text runs a loop of planner steps over one Exchange, which carries replies, tool results,
 * citations, attachments and token counts from step to step. For each step the model's messages
 * are built from the store and the recorded entries, then the model either answers, which ends the
 * exchange, or asks for tool calls, which run in order. A call may also end the exchange, for
 * instance by needing a confirmation. Whatever closes it hands back the next free seq, which
 * plan_chat_turn returns.
 */
#include "app/chat/chat_planning.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/ai/model_tiers.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_turn_texts.h"
#include "app/chat/confirmation_gate.h"
#include "app/chat/derived_text_gate.h"
#include "app/chat/direct_tool_calls.h"
#include "app/chat/history_gate.h"
#include "app/chat/result_links.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_call_execution.h"
#include "app/service_context.h"
#include "app/wire/codec_shapes.h"
#include "core/harness/chat_plan_task.h"
#include "core/json/codec_impl.h"
#include "core/records/assignment.h"
#include "core/records/focus_project.h"
#include "core/records/memory.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr size_t kMemoryTitles = 50;
// Fourteen days of 86'400 seconds.
constexpr int64_t kRecentMailSeconds = 1'209'600;
constexpr size_t kMailBriefs = 20;
constexpr size_t kBriefSummaryChars = 120;
constexpr size_t kSuggestedActions = 4;
constexpr size_t kEmailCards = 6;

constexpr std::string_view kToolLimitText =
    "已达到单轮工具调用上限（5 次）仍未完成，请重试或缩小请求范围。";
constexpr std::string_view kEmptyAnswerText = "我还没有可执行的下一步，请换个说法或补充目标。";
constexpr std::string_view kNoMatchText =
    "没找到匹配邮件。可以先从近期主线或待处理决断里缩小范围。";
constexpr std::string_view kReusedPlanText = "对话规划命中幂等缓存，但没有可复用输出";

struct SlashEntry {
  std::string_view word;
  ToolName tool;
  // Empty: the argument is ignored; otherwise the argument is required and goes under this key.
  std::string_view arg_key;
};

// Words are compared exactly, letter case included. The array size must equal the number of rows:
// a spare slot would hold an empty word, which a lone "/" would match.
constexpr std::array<SlashEntry, 13> kSlashCommands = {{
    {"threads", ToolName::ListThreadLines, ""},
    {"refresh", ToolName::TriggerSynthesizeThreads, ""},
    {"summary", ToolName::SummarizeRecentInbox, ""},
    {"decisions", ToolName::ListDecisionItems, ""},
    {"focus", ToolName::ListFocusProjects, ""},
    {"assignments", ToolName::ListAssignments, ""},
    {"memory", ToolName::ListMemoryItems, ""},
    {"memories", ToolName::ListMemoryItems, ""},
    {"search", ToolName::SearchEmails, "query"},
    {"recall", ToolName::RetrieveMemory, "query"},
    {"assignment", ToolName::CreateAssignment, "utterance"},
    {"dismiss-ask", ToolName::DismissAgentAsk, "id"},
    {"review-assignment", ToolName::TriggerReviewAssignment, "id"},
}};

// The byte offset of the first Unicode white-space character, or npos.
size_t first_whitespace(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // next_char moves pos past the character it reads, so the start is kept first; a white-space
    // character of several bytes is then reported at its first byte.
    const size_t at = pos;
    if (is_unicode_whitespace(next_char(text, pos))) return at;
  }
  return std::string_view::npos;
}

// What the model said in one planner step, or what one tool call it asked for gave back.
struct ExchangeEntry {
  // The model's own message, as it came.
  std::optional<JsonValue> reply;
  // The call's id, tool and outcome as the tool handed it out.
  std::string call_id;
  // An entry holding a reply leaves the id, tool and outcome at their defaults, so readers must
  // test reply first.
  ToolName tool = ToolName::ListThreadLines;
  ToolOutcome outcome;
};

// Everything one exchange collects between planner steps.
struct Exchange {
  Exchange(ChatService& c, std::string id, std::string_view text, const ChatTurnAnnouncer& a,
           uint32_t seq)
      : chat(c),
        session_id(std::move(id)),
        user_text(text),
        announce(a),
        first_seq(seq),
        next_seq(seq) {}

  ChatService& chat;
  std::string session_id;
  std::string user_text;
  // Kept by reference, like the chat service, so an Exchange must not outlive the call that
  // created it.
  const ChatTurnAnnouncer& announce;
  // The seq of the first turn of this exchange after the user's own.
  uint32_t first_seq = 0;
  // Starts equal to first_seq and moves with each write, while first_seq stays put as the border
  // between history and this exchange.
  uint32_t next_seq = 0;
  std::vector<ExchangeEntry> entries;
  std::vector<std::string> citations;
  std::vector<ChatAttachment> suggested_actions;
  std::vector<ChatAttachment> email_cards;
  std::string model;
  // The sum over planner steps and tool runs so far, so a cost made from it covers the exchange
  // and not a single step.
  uint64_t tokens = 0;
  bool empty_search_seen = false;
  // Refreshed by each successful planner step. Tokens that tools use afterwards are in the running
  // sum but not in here until the next step.
  std::optional<ChatTurnCost> step_cost;

  AppResult<uint32_t> write(ChatRole role, ChatContent content,
                            std::optional<ChatTurnCost> cost = std::nullopt) {
    ChatTurn turn = new_chat_turn(session_id, next_seq, role, std::move(content)).with_cost(cost);
    auto stored =
        append_and_announce_chat_turn(*chat.context().core->store(), std::move(turn), announce);
    if (!stored) return unexpected(std::move(stored).error());
    // Continues from the seq the append returned, not from the one asked for: if 7 was asked for
    // and 9 came back, the next turn asks for 10. A failed append leaves next_seq as it was.
    next_seq = *stored + 1;
    return next_seq;
  }

  AppResult<uint32_t> system_notice(SystemMessageKind kind, std::string text) {
    return write(ChatRole::System, {ChatContent::System{kind, std::move(text)}});
  }

  // Leaves two turns, a system notice and the assistant's explanation, and returns the next seq.
  // To the caller a failed plan is thus a normal end of the exchange; only a failed write is an
  // error.
  AppResult<uint32_t> plan_failure(const AppError& error) {
    const PlanFailureTexts texts = plan_failure_texts(error);
    if (auto r = system_notice(SystemMessageKind::PlanFailed, std::string(texts.system_text)); !r) {
      return r;
    }
    return write(ChatRole::Assistant,
                 {ChatContent::AssistantText{std::string(texts.explanation), {}, {}}});
  }

  // A suggested action's identity among the others of one answer.
  static std::string action_key(const ChatAttachment& a) {
    // The arguments take no part in the key, so two calls of one tool under the same label count
    // as one action. std::get requires that the list holds suggested actions only.
    const auto& action = std::get<ChatAttachment::SuggestedAction>(a.v);
    return std::string(enum_name(action.suggested_tool_call.tool)) + ":" + action.label;
  }

  void collect_suggested_actions(const JsonValue& result) {
    const JsonValue* actions = object_member(result, "actions");
    const JsonValue::Array* list = actions ? actions->as_array() : nullptr;
    if (!list) return;
    // The limit applies to the elements read, before parsing, so an unreadable one among the first
    // four is not replaced by the fifth.
    const size_t read = std::min(list->size(), kSuggestedActions);
    // A button says what it runs on what; the planner's label, which mail may have written, is
    // not shown.
    const ConfirmationNamer names = chat_record_namer(*chat.context().core->store());
    for (size_t i = 0; i < read; ++i) {
      if (auto action = parse_suggested_action((*list)[i])) {
        action->label = suggested_action_label(action->suggested_tool_call.tool,
                                               action->suggested_tool_call.args, names);
        suggested_actions.push_back(ChatAttachment{std::move(*action)});
      }
    }
    // Old and new actions are deduplicated together, oldest first. With three kept from an earlier
    // call and three different new ones, only the first new one still finds a place.
    std::vector<ChatAttachment> kept;
    std::vector<std::string> keys;
    for (auto& a : suggested_actions) {
      std::string key = action_key(a);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(std::move(key));
      kept.push_back(std::move(a));
      if (kept.size() == kSuggestedActions) break;
    }
    suggested_actions = std::move(kept);
  }

  // Takes cards from the result of whichever tool ran and keeps the first card for each target id.
  // Once six are held, later calls add nothing more.
  void collect_email_cards(ToolName tool, const JsonValue& result) {
    for (auto& a : build_tool_result_attachments(tool, result)) {
      const auto* card = std::get_if<ChatAttachment::RichCard>(&a.v);
      if (card && card->kind == RichCardKind::EmailSummary) email_cards.push_back(std::move(a));
    }
    std::vector<ChatAttachment> kept;
    for (auto& a : email_cards) {
      // Refers into the attachment itself, so it must not be read after the move into kept below.
      const std::string& id = std::get<ChatAttachment::RichCard>(a.v).target_id;
      const bool seen = std::any_of(kept.begin(), kept.end(), [&](const ChatAttachment& k) {
        return std::get<ChatAttachment::RichCard>(k.v).target_id == id;
      });
      if (seen) continue;
      kept.push_back(std::move(a));
      if (kept.size() == kEmailCards) break;
    }
    email_cards = std::move(kept);
  }
};

// The context of the exchange's planner steps: the session's turns before the exchange (up to
// the user's own message) and the brief, as the gate passes them.
AppResult<ChatPlanContext> build_context(const Exchange& x, const PrivacyGate& gate) {
  ChatService& chat = x.chat;
  SqliteStore& store = *chat.context().core->store();
  ChatPlanContext context;
  context.session_id = x.session_id;
  context.user_text = x.user_text;

  auto turns = store.list_chat_turns(x.session_id);
  if (!turns) return unexpected(core_error(std::move(turns).error()));
  // The exchange's own turns reach the model as its messages, not as history.
  std::erase_if(*turns, [&](const ChatTurn& t) { return t.seq >= x.first_seq; });
  // The latest turns, so the conversation the model is shown is the one it is continuing.
  auto history = gate_history_turns(store, gate, planner_recent_turns(std::move(*turns)));
  if (!history) return unexpected(std::move(history).error());
  context.recent_turns = std::move(*history);

  auto memories = store.list_memory_items();
  if (!memories) return unexpected(core_error(std::move(memories).error()));
  DerivedTextGate texts(store, gate);
  // Points into the loaded memories, which must stay unmoved until the titles are copied out.
  std::vector<const MemoryItem*> active;
  for (const auto& m : *memories) {
    if (m.status != MemoryStatus::Active) continue;
    auto open = texts.memory_open(m);
    if (!open) return unexpected(std::move(open).error());
    if (*open) active.push_back(&m);
  }
  // Newest first; the stable sort leaves memories with equal times in the store's order. The limit
  // on titles applies after sorting, so it drops the oldest.
  std::stable_sort(active.begin(), active.end(), [](const MemoryItem* a, const MemoryItem* b) {
    return b->created_at < a->created_at;
  });
  for (size_t i = 0; i < active.size() && i < kMemoryTitles; ++i) {
    context.preloaded_memory_titles.push_back(active[i]->title);
  }

  const UtcTime now = now_utc();
  const UtcTime cutoff{now.seconds - kRecentMailSeconds, now.nanos};
  auto events = store.list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));
  // Each mail as the gate shows it at the brief's level (sanitized_summary): ignored mail not at
  // all, and a summary only where the gate lets it through.
  std::vector<MailEvent> recent;
  for (const auto& e : *events) {
    if (e.received_at < cutoff) continue;
    const MailAccess access = gate.access(e, AccessLevel::SanitizedSummary);
    if (!access.include) continue;
    MailEvent shown = mail_visible_to_model(e, access);
    const bool summarised = shown.ai_summary && !trim_unicode_whitespace(*shown.ai_summary).empty();
    // Judged on the gated copy, not on the stored mail: an ordinary mail whose summary the gate
    // removed drops out here, while an important one stays with its subject alone.
    if (shown.decision == MailDecision::Important || summarised) recent.push_back(std::move(shown));
  }
  std::stable_sort(recent.begin(), recent.end(), [](const MailEvent& a, const MailEvent& b) {
    return b.received_at < a.received_at;
  });
  for (size_t i = 0; i < recent.size() && i < kMailBriefs; ++i) {
    const MailEvent& e = recent[i];
    std::optional<std::string> summary;
    if (e.ai_summary) summary = truncate_chars(*e.ai_summary, kBriefSummaryChars);
    context.preloaded_recent_important.push_back(
        PlannerMailBrief{e.subject, std::move(summary), format_rfc3339_offset(e.received_at)});
  }

  auto focus = store.list_focus_projects(FocusStatus::Active);
  if (!focus) return unexpected(core_error(std::move(focus).error()));
  for (const auto& f : *focus) context.active_focus_titles.push_back(f.title);

  auto assignments = store.list_user_assignments(AssignmentStatus::Active);
  if (!assignments) return unexpected(core_error(std::move(assignments).error()));
  for (const auto& a : *assignments) context.active_assignment_titles.push_back(a.title);

  auto asks = store.list_agent_asks(AskStatus::Pending);
  if (!asks) return unexpected(core_error(std::move(asks).error()));
  // Only the number of waiting asks goes into the context, not their questions.
  context.pending_ask_count = asks->size();
  return context;
}

// The completed cost of a planner run: the provider's counts, or estimates from the texts.
void complete_cost(HarnessRunCost& cost, const std::optional<UsageFields>& usage,
                   const std::string& conversation_text, const JsonValue& reply,
                   std::string_view provider) {
  // Both estimates are byte counts plus a fixed allowance, divided by four: a conversation of
  // 2,800 bytes gives 1,000 input tokens, and a reply of 320 bytes gives 100 output tokens.
  UsageFields estimate;
  estimate.uncached_input = (conversation_text.size() + 1200) / 4;
  estimate.output = (reply.dump().size() + 80) / 4;
  cost.set_reported_or_estimated_usage(provider, cost.model_used, usage, estimate);
}

JsonValue conversation_value(const std::vector<JsonValue>& conversation) {
  return JsonValue(JsonValue::Array(conversation));
}

// A message of the model's, after a tool result it read lost text: what it wrote may carry that
// text, so only the shape the protocol needs stays (its calls' ids and names).
JsonValue without_texts(JsonValue message) {
  if (JsonValue::Object* object = message.as_object()) {
    // A field that is absent or null stays so; only a text actually present is replaced.
    for (const char* key : {"content", "reasoning_content"}) {
      auto it = object->find(key);
      if (it != object->end() && !it->second.is_null()) it->second = JsonValue(kAnswerWithheldText);
    }
    auto calls = object->find("tool_calls");
    JsonValue::Array* list = calls == object->end() ? nullptr : calls->second.as_array();
    for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
      JsonValue::Object* fields = (*list)[i].as_object();
      if (fields == nullptr) continue;
      auto function = fields->find("function");
      if (function != fields->end() && function->second.is_object()) {
        // An empty object keeps the arguments readable as JSON. The calls themselves must stay,
        // because the tool result messages that follow refer to them by id.
        function->second.set("arguments", "{}");
      }
    }
  }
  return message;
}

// The messages of the next planner step, judged by the rules and the privacy level in force now:
// the context built again, and each tool result of the exchange gated again, so that a rule or
// a level set while the answer runs reaches its later steps.
AppResult<std::vector<JsonValue>> conversation_now(const Exchange& x) {
  auto gate = x.chat.context().core->privacy_gate();
  if (!gate) return unexpected(core_error(std::move(gate).error()));
  auto context = build_context(x, *gate);
  if (!context) return unexpected(std::move(context).error());
  std::vector<JsonValue> out = build_chat_plan_messages(*context);
  ExchangeResultGate results(x.chat, x.session_id, *gate);
  // Turns on at the first result that lost text and stays on for the rest of the pass. With reply
  // 1, a shortened result and reply 2, reply 1 goes out as it came and reply 2 without its texts.
  // It starts afresh for each step.
  bool withheld = false;
  for (const ExchangeEntry& entry : x.entries) {
    if (entry.reply) {
      out.push_back(withheld ? without_texts(*entry.reply) : *entry.reply);
      continue;
    }
    // Gated on a copy: the entry keeps the full outcome, so the next step is judged from the
    // original and not from an already shortened one.
    ToolOutcome outcome = entry.outcome;
    auto taken = results.gate(entry.tool, outcome);
    if (!taken) return unexpected(std::move(taken).error());
    withheld |= *taken;
    out.push_back(build_tool_result_message(entry.call_id, entry.tool, outcome));
  }
  return out;
}

// One planner step. The reply, or a closing already written (its next seq) in `closed`.
struct StepResult {
  // Exactly one of the two is set: a step that fails has written its closing turns, and one that
  // succeeds has written none.
  std::optional<ChatPlanReply> reply;
  std::optional<AppResult<uint32_t>> closed;
};

StepResult planner_step(Exchange& x, std::vector<JsonValue> sent, const JsonValue& tools) {
  // Turns an error into a closing: the failure turns are written at once, and their result, a seq
  // or a write error, becomes the step's end.
  auto fail = [&](AppError e) { return StepResult{std::nullopt, x.plan_failure(e)}; };
  ChatService& chat = x.chat;
  auto route = route_task(chat.ai_runtime(), HarnessTaskType::ChatPlanTurn);
  if (!route) return fail(std::move(route).error());

  JsonValue input = JsonValue::object();
  input.set("messages", conversation_value(sent));
  // The session id is part of the hashed input, so the same messages in two sessions are two
  // different inputs.
  input.set("session_id", x.session_id);
  auto hash = harness_input_hash(input);
  if (!hash) return fail(AppError::Core(std::move(hash).error()));

  const ModelTier tier = route->route.tier;
  Store& runs = *chat.context().core->harness();
  auto outcome = run_on_tier(chat.ai_runtime(), tier, [&] {
    return run_chat_plan_turn_task(
        runs, chat_plan_turn_request("chat:" + x.session_id, std::move(*hash)),
        HarnessRunCost::from_route(route->route), route->endpoint, sent, tools);
  });
  if (!outcome) return fail(AppError::Core(std::move(outcome).error()));
  // Must stay ahead of the dereference of the output below, since a reused run is treated as
  // having none.
  if (outcome->is_reused()) return fail(AppError::Validation(std::string(kReusedPlanText)));

  HarnessRun run = std::move(outcome->run);
  ChatPlanStep step = std::move(*outcome->output);
  // The usage is completed before the run is saved, so the stored run and the totals of the
  // exchange rest on the same numbers.
  complete_cost(run.cost, step.usage, conversation_value(sent).dump(), step.reply.raw_message,
                route->endpoint.provider);
  // If saving fails, the model's reply is given up and its tokens are not added; the exchange
  // closes with the failure turns.
  if (auto saved = save_tier_run(runs, run, chat.ai_runtime(), tier); !saved) {
    return fail(AppError::Core(std::move(saved).error()));
  }

  x.tokens += run.cost.input_tokens_uncached + run.cost.input_tokens_cache_read +
              run.cost.input_tokens_cache_write + run.cost.output_tokens;
  // The first model named stands for the whole exchange, even if a later step runs on another one.
  if (x.model.empty()) x.model = run.cost.model_used;
  x.step_cost = make_chat_turn_cost(x.model, x.tokens);
  return StepResult{std::move(step.reply), std::nullopt};
}

std::string body_access_text(const ToolOutcome& outcome) {
  if (const auto* success = std::get_if<ToolOutcome::Success>(&outcome.v)) {
    const JsonValue* ask = object_member(success->value, "askId");
    if (ask && ask->as_string()) {
      return "已向你请求正文访问授权（" + *ask->as_string() + "）。授权后我再继续。";
    }
    return "已向你请求正文访问授权。授权后我再继续。";
  }
  // Whatever is not a success is read as an error here; with a third alternative in the outcome,
  // std::get would throw.
  return "正文访问授权请求失败：" + std::get<ToolOutcome::Error>(outcome.v).message;
}

// One tool call of a reply; a closing already written comes back as its next seq.
AppResult<std::optional<uint32_t>> tool_step(Exchange& x, const ChatPlanToolCall& call) {
  using Closed = std::optional<uint32_t>;
  // Wraps the seq of a closing turn in a filled optional, which tells the planner loop to stop.
  // The empty one at the end of tool_step lets the next call run, and an error means that
  // something such as a store write failed.
  auto closed = [](AppResult<uint32_t> r) -> AppResult<Closed> {
    if (!r) return unexpected(std::move(r).error());
    return Closed(*r);
  };
  // Missing arguments are caught before the confirmation, so the user is not asked to approve a
  // call that could not run. The closing answer still carries the citations and cards gathered so
  // far.
  if (auto checked = check_tool_args(call.tool, call.args); !checked) {
    return closed(
        x.write(ChatRole::Assistant,
                {ChatContent::AssistantText{"我还缺少必要信息：" + checked.error().to_string(),
                                            x.citations, x.email_cards}},
                x.step_cost));
  }
  auto confirm = chat_call_confirmation(x.chat, call.tool, call.args);
  if (!confirm) return unexpected(std::move(confirm).error());
  if (*confirm) {
    // The call is stored whole inside the pending turn, and nothing has been executed yet.
    return closed(
        x.write(ChatRole::Confirmation,
                {ChatContent::Confirmation{std::move(**confirm), ToolCallSpec{call.tool, call.args},
                                           ConfirmationDecision::Pending, std::nullopt}}));
  }

  auto executed = execute_chat_tool_call(x.chat, x.session_id, x.next_seq, call.tool, call.args);
  if (!executed) return unexpected(std::move(executed).error());
  // Here the tool was entered but handed the call back for confirmation. The held arguments, not
  // the model's, go into the turn, and no tool call or result turn is written.
  if (auto held = held_call_of(call.tool, executed->outcome)) {
    return closed(
        x.write(ChatRole::Confirmation,
                {ChatContent::Confirmation{std::move(held->prompt),
                                           ToolCallSpec{call.tool, std::move(held->args)},
                                           ConfirmationDecision::Pending, std::nullopt}}));
  }
  // The call turn precedes its result turn, and the shared run id ties the two together. The tool
  // has already run, so a failed write here does not undo what it did.
  if (auto r = x.write(ChatRole::ToolCall,
                       {ChatContent::ToolCall{call.tool, call.args, executed->run_id}});
      !r) {
    return unexpected(std::move(r).error());
  }
  if (auto r = x.write(ChatRole::ToolResult,
                       {ChatContent::ToolResult{call.tool, executed->run_id, executed->outcome}});
      !r) {
    return unexpected(std::move(r).error());
  }
  x.entries.push_back(ExchangeEntry{std::nullopt, call.id, call.tool, executed->outcome});
  // Closes whether the request succeeded or failed, as the text differs but the exchange ends
  // either way. The body is not read within this exchange.
  if (call.tool == ToolName::RequestBodyAccess) {
    return closed(
        x.system_notice(SystemMessageKind::NeedsBodyAccess, body_access_text(executed->outcome)));
  }
  if (x.model.empty() && !executed->model.empty()) x.model = executed->model;
  x.tokens += executed->total_tokens;
  x.citations.push_back(executed->run_id);

  if (const auto* success = std::get_if<ToolOutcome::Success>(&executed->outcome.v)) {
    x.collect_email_cards(call.tool, success->value);
    if (call.tool == ToolName::ProposeActions) x.collect_suggested_actions(success->value);
    if (call.tool == ToolName::SearchEmails) {
      const JsonValue* events = object_member(success->value, "events");
      const JsonValue::Array* list = events ? events->as_array() : nullptr;
      if (list && list->empty()) {
        // One empty search leaves the model free to try other words; the second ends the exchange.
        // The flag is not reset, so the sequence empty, hits, empty closes as well.
        if (x.empty_search_seen) {
          return closed(x.write(ChatRole::Assistant,
                                {ChatContent::AssistantText{std::string(kNoMatchText), x.citations,
                                                            no_match_quick_replies()}},
                                make_chat_turn_cost(x.model, x.tokens)));
        }
        x.empty_search_seen = true;
      }
    }
  }
  return Closed{};
}

}  // namespace

// A text like " /search invoice " gives the word "search" and the argument "invoice"; repeated
// leading slashes count as one. An empty result means the text is not a usable command, and the
// caller then hands it to the planner.
std::optional<ToolCallSpec> parse_slash_command(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
  const size_t split = first_whitespace(trimmed);
  std::string_view word = trimmed.substr(0, split);
  // Handled apart because substr throws when its start lies beyond the end, as npos would.
  const std::string_view argument = split == std::string_view::npos
                                        ? std::string_view()
                                        : trim_unicode_whitespace(trimmed.substr(split));
  while (!word.empty() && word.front() == '/') word.remove_prefix(1);
  for (const SlashEntry& entry : kSlashCommands) {
    if (entry.word != word) continue;
    if (entry.arg_key.empty()) return ToolCallSpec{entry.tool, JsonValue::object()};
    // A bare "/search" is therefore planned like ordinary text instead of being refused.
    if (argument.empty()) return std::nullopt;
    if (entry.tool == ToolName::SearchEmails) return search_emails_call(std::string(argument));
    if (entry.tool == ToolName::RetrieveMemory) return retrieve_memory_call(std::string(argument));
    JsonValue args = JsonValue::object();
    args.set(std::string(entry.arg_key), std::string(argument));
    return ToolCallSpec{entry.tool, std::move(args)};
  }
  return std::nullopt;
}

AppResult<uint32_t> plan_chat_turn(ChatService& chat, std::string_view session_id,
                                   uint32_t first_seq, std::string_view user_text,
                                   const ChatTurnAnnouncer& announce) {
  if (auto slash = parse_slash_command(user_text)) {
    return dispatch_chat_tool_call(chat, session_id, first_seq, slash->tool, std::move(slash->args),
                                   announce);
  }

  Exchange x(chat, std::string(session_id), user_text, announce, first_seq);
  // The first messages and the tool definitions are made before the loop. A failure up to there
  // returns an error with no turn written, unlike a failure inside planner_step, which is told to
  // the user in turns.
  auto first = conversation_now(x);
  if (!first) return unexpected(std::move(first).error());

  auto tools = chat_tool_definitions();
  if (!tools) return unexpected(AppError::Core(std::move(tools).error()));

  for (uint32_t steps = 0;; ++steps) {
    // Tested before the model is asked, so a limit of N allows N planner steps, each with as many
    // tool calls as its reply holds.
    if (steps == kChatPlannerStepLimit) {
      return x.system_notice(SystemMessageKind::ToolLimitReached, std::string(kToolLimitText));
    }
    std::vector<JsonValue> messages;
    if (steps == 0) {
      messages = std::move(*first);
    } else {
      // Built again rather than extended, so a mail rule or privacy level changed during the last
      // tool calls already counts for this step.
      auto now = conversation_now(x);
      if (!now) return unexpected(std::move(now).error());
      messages = std::move(*now);
    }
    StepResult step = planner_step(x, std::move(messages), *tools);
    if (step.closed) return std::move(*step.closed);
    ChatPlanReply& reply = *step.reply;
    if (reply.tool_calls.empty()) {
      // Suggested actions come before the mail cards. They are moved out of the exchange, which is
      // fine only because this branch returns.
      std::vector<ChatAttachment> attachments = std::move(x.suggested_actions);
      for (auto& card : x.email_cards) attachments.push_back(std::move(card));
      std::string text = reply.content ? *reply.content : std::string(kEmptyAnswerText);
      return x.write(
          ChatRole::Assistant,
          {ChatContent::AssistantText{std::move(text), x.citations, std::move(attachments)}},
          x.step_cost);
    }
    // The model is shown its own message exactly as it came, reasoning included, unless a
    // result it read before has lost text since.
    x.entries.push_back(ExchangeEntry{std::move(reply.raw_message), {}, {}, {}});
    // The reply is recorded ahead of its calls' results, since the results must follow it in the
    // next conversation. A call that closes the exchange leaves the rest unrun: if the second of
    // three needs a confirmation, the third is not executed.
    for (const ChatPlanToolCall& call : reply.tool_calls) {
      auto done = tool_step(x, call);
      if (!done) return unexpected(std::move(done).error());
      if (*done) return **done;
    }
  }
}

AppResult<ChatMessageResponseDto> chat_session_response(ChatService& chat,
                                                        const std::string& session_id) {
  auto sessions = chat.list_chat_sessions();
  if (!sessions) return unexpected(std::move(sessions).error());
  // The session is looked up in the full list first, so an unknown id gives NotFound before any
  // turns are read.
  auto found = std::find_if(sessions->begin(), sessions->end(),
                            [&](const ChatSessionDto& s) { return s.id == session_id; });
  if (found == sessions->end()) return unexpected(AppError::NotFound("chat session " + session_id));
  auto turns = chat.list_chat_turns(session_id);
  if (!turns) return unexpected(std::move(turns).error());
  return ChatMessageResponseDto{std::move(*found), std::move(*turns)};
}

TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatMessageRequestDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatMessageRequestDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatConfirmationRequestDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatConfirmationRequestDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatSuggestedActionRequestDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatSuggestedActionRequestDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatMessageResponseDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatMessageResponseDto);

}  // namespace tandrel

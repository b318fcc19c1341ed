#include "app/chat/tool_call_execution.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "app/chat/chat_service.h"
#include "app/chat/chat_tool_task.h"
#include "app/chat/tool_catalogue.h"
#include "app/record_lists.h"
#include "app/service_context.h"
#include "core/harness/harness.h"
#include "core/json/json.h"
#include "core/model/chat_planner_client.h"
#include "core/records/audit_log.h"
#include "core/store/sqlite_store.h"
#include "core/text/redaction.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

AppError core(CoreError e) { return AppError::Core(std::move(e)); }

// The class of a number for comparison: 0 non-negative integer, 1 negative integer, 2 floating.
int number_class(const JsonValue& v) {
  if (v.as_u64()) return 0;
  if (const int64_t* i = v.as_i64()) return *i < 0 ? 1 : 0;
  return 2;
}

bool numbers_equal(const JsonValue& a, const JsonValue& b) {
  const int ca = number_class(a);
  if (ca != number_class(b)) return false;
  if (ca == 2) return *a.as_f64() == *b.as_f64();  // NaN compares unequal
  if (ca == 1) return *a.as_i64() == *b.as_i64();
  const uint64_t ua = a.as_u64() ? *a.as_u64() : static_cast<uint64_t>(*a.as_i64());
  const uint64_t ub = b.as_u64() ? *b.as_u64() : static_cast<uint64_t>(*b.as_i64());
  return ua == ub;
}

std::optional<ModelTier> tier_at(const JsonValue& cost, std::string_view key) {
  const JsonValue* v = cost.find(key);
  if (!v) return std::nullopt;
  std::string_view name;
  if (const std::string* s = v->as_string()) {
    name = *s;
  } else if (const JsonValue::Object* o = v->as_object(); o && o->size() == 1) {
    name = o->begin()->first;
  }
  if (name == "capable") return ModelTier::Capable;
  if (name == "fast") return ModelTier::Fast;
  return std::nullopt;
}

std::optional<UsageFields> usage_at(const JsonValue& cost, std::string_view key) {
  const JsonValue* v = cost.find(key);
  if (!v) return std::nullopt;
  auto usage = from_json_value<UsageFields>(*v);
  if (!usage) return std::nullopt;
  return *usage;
}

std::string string_at(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v && v->as_string() ? *v->as_string() : std::string();
}

// Takes over what a tool that called a model reports about that call under "_cost".
void apply_cost_note(HarnessRunCost& cost, const ToolOutcome& outcome) {
  const auto* success = std::get_if<ToolOutcome::Success>(&outcome.v);
  if (!success || !success->value.is_object()) return;
  const JsonValue* note = success->value.find("_cost");
  if (!note || !note->as_object() || note->as_object()->empty()) return;
  const std::string provider = string_at(*note, "provider");
  const std::string model = string_at(*note, "model");
  if (provider.empty() || model.empty()) return;
  if (auto tier = tier_at(*note, "tierUsed")) cost.tier_used = *tier;
  cost.degraded_from_tier = tier_at(*note, "degradedFromTier");
  const JsonValue* reason = note->find("degradeReason");
  cost.degrade_reason = reason && reason->as_string()
                            ? std::optional<std::string>(*reason->as_string())
                            : std::nullopt;
  std::optional<UsageFields> usage = usage_at(*note, "providerUsage");
  UsageSource source = UsageSource::Provider;
  if (!usage) {
    usage = usage_at(*note, "estimatedUsage");
    source = UsageSource::Estimated;
  }
  if (!usage) return;
  cost.model_used = model;
  cost.set_usage(provider, model, *usage, source);
}

// The tool's outcome with its texts cleaned of every secret the service knows: a failure often
// quotes a server's error body, which may quote the request's key, and the outcome goes on to
// the chat's turns, the page and the planner model.
ToolOutcome to_tool_outcome(ChatToolOutcome outcome, const SecretRegistry& secrets) {
  if (auto* failure = std::get_if<ChatToolFailure>(&outcome.v)) {
    secrets.redact(failure->message);
    return ToolOutcome{ToolOutcome::Error{std::move(failure->code), std::move(failure->message)}};
  }
  JsonValue value = std::get<JsonValue>(std::move(outcome.v));
  secrets.redact(value);
  return ToolOutcome{ToolOutcome::Success{std::move(value)}};
}

// The earlier call of this exchange with the same tool and arguments whose result is stored.
std::optional<ChatToolCallResult> find_repeated_call(const std::vector<ChatTurn>& turns,
                                                     uint32_t seq, ToolName tool,
                                                     const JsonValue& normalized) {
  uint32_t lower = 0;
  for (const auto& turn : turns) {
    if (turn.role == ChatRole::User && turn.seq < seq) lower = std::max(lower, turn.seq);
  }
  for (const auto& turn : turns) {
    if (turn.seq <= lower || turn.seq >= seq || turn.role != ChatRole::ToolCall) continue;
    const auto* call = std::get_if<ChatContent::ToolCall>(&turn.content.v);
    if (!call || call->tool != tool) continue;
    if (!tool_args_equal(normalize_tool_args(call->args), normalized)) continue;
    for (const auto& other : turns) {
      const auto* result = std::get_if<ChatContent::ToolResult>(&other.content.v);
      if (result && result->run_id == call->run_id) {
        return ChatToolCallResult{call->run_id, result->outcome, "", 0};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

JsonValue normalize_tool_args(const JsonValue& args) {
  if (const std::string* s = args.as_string()) {
    return JsonValue(std::string(trim_unicode_whitespace(*s)));
  }
  if (const JsonValue::Array* a = args.as_array()) {
    std::vector<std::pair<std::string, JsonValue>> keyed;
    keyed.reserve(a->size());
    for (const auto& element : *a) {
      JsonValue n = normalize_tool_args(element);
      std::string text = n.dump();
      keyed.emplace_back(std::move(text), std::move(n));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    JsonValue out = JsonValue::array();
    for (auto& [text, value] : keyed) out.push(std::move(value));
    return out;
  }
  if (const JsonValue::Object* o = args.as_object()) {
    JsonValue out = JsonValue::object();
    for (const auto& [key, value] : *o) out.set(key, normalize_tool_args(value));
    return out;
  }
  return args;
}

bool tool_args_equal(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  if (const JsonValue::Array* x = a.as_array()) {
    const JsonValue::Array& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      if (!tool_args_equal((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const JsonValue::Object* x = a.as_object()) {
    const JsonValue::Object& y = *b.as_object();
    if (x->size() != y.size()) return false;
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first || !tool_args_equal(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

CoreResult<JsonValue> chat_tool_definitions() {
  std::vector<ChatToolDefinitionRow> rows;
  rows.reserve(kChatToolCount);
  for (const auto& spec : chat_tool_catalogue()) {
    rows.push_back({spec.name, spec.description, spec.input_schema});
  }
  return build_tool_definitions(rows);
}

AppResult<ChatToolCallResult> execute_chat_tool_call(ChatService& chat, std::string_view session_id,
                                                     uint32_t seq, ToolName tool, JsonValue args) {
  auto spec = tool_spec(tool);
  if (!spec) return unexpected(std::move(spec).error());
  const JsonValue normalized = normalize_tool_args(args);
  SqliteStore& store = *chat.context().core->store();
  const std::string session(session_id);

  auto turns = store.list_chat_turns(session);
  if (!turns) return unexpected(core(std::move(turns).error()));
  if (auto repeated = find_repeated_call(*turns, seq, tool, normalized)) {
    JsonValue metadata = JsonValue::object();
    metadata.set("event", "dedup_chat_tool_call");
    metadata.set("session_id", session);
    metadata.set("seq", seq);
    metadata.set("tool", (*spec)->name);
    metadata.set("normalized_args", normalized);
    auto logged = store.insert_audit_log(AuditLog::create(AuditAction::HarnessRun,
                                                          AuditTargetType::HarnessRun,
                                                          repeated->run_id, std::move(metadata)));
    if (!logged) return unexpected(core(std::move(logged).error()));
    return std::move(*repeated);
  }

  JsonValue input = JsonValue::object();
  input.set("session_id", session);
  input.set("seq", seq);
  input.set("tool", (*spec)->name);
  input.set("args", normalized);
  auto hash = harness_input_hash(input);
  if (!hash) return unexpected(core(std::move(hash).error()));
  HarnessRequest request{
      "chat:" + session,     std::move(*hash),      std::string((*spec)->output_schema),
      kChatToolCallBudgetMs, (*spec)->access_level, HarnessTaskType::ChatToolCall};
  Store& runs = *chat.context().core->harness();
  auto ran =
      run_chat_tool_call_task(runs, std::move(request), std::nullopt, chat, session_id, tool, args);
  if (!ran) return unexpected(core(std::move(ran).error()));

  if (ran->is_reused()) {
    auto again = store.list_chat_turns(session);
    if (!again) return unexpected(core(std::move(again).error()));
    std::optional<ToolOutcome> outcome = find_tool_result_outcome(std::move(*again), ran->run.id);
    if (!outcome) {
      outcome = ToolOutcome{ToolOutcome::Error{"reused_without_payload",
                                               "工具调用命中幂等缓存，但本轮没有可展示结果"}};
    }
    return ChatToolCallResult{ran->run.id, std::move(*outcome), ran->run.cost.model_used,
                              ran->run.cost.total_tokens()};
  }

  HarnessRun run = std::move(ran->run);
  ToolOutcome outcome = to_tool_outcome(std::move(*ran->output), *store.secrets());
  apply_cost_note(run.cost, outcome);
  if (auto updated = runs.update_harness_run(run); !updated) {
    return unexpected(core(std::move(updated).error()));
  }
  return ChatToolCallResult{run.id, std::move(outcome), run.cost.model_used,
                            run.cost.total_tokens()};
}

}  // namespace tandrel

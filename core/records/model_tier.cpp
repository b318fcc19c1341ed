/*
 * Decides which model endpoint serves an AI task, then reads and prices the token usage of the
 * reply. Routing picks one rule per task, from the caller's overrides or the built-in table, and
 * matches it against the usable endpoints. Usage extraction turns three reply shapes into the same
 * four disjoint counts, so that pricing can charge each at its own rate. The functions keep no
 * state between calls; the tables are constant.
 */
#include "core/records/model_tier.h"

#include <limits>

#include "core/json/codec_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

using HT = HarnessTaskType;
using MT = ModelTier;

constexpr AiTaskOverride override_row(HT task, MT tier, bool degrade, bool escalate) {
  return AiTaskOverride{task, tier, degrade, escalate};
}

// Provider kinds and model names are compared trimmed and with ASCII capitals lowered.
std::string normalized(std::string_view text) {
  return ascii_lowercase(trim_unicode_whitespace(text));
}

// A token count: only a non-negative integer counts (a fraction-form number does not).
std::optional<uint64_t> count_at(const JsonValue* v) {
  // Accepting null lets a lookup result be passed straight in, so a missing key and a value of the
  // wrong type both end as no count.
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->as_u64()) return *u;
  return std::nullopt;
}

const JsonValue* member_of(const JsonValue* v, std::string_view key) {
  return v == nullptr ? nullptr : v->find(key);
}

// A key that is present but holds something other than an object gives null too, so callers need
// one check.
const JsonValue* object_at(const JsonValue& reply, std::string_view key) {
  const auto* v = reply.find(key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Prices per million tokens, in millionths of a currency unit: 5000000 makes one token cost 5
// millionths.
struct Rates {
  uint64_t uncached_input;
  uint64_t cache_read;
  uint64_t cache_write;
  uint64_t output;
};
constexpr Rates kEconomy{1000000, 250000, 1250000, 4000000};
constexpr Rates kStandard{5000000, 1250000, 6250000, 15000000};
constexpr Rates kPremium{20000000, 2000000, 25000000, 80000000};

const Rates& rates_for(std::string_view model_name) {
  const std::string name = normalized(model_name);
  auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  // Matches are substrings and the order decides: "gpt-4o-mini" holds both "mini" and "gpt-4" and
  // gets the economy rates because this test comes first.
  if (has("mini") || has("haiku") || has("flash")) return kEconomy;
  if (has("opus") || has("sonnet") || has("pro") || has("gpt-4")) return kPremium;
  // Reached only when no listed part matched. The empty check guards the index, and an empty name
  // falls through to the standard rates.
  if (!name.empty() && name[0] == 'o') return kPremium;
  return kStandard;
}

// count × rate per million tokens, the product saturating at the largest u64.
uint64_t priced(uint64_t count, uint64_t rate) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The division tests for overflow before multiplying, since an unsigned product would wrap to a
  // small price; the zero test keeps that division valid.
  uint64_t product = (rate != 0 && count > kMax / rate) ? kMax : count * rate;
  return product / 1000000;
}

}  // namespace

const std::array<AiTaskOverride, kHarnessTaskTypeCount>& default_task_routes() {
  // Rows must stay in enum order: lookup goes by position and never compares task_type, so a
  // swapped row would silently give a task another task's rule.
  static constexpr std::array<AiTaskOverride, kHarnessTaskTypeCount> kRoutes = {
      override_row(HT::RetrieveMemory, MT::Fast, false, false),
      override_row(HT::ClassifyImportance, MT::Fast, false, false),
      override_row(HT::ExtractAction, MT::Capable, true, false),
      override_row(HT::CreateReminder, MT::Capable, true, false),
      override_row(HT::ProposeMemory, MT::Capable, true, false),
      override_row(HT::ParseRule, MT::Capable, false, false),
      override_row(HT::SendNotification, MT::Fast, false, false),
      override_row(HT::ExtractDecisionItem, MT::Fast, false, false),
      override_row(HT::SynthesizeThreadLine, MT::Capable, false, false),
      override_row(HT::ComposeReply, MT::Capable, false, false),
      override_row(HT::ReviewActiveItems, MT::Fast, false, false),
      override_row(HT::ReviewSenderPattern, MT::Fast, false, false),
      override_row(HT::ReviewFocusProject, MT::Fast, false, false),
      override_row(HT::ParseAssignment, MT::Capable, false, false),
      override_row(HT::ReviewAssignment, MT::Fast, false, true),
      override_row(HT::ChatPlanTurn, MT::Capable, false, false),
      override_row(HT::ChatToolCall, MT::Fast, false, false),
  };
  return kRoutes;
}

const AiTaskOverride& default_task_route(HarnessTaskType task) {
  return default_task_routes()[static_cast<size_t>(task)];
}

AiTaskOverride effective_task_override(HarnessTaskType task,
                                       const std::vector<AiTaskOverride>& overrides) {
  for (const auto& o : overrides) {
    // The first match wins, so later duplicates for the same task have no effect. An override
    // replaces the built-in row whole, flags included.
    if (o.task_type == task) return o;
  }
  return default_task_route(task);
}

Expected<TierRoute, std::string> resolve_task_tier_route(
    HarnessTaskType task, const TierEndpoint& capable, const TierEndpoint& fast,
    const std::vector<AiTaskOverride>& overrides) {
  const AiTaskOverride rule = effective_task_override(task, overrides);
  auto route_to = [&](const TierEndpoint& e) {
    TierRoute r;
    r.provider = e.provider;
    r.base_url = e.base_url;
    r.model = e.model;
    r.tier = e.tier;
    r.usable = true;
    r.task_override = rule;
    return r;
  };
  if (rule.tier == ModelTier::Fast) {
    // A fast-tier task is never moved up to the capable tier here.
    if (fast.usable) return route_to(fast);
    // This holds even with allow_escalate set: ReviewAssignment under its built-in row fails here
    // when fast is unusable, although capable may be usable.
    return unexpected(std::string("fast_unavailable"));
  }
  if (capable.usable) return route_to(capable);
  // With capable unusable and fast usable, ExtractAction's built-in row goes to fast and records
  // the tier it came from, while ParseRule, whose row forbids degrading, ends in the error below.
  if (rule.allow_degrade && fast.usable) {
    TierRoute r = route_to(fast);
    // Set explicitly, so a degraded route reports Fast whatever tier label the endpoint carries.
    r.tier = ModelTier::Fast;
    r.degrade_reason = "primary_unconfigured";
    r.degraded_from_tier = ModelTier::Capable;
    return r;
  }
  return unexpected(std::string("capable_unavailable"));
}

std::optional<UsageFields> extract_usage(std::string_view provider_kind, const JsonValue& reply) {
  const std::string kind = normalized(provider_kind);
  if (kind == "openai" || kind == "custom" || kind == "openai_compatible") {
    const auto* usage = object_at(reply, "usage");
    if (usage == nullptr) return std::nullopt;
    auto prompt = count_at(usage->find("prompt_tokens"));
    auto completion = count_at(usage->find("completion_tokens"));
    // Both totals must be present, but zero is a valid count and passes.
    if (!prompt || !completion) return std::nullopt;
    uint64_t cached =
        count_at(member_of(usage->find("prompt_tokens_details"), "cached_tokens")).value_or(0);
    // The prompt total includes the cached tokens, so they are taken out to avoid charging them
    // twice: prompt 1000 with 300 cached gives 700 uncached and 300 read. A cached count above the
    // prompt gives 0 rather than wrapping.
    return UsageFields{saturating_sub(*prompt, cached), cached, 0, *completion};
  }
  if (kind == "claude" || kind == "anthropic") {
    const auto* usage = object_at(reply, "usage");
    if (usage == nullptr) return std::nullopt;
    auto input = count_at(usage->find("input_tokens"));
    auto output = count_at(usage->find("output_tokens"));
    if (!input || !output) return std::nullopt;
    // The cached counts are reported beside the input count, not inside it.
    return UsageFields{*input, count_at(usage->find("cache_read_input_tokens")).value_or(0),
                       count_at(usage->find("cache_creation_input_tokens")).value_or(0), *output};
  }
  if (kind == "gemini" || kind == "google") {
    const auto* usage = object_at(reply, "usageMetadata");
    if (usage == nullptr) return std::nullopt;
    auto prompt = count_at(usage->find("promptTokenCount"));
    auto candidates = count_at(usage->find("candidatesTokenCount"));
    if (!prompt || !candidates) return std::nullopt;
    // Cached tokens are part of the prompt count in this shape too, hence the same subtraction; a
    // missing count means none cached.
    uint64_t cached = count_at(usage->find("cachedContentTokenCount")).value_or(0);
    return UsageFields{saturating_sub(*prompt, cached), cached, 0, *candidates};
  }
  return std::nullopt;
}

uint64_t estimate_price_micros(std::string_view provider_kind, std::string_view model,
                               const UsageFields& usage) {
  const std::string kind = normalized(provider_kind);
  // Tested before the model name is looked at, so a local model whose name matches a paid family
  // still costs 0.
  if (kind == "local" || kind == "offline" || kind == "heuristic" || kind == "local_heuristic") {
    return 0;
  }
  const Rates& r = rates_for(model);
  // Each part is rounded down before adding. At standard rates, 700 uncached, 300 read and 100
  // output tokens give 3500 + 375 + 1500 = 5375. At economy rates, 3 read and 1 written give 0 +
  // 1, not 2.
  return priced(usage.uncached_input, r.uncached_input) + priced(usage.cache_read, r.cache_read) +
         priced(usage.cache_write, r.cache_write) + priced(usage.output, r.output);
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiTaskOverride);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UsageFields);

}  // namespace tandrel

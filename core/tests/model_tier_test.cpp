// Tier routing, token usage extraction and price estimates.
#include "core/records/model_tier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using HT = HarnessTaskType;

// Provider, address and model all differ between the tiers, so a test can tell from the route
// which endpoint was chosen. Only the key is shared.
TierEndpoint endpoint(ModelTier tier, bool usable) {
  bool capable = tier == ModelTier::Capable;
  return TierEndpoint{capable ? "openai" : "custom",
                      capable ? "https://big" : "https://small",
                      capable ? "gpt-4o" : "gpt-4o-mini",
                      tier,
                      usable,
                      "key"};
}

TEST(ModelTier, DefaultRoutesAreIndexedByTaskType) {
  const auto& routes = default_task_routes();
  for (size_t i = 0; i < routes.size(); ++i) {
    // Position and enum value must agree, because the checks below index the table by the cast
    // task type. An entry inserted out of order would hand a task the route of its neighbour.
    EXPECT_EQ(static_cast<size_t>(routes[i].task_type), i);
  }
  // The two flags are allow_degrade and then allow_escalate. This pair of tasks covers both: one
  // may move down from the capable tier, the other starts on the fast tier and may escalate.
  EXPECT_EQ(routes[static_cast<size_t>(HT::ExtractAction)],
            (AiTaskOverride{HT::ExtractAction, ModelTier::Capable, true, false}));
  EXPECT_EQ(routes[static_cast<size_t>(HT::ReviewAssignment)],
            (AiTaskOverride{HT::ReviewAssignment, ModelTier::Fast, false, true}));
  EXPECT_EQ(enum_name(HT::ChatToolCall), "chat_tool_call");
}

TEST(ModelTier, Routing) {
  struct Case {
    const char* what;
    HT task;
    bool capable_usable;
    bool fast_usable;
    // An empty list leaves the task on its default route.
    std::vector<AiTaskOverride> overrides;
    std::string expected;  // "tier/model/degrade_reason/degraded_from" or the failure text
  };
  // For ExtractAction with the capable endpoint unusable, the default route allows degrading, so
  // the fast endpoint is taken and the route records the reason and the tier it came from.
  // ParseRule has no such permission and fails until an override grants it. A failure names the
  // tier first asked for, even when both are unusable. ReviewAssignment may escalate, yet routing
  // does not use that flag to replace an unusable fast endpoint with a capable one.
  const Case cases[] = {
      {"capable task", HT::ParseRule, true, true, {}, "capable/gpt-4o/-/-"},
      {"fast task", HT::ClassifyImportance, true, true, {}, "fast/gpt-4o-mini/-/-"},
      {"degradable task",
       HT::ExtractAction,
       false,
       true,
       {},
       "fast/gpt-4o-mini/primary_unconfigured/capable"},
      {"never degraded", HT::ParseRule, false, true, {}, "capable_unavailable"},
      {"degradable, nothing usable", HT::ExtractAction, false, false, {}, "capable_unavailable"},
      {"fast task never moves up", HT::ReviewAssignment, true, false, {}, "fast_unavailable"},
      {"first override wins",
       HT::ComposeReply,
       true,
       true,
       {{HT::ComposeReply, ModelTier::Fast, false, false},
        {HT::ComposeReply, ModelTier::Capable, false, false}},
       "fast/gpt-4o-mini/-/-"},
      {"override allows degrading",
       HT::ParseRule,
       false,
       true,
       {{HT::ParseRule, ModelTier::Capable, true, false}},
       "fast/gpt-4o-mini/primary_unconfigured/capable"},
      {"override of another task is ignored",
       HT::ParseRule,
       false,
       true,
       {{HT::ComposeReply, ModelTier::Capable, true, false}},
       "capable_unavailable"},
  };
  for (const auto& c : cases) {
    auto route = resolve_task_tier_route(c.task, endpoint(ModelTier::Capable, c.capable_usable),
                                         endpoint(ModelTier::Fast, c.fast_usable), c.overrides);
    std::string got;
    if (!route) {
      // The error is itself the text to compare, so failures and routes share one expected column.
      got = route.error();
    } else {
      EXPECT_TRUE(route->usable) << c.what;
      // Choosing a tier by availability is not an escalation, so no earlier run may be recorded
      // here, not even on a degraded route.
      EXPECT_FALSE(route->escalated_from_run_id) << c.what;
      // The route must carry the override that decided it. The same task and list are passed to
      // the separate lookup, so the two cannot drift apart on which entry wins.
      EXPECT_EQ(route->task_override, effective_task_override(c.task, c.overrides)) << c.what;
      // The last two parts stay - when the task got the tier it asked for, and both are filled
      // when it was degraded.
      got = std::string(enum_name(route->tier)) + "/" + route->model + "/" +
            route->degrade_reason.value_or("-") + "/" +
            (route->degraded_from_tier ? std::string(enum_name(*route->degraded_from_tier))
                                       : std::string("-"));
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// The routing table compares only tier and model. This covers provider and address, which must
// come from the fast endpoint after degrading and not from the capable one that was asked for.
TEST(ModelTier, RouteCopiesTheChosenEndpoint) {
  auto route = resolve_task_tier_route(HT::ExtractAction, endpoint(ModelTier::Capable, false),
                                       endpoint(ModelTier::Fast, true), {});
  ASSERT_TRUE(route);
  EXPECT_EQ(route->provider, "custom");
  EXPECT_EQ(route->base_url, "https://small");
}

// The order is uncached input, cache read, cache write, output. "none" means that no usage could
// be extracted, which differs from a usage of zeros.
std::string usage_text(std::string_view provider, std::string_view reply) {
  auto v = parse_json_value(reply);
  EXPECT_TRUE(v) << reply;
  auto u = extract_usage(provider, *v);
  if (!u) return "none";
  return std::to_string(u->uncached_input) + "/" + std::to_string(u->cache_read) + "/" +
         std::to_string(u->cache_write) + "/" + std::to_string(u->output);
}

TEST(ModelTier, ExtractUsage) {
  struct Case {
    std::string provider;
    std::string reply;
    std::string expected;  // "uncached/cache_read/cache_write/output" or "none"
  };
  // OpenAI-style and Gemini prompt counts include cached tokens, so these are subtracted: 100
  // prompt tokens with 30 cached give 70/30. With 15 cached out of 10 the uncached part stops at 0
  // and does not wrap around. Anthropic input counts exclude the cache, so 12 stays 12 beside 5
  // read and 4 written. A missing or unusable cache count becomes 0, but a missing or non-integer
  // main count, 10.0 included, discards the whole usage. The provider selects the reply shape
  // after trimming and case folding; an unknown or blank one gives none.
  const Case cases[] = {
      {" OpenAI_Compatible ",
       R"({"usage":{"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":30}}})",
       "70/30/0/20"},
      {"openai", R"({"usage":{"prompt_tokens":10,"completion_tokens":2}})", "10/0/0/2"},
      {"custom",
       R"({"usage":{"prompt_tokens":10,"completion_tokens":2,"prompt_tokens_details":{"cached_tokens":15}}})",
       "0/15/0/2"},
      {"openai",
       R"({"usage":{"prompt_tokens":10,"completion_tokens":2,"prompt_tokens_details":{"cached_tokens":-1}}})",
       "10/0/0/2"},
      {"openai",
       R"({"usage":{"prompt_tokens":10,"completion_tokens":2,"prompt_tokens_details":7}})",
       "10/0/0/2"},
      {"openai", R"({"usage":{"prompt_tokens":10}})", "none"},
      {"openai", R"({"usage":{"prompt_tokens":10.0,"completion_tokens":2}})", "none"},
      {"openai", R"({"usage":{"prompt_tokens":"10","completion_tokens":2}})", "none"},
      {"openai", R"({"usage":[10,2]})", "none"},
      {"openai", R"({})", "none"},
      {"anthropic",
       R"({"usage":{"input_tokens":12,"output_tokens":3,"cache_read_input_tokens":5,"cache_creation_input_tokens":4}})",
       "12/5/4/3"},
      {"Claude",
       R"({"usage":{"input_tokens":12,"output_tokens":3,"cache_read_input_tokens":null}})",
       "12/0/0/3"},
      {"claude", R"({"usage":{"input_tokens":12.0,"output_tokens":3}})", "none"},
      {"gemini",
       R"({"usageMetadata":{"promptTokenCount":50,"candidatesTokenCount":9,"cachedContentTokenCount":20}})",
       "30/20/0/9"},
      {"google", R"({"usageMetadata":{"promptTokenCount":50,"candidatesTokenCount":9}})",
       "50/0/0/9"},
      {"google", R"({"usage":{"prompt_tokens":10,"completion_tokens":2}})", "none"},
      {"azure", R"({"usage":{"prompt_tokens":10,"completion_tokens":2}})", "none"},
      {"  ", R"({"usage":{"prompt_tokens":10,"completion_tokens":2}})", "none"},
      {"\xE3\x80\x80openai\xE3\x80\x80", R"({"usage":{"prompt_tokens":1,"completion_tokens":1}})",
       "1/0/0/1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usage_text(c.provider, c.reply), c.expected) << c.provider << " " << c.reply;
  }
}

TEST(ModelTier, PriceEstimate) {
  struct Case {
    std::string provider;
    std::string model;
    UsageFields usage;
    uint64_t expected;
  };
  // A million tokens of each class makes the expected price simply the sum of the four rates, in
  // the order uncached, cache read, cache write, output.
  const UsageFields one_each{1000000, 1000000, 1000000, 1000000};
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The "mini" names are priced low even where they also contain "gpt-4o", so the cheaper match
  // has to win. A model that fits no group, the empty name included, gets the middle rates, which
  // sum to 27500000. Local and heuristic providers cost 0 whatever the model. Rounding per class:
  // 1 token at 20000000 per million gives 20 and 999 at 2000000 give 1998, while 3 at 250000 come
  // to 0.75 and are cut to 0.
  const Case cases[] = {
      // Rates per million tokens of each class, summed.
      {"openai", "gpt-4o-mini", one_each, 1000000 + 250000 + 1250000 + 4000000},
      {"openai", "o4-mini", one_each, 6500000},
      {"google", "gemini-1.5-pro", one_each, 6500000},  // "gemini" contains "mini"
      {"anthropic", "Claude-3-Haiku", one_each, 6500000},
      {"google", "gemini-flash", one_each, 6500000},
      {"openai", "gpt-4o", one_each, 20000000 + 2000000 + 25000000 + 80000000},
      {"openai", "o3", one_each, 127000000},
      {"anthropic", "claude-opus", one_each, 127000000},
      {"openai", " GPT-4 ", one_each, 127000000},
      {"custom", "deepseek-chat", one_each, 5000000 + 1250000 + 6250000 + 15000000},
      {"custom", "", one_each, 27500000},
      // Each class is rounded down on its own.
      {"openai", "gpt-4o", {1, 999, 0, 0}, 20 + 1998},
      {"openai", "gpt-4o-mini", {0, 3, 0, 0}, 0},
      {"Local ", "gpt-4o", one_each, 0},
      {"offline", "gpt-4o", one_each, 0},
      {"heuristic", "x", one_each, 0},
      {"local_heuristic", "x", one_each, 0},
      // A product beyond u64 saturates before the division.
      {"openai", "gpt-4o", {kMax, 0, 0, 0}, kMax / 1000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_price_micros(c.provider, c.model, c.usage), c.expected)
        << c.provider << " " << c.model;
  }
}

TEST(ModelTier, OverrideAndUsageJson) {
  AiTaskOverride o{HT::ReviewAssignment, ModelTier::Fast, false, true};
  // The text is compared exactly, so key order and the spelling of the enum names are part of the
  // check.
  EXPECT_EQ(
      *o.to_json(),
      R"({"task_type":"review_assignment","tier":"fast","allow_degrade":false,"allow_escalate":true})");
  EXPECT_EQ(*AiTaskOverride::from_json(*o.to_json()), o);
  // Four different values make a swap of two counts visible.
  UsageFields u{1, 2, 3, 4};
  EXPECT_EQ(*u.to_json(), R"({"uncached_input":1,"cache_read":2,"cache_write":3,"output":4})");
  // An absent tier is written as null, a present one as its quoted name.
  EXPECT_EQ(to_json_value(std::optional<ModelTier>()).dump(), "null");
  EXPECT_EQ(to_json_value(std::optional<ModelTier>(ModelTier::Capable)).dump(), "\"capable\"");
}

}  // namespace
}  // namespace tandrel

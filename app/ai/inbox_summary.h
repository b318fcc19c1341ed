// The chat assistant's summary of the newest stored mail: one direct chat-completions call on
// the chat planner's tier with the newest events' previews and stored AI summaries (never their
// bodies). Not a harness run: nothing is stored, audited or counted on the tier.
#pragma once

#include <cstdint>

#include "app/error.h"
#include "core/json/json.h"

namespace tandrel {

class Service;

inline constexpr uint64_t kRecentInboxDefaultLimit = 12;
inline constexpr uint64_t kRecentInboxMaxLimit = 30;

// The event count of the chat tool's input: its "limit" when that is a non-negative integer,
// clamped to 1..30; 12 when the key is absent or holds anything else. Never fails.
uint64_t recent_inbox_limit(const JsonValue& tool_input);

// The result object {"_cost", "events", "highlights", "summary"} for the newest `limit` events
// (clamped to 1..30). Fails with the routing error, Validation "近期邮箱摘要需要配置 Capable
// 模型端点" (local endpoint) or "近期邮箱摘要缺少 AI API key" before any store read; then with
// a store error, Core Adapter for transport failures and "近期邮箱摘要 API 返回 HTTP {status}:
// {body}", and Validation for a reply that is not JSON, has no content or JSON object, does not
// parse ("近期邮箱摘要输出格式错误: …") or has no summary ("近期邮箱摘要缺少 summary").
AppResult<JsonValue> build_recent_inbox_summary(Service& service, uint64_t limit);

}  // namespace tandrel

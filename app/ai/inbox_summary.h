// The chat assistant's summary of the newest stored mail: one direct chat-completions call on
// the chat planner's tier with the newest events' headers, and their previews and stored AI
// summaries where the privacy gate allows (never their bodies; ignored mail not at all). Not a
// harness run: nothing is stored, audited or counted on the tier.
#pragma once

#include <cstdint>

#include "app/error.h"
#include "core/json/json.h"

namespace tandrel {

inline constexpr uint64_t kRecentInboxDefaultLimit = 12;
inline constexpr uint64_t kRecentInboxMaxLimit = 30;

// The event count of the chat tool's input: its "limit" when that is a non-negative integer,
// clamped to 1..30; 12 when the key is absent or holds anything else. Never fails.
uint64_t recent_inbox_limit(const JsonValue& tool_input);

// The summary itself is AiService::build_recent_inbox_summary (app/ai/ai_service.h).

}  // namespace tandrel

// Three small rules of a chat exchange: the title a session takes from its first message, the
// cost shown on an assistant turn, and the two texts that tell the user why planning failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "core/records/chat.h"

namespace tandrel {

// The title of a session a message opens: the message trimmed and cut to its first 24
// characters (Unicode scalar values, no ellipsis); "雀语对话" when nothing is left.
std::string chat_session_title(std::string_view message);

// No cost when the model name is empty and the total is 0; otherwise {model, total} as given.
std::optional<ChatTurnCost> make_chat_turn_cost(std::string model, uint64_t total_tokens);

// Why planning failed, as the system notice and the assistant's explanation.
struct PlanFailureTexts {
  std::string_view system_text;
  std::string_view explanation;
  bool operator==(const PlanFailureTexts&) const = default;
};

// The not-configured pair when the error's display text (ASCII lower-cased) mentions "api key",
// "model is required", "requires a configured" or "not supported". A Core error carrying an
// Adapter error: when the server answered with an HTTP error ("... returned HTTP {status}"), the
// pair for a refused key (401, 403), too many requests (429), an error of the service (5xx) or
// a refused request (any other status); otherwise (the endpoint could not be reached) the
// connection-failed pair. Anything else: the bad-format pair.
PlanFailureTexts plan_failure_texts(const AppError& error);

}  // namespace tandrel

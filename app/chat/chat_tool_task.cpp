#include "app/chat/chat_tool_task.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/chat/body_access.h"
#include "app/chat/chat_service.h"

namespace tandrel {

CoreResult<HarnessOutcome<ChatToolOutcome>> run_chat_tool_call_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    ChatService& chat, std::string_view session_id, ToolName tool, const JsonValue& arguments) {
  // The shared run steps, spelled out because the tool needs the id of the run it runs in.
  auto earlier = harness_detail::find_reusable(store, request);
  if (!earlier) return unexpected(std::move(earlier).error());
  if (*earlier) return HarnessOutcome<ChatToolOutcome>::reused(std::move(**earlier));

  auto started = harness_detail::start_run(store, request, std::move(initial_cost));
  if (!started) return unexpected(std::move(started).error());
  HarnessRun run = std::move(*started);

  const auto begin = std::chrono::steady_clock::now();
  ChatToolOutcome output = run_chat_tool_outcome(chat, session_id, tool, arguments, run.id);
  const uint64_t elapsed = harness_elapsed_ms(std::chrono::steady_clock::now() - begin);
  if (auto done = harness_detail::finish_succeeded(store, run, elapsed); !done) {
    return unexpected(std::move(done).error());
  }
  return HarnessOutcome<ChatToolOutcome>::completed(std::move(run), std::move(output));
}

AppResult<GatedMail> gate_chat_tool_mail(ChatService& chat, const PrivacyGate& gate,
                                         std::string_view session_id, const MailEvent& event,
                                         AccessLevel tool_level) {
  // Only the user's own grant lifts the rules' and the label's limits; an allow rule opens the
  // body exactly as far as the gate's reading of the rules does.
  const bool user_grant = session_granted_body(chat, session_id, event);
  bool readable = user_grant;
  if (!readable) {
    auto granted = chat.body_access_granted(std::string(session_id), event);
    if (!granted) return unexpected(std::move(granted).error());
    readable = *granted;
  }
  const AccessLevel level = readable ? std::max(tool_level, AccessLevel::Body) : tool_level;
  return gate.mail(event, level, user_grant ? BodyGrant::Granted : BodyGrant::None);
}

}  // namespace tandrel

// Which chat tool calls wait for the user before they run. The planner model reads mail, and mail
// is written by strangers: a call it makes may carry what a message told it to do. So besides
// the tools whose catalogue row asks for confirmation, a draft waits when it would be addressed
// to anyone but the user and, for a reply, the mail's sender. A reply's
// recipients are known only once the composer (a model reading the mail) has written it: then
// the reply waits, composed and unsaved, inside the confirmation, and is saved as it was shown
// once the user accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/tool_args.h"
#include "app/error.h"
#include "core/json/value.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;
class Store;

// The member of draft_reply's arguments that holds a reply already composed, waiting for the
// user: {"runId", "subject", "body", "recipientsTo", "recipientsCc", "language"}.
inline constexpr std::string_view kHeldReplyKey = "composedReply";
// The member of a tool result that asks for a confirmation instead of being a result.
inline constexpr std::string_view kHeldCallKey = "awaitingConfirmation";

// The prompt of the confirmation the call must wait for, or none when it may run at once:
// - a tool whose catalogue row requires confirmation: confirmation_prompt of the call;
// - draft_fresh_email with any "to", "cc" or "bcc" recipient, and draft_reply whose
//   "instructions" name any address or whose composed reply (kHeldReplyKey) has any To or Cc
//   recipient, outside the known addresses: "确认起草发给 {} 的邮件？" with those recipients
//   joined by "、". Known are only the user's own mailbox addresses and, for a reply, the sender
//   of the mail replied to (not its To or Cc, which the sender wrote as it liked; nor a contact
//   in memory). A recipient text that holds no address, or an "@" that is not part of an address
//   read from it, counts as outside, written whole.
// Expects arguments that passed check_tool_args. Errors: the catalogue lookup's and the store's.
AppResult<std::optional<std::string>> chat_call_confirmation(ChatService& chat, ToolName tool,
                                                             const JsonValue& args);

// The prompt a clicked suggested action waits for before it runs: chat_call_confirmation's when
// it gives one, else, for every tool but the reading ones, confirmation_prompt of the call with
// its target named as the store names it ("确认起草回复《周五评审会》？"). None for a reading
// tool that needs no confirmation. A button's label comes from the planner's call, which mail may
// have steered, so nothing it starts writes before the user has seen what it does. Errors: those
// of chat_call_confirmation.
AppResult<std::optional<std::string>> clicked_action_confirmation(ChatService& chat, ToolName tool,
                                                                  const JsonValue& args);

// The names the store gives the targets of calls (ConfirmationNamer): a record that cannot be read
// is unnamed. The store is borrowed.
ConfirmationNamer chat_record_namer(Store& store);

// For a draft_reply call that has run: the prompt its composed reply must wait for, or none
// when every To and Cc recipient is known as above or named by the call's instructions (which
// the user saw confirmed before the call ran). Errors: the store's.
AppResult<std::optional<std::string>> composed_reply_confirmation(
    ChatService& chat, const JsonValue& args, const std::vector<std::string>& recipients_to,
    const std::vector<std::string>& recipients_cc);

// A call that ran but must wait for the user before it finishes: the prompt, and the arguments
// it is to run with once accepted.
struct HeldCall {
  std::string prompt;
  JsonValue args;
};
// The tool result that stands for a held call: {kHeldCallKey: {"prompt", "args"}}.
JsonValue held_call_result(std::string prompt, JsonValue args);
// The held call a draft_reply result stands for; none for any other result or tool.
std::optional<HeldCall> held_call_of(ToolName tool, const ToolOutcome& outcome);

// The e-mail addresses written in the text, ASCII-lower-cased, in order, each once: every "@"
// with at least one address character on each side (letters, digits and "._%+-" before it,
// letters, digits and ".-" after it, trailing dots dropped). Linear in the text.
std::vector<std::string> addresses_in_text(std::string_view text);

}  // namespace tandrel

// Which chat tool calls wait for the user before they run. The planner model reads mail, and mail
// is written by strangers: a call it makes may carry what a message told it to do. So besides
// the tools whose catalogue row asks for confirmation, a draft waits when it would be addressed
// to anyone the user is not already writing with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;

// The prompt of the confirmation the call must wait for, or none when it may run at once:
// - a tool whose catalogue row requires confirmation: confirmation_prompt of the call;
// - draft_fresh_email with any "to", "cc" or "bcc" recipient, and draft_reply whose
//   "instructions" name any address, outside the known addresses: "确认起草发给 {} 的邮件？"
//   with those recipients joined by "、". Known are the user's own mailbox addresses, the
//   addresses of active contact memories and, for a reply, the sender and the To and Cc
//   addresses of the mail replied to. A recipient text that holds no address, or
//   an "@" that is not part of an address read from it, counts as outside, written whole.
// Expects arguments that passed check_tool_args. Errors: the catalogue lookup's and the store's.
AppResult<std::optional<std::string>> chat_call_confirmation(ChatService& chat, ToolName tool,
                                                             const JsonValue& args);

// The e-mail addresses written in the text, ASCII-lower-cased, in order, each once: every "@"
// with at least one address character on each side (letters, digits and "._%+-" before it,
// letters, digits and ".-" after it, trailing dots dropped). Linear in the text.
std::vector<std::string> addresses_in_text(std::string_view text);

}  // namespace tandrel

// What a successful chat tool's result shows under the assistant's answer: cards for the records
// it listed, cards for mail events, the link and preview of a new draft, links into the sentinel
// screen, a reply suggestion after a mail search, and the two quick replies after a search that
// found nothing. Nothing here fails: a result member of the wrong shape gives no attachment.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/records/chat.h"

namespace tandrel {

// The attachments of the tool's result, in the order the front end shows them; empty for the
// tools that show none.
std::vector<ChatAttachment> build_tool_result_attachments(ToolName tool, const JsonValue& result);

// A card of that kind for one listed record: its string "id" as target, and as snippet the first
// present of "title", "ask_text", "askText", "subject" when it is a string (else the id, also
// when none is present). None when "id" is not a string.
std::optional<ChatAttachment> item_card_label(RichCardKind kind, const JsonValue& item);

// An email_summary card for one mail item: its string "id" as target, and the string values of
// "subject", "sender", "summary", "preview" joined with " · ". None when "id" is not a string.
std::optional<ChatAttachment> build_email_summary_card(const JsonValue& item);

// The one link to the sentinel screen's assignment list for a new assignment candidate.
std::vector<ChatAttachment> assignment_candidate_link(std::string_view candidate_id);

// The two quick replies after a mail search that found nothing: the active thread lines and the
// pending decision items.
std::vector<ChatAttachment> no_match_quick_replies();

}  // namespace tandrel

// Feeds arbitrary bytes to the readers of the front end's input records, on both paths: the
// parsed value a command argument arrives as, and the text reader. Beyond "no crash": every
// failure has a text, a value-path failure has no position while a text-path one has, and a
// record without times or floats that reads writes back to a value that reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/assignments/assignment_input.h"
#include "app/chat/chat_planning.h"
#include "app/mail/mail_dtos.h"
#include "app/settings/settings_dto.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/json/codec_impl.h"
#include "core/json/json.h"

// The fuzzer builds without the record families' sources, so the codecs these readers reach are
// compiled here.
namespace tandrel {
TANDREL_JSON_INSTANTIATE_CODEC(MailboxDraftDto);
TANDREL_JSON_INSTANTIATE_CODEC(MailboxUpdateDto);
TANDREL_JSON_INSTANTIATE_CODEC(MemoryDraftDto);
TANDREL_JSON_INSTANTIATE_CODEC(OutgoingAttachmentDto);
TANDREL_JSON_INSTANTIATE_CODEC(OutgoingDraftInputDto);
TANDREL_JSON_INSTANTIATE_CODEC(GenerateReplyRequestDto);
TANDREL_JSON_INSTANTIATE_CODEC(ChatMessageRequestDto);
TANDREL_JSON_INSTANTIATE_CODEC(ChatConfirmationRequestDto);
TANDREL_JSON_INSTANTIATE_CODEC(ChatSuggestedActionRequestDto);
TANDREL_JSON_INSTANTIATE_CODEC(RuleDraftDto);
TANDREL_JSON_INSTANTIATE_CODEC(RulePredicateDto);
TANDREL_JSON_INSTANTIATE_CODEC(RuleCandidateDraftDto);
TANDREL_JSON_INSTANTIATE_CODEC(DecisionItemHistoryQuery);
TANDREL_JSON_INSTANTIATE_CODEC(AiTaskOverrideDto);
TANDREL_JSON_INSTANTIATE_CODEC(SettingsUpdateDto);
TANDREL_JSON_INSTANTIATE_CODEC(FocusProjectInputDto);
TANDREL_JSON_INSTANTIATE_CODEC(UserAssignmentInputDto);
TANDREL_JSON_INSTANTIATE_CODEC(WaitingOn);
TANDREL_JSON_INSTANTIATE_CODEC(EventTrigger);
TANDREL_JSON_INSTANTIATE_CODEC(AssignmentTrigger::Before);
TANDREL_JSON_INSTANTIATE_CODEC(AssignmentTrigger::RecurringUntil);
TANDREL_JSON_INSTANTIATE_CODEC(AssignmentTrigger);
TANDREL_JSON_INSTANTIATE_CODEC(WatchScope);
TANDREL_JSON_INSTANTIATE_CODEC(SuccessCondition::AiJudgedSatisfied);
TANDREL_JSON_INSTANTIATE_CODEC(SuccessCondition);
TANDREL_JSON_INSTANTIATE_CODEC(UnmetAction::NotifyUser);
TANDREL_JSON_INSTANTIATE_CODEC(UnmetAction::DraftFollowUp);
TANDREL_JSON_INSTANTIATE_CODEC(UnmetAction::Reschedule);
TANDREL_JSON_INSTANTIATE_CODEC(UnmetAction);
}  // namespace tandrel

namespace {

using tandrel::JsonValue;

// Reads T from the parsed value and from the text; with `round_trip`, a value read is written
// back as a value tree and must read back equal.
template <class T>
void read_both(const JsonValue* value, std::string_view text, bool round_trip) {
  if (value) {
    auto r = tandrel::from_json_value<T>(*value);
    if (!r) {
      if (r.error().message.empty() || r.error().has_position()) std::abort();
    } else if (round_trip) {
      auto again = tandrel::from_json_value<T>(tandrel::to_json_value(*r));
      if (!again || !(*again == *r)) std::abort();
    }
  }
  auto t = tandrel::from_json_text<T>(text);
  if (!t && (t.error().message.empty() || !t.error().has_position())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tandrel::parse_json_value(text);
  const JsonValue* value = parsed ? &*parsed : nullptr;
  read_both<tandrel::MailboxDraftDto>(value, text, true);
  read_both<tandrel::MailboxUpdateDto>(value, text, true);
  read_both<tandrel::MemoryDraftDto>(value, text, true);
  read_both<tandrel::OutgoingDraftInputDto>(value, text, true);
  read_both<tandrel::GenerateReplyRequestDto>(value, text, true);
  read_both<tandrel::ChatMessageRequestDto>(value, text, true);
  read_both<tandrel::ChatConfirmationRequestDto>(value, text, true);
  read_both<tandrel::ChatSuggestedActionRequestDto>(value, text, true);
  read_both<tandrel::RuleDraftDto>(value, text, true);
  read_both<tandrel::RuleCandidateDraftDto>(value, text, false);
  read_both<tandrel::DecisionItemHistoryQuery>(value, text, true);
  read_both<tandrel::SettingsUpdateDto>(value, text, true);
  read_both<tandrel::FocusProjectInputDto>(value, text, false);
  read_both<tandrel::UserAssignmentInputDto>(value, text, false);
  read_both<std::vector<tandrel::RuleDraftDto>>(value, text, true);
  return 0;
}

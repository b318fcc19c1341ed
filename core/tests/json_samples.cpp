// The codecs of the sample records, compiled once for every test that reads or writes them.
#include "core/tests/json_samples.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// Each line here pairs with a TANDREL_JSON_EXTERN_CODEC line in the header, so a sample record
// added to or dropped from one list must change in the other too. The plain enums appear in
// neither list.
TANDREL_JSON_INSTANTIATE_CODEC(samples::MailImage);
TANDREL_JSON_INSTANTIATE_CODEC(samples::RuleHitEvent);
TANDREL_JSON_INSTANTIATE_CODEC(samples::Counters);
TANDREL_JSON_INSTANTIATE_CODEC(samples::WaitingOn);
TANDREL_JSON_INSTANTIATE_CODEC(samples::AskOrigin);
TANDREL_JSON_INSTANTIATE_CODEC(samples::EventTrigger);
// The record payloads have codecs of their own, apart from the tagged type that holds them,
// because struct_kind reads them through their own field tables.
TANDREL_JSON_INSTANTIATE_CODEC(samples::AssignmentTrigger::Before);
TANDREL_JSON_INSTANTIATE_CODEC(samples::AssignmentTrigger::RecurringUntil);
TANDREL_JSON_INSTANTIATE_CODEC(samples::AssignmentTrigger);
TANDREL_JSON_INSTANTIATE_CODEC(samples::WatchScope);
TANDREL_JSON_INSTANTIATE_CODEC(samples::UnmetAction::NotifyUser);
TANDREL_JSON_INSTANTIATE_CODEC(samples::UnmetAction::Reschedule);
TANDREL_JSON_INSTANTIATE_CODEC(samples::UnmetAction);
TANDREL_JSON_INSTANTIATE_CODEC(samples::MailImageView);
TANDREL_JSON_INSTANTIATE_CODEC(samples::Note);
TANDREL_JSON_INSTANTIATE_CODEC(samples::NoteView);
TANDREL_JSON_INSTANTIATE_CODEC(samples::FiledNoteView);
TANDREL_JSON_INSTANTIATE_CODEC(samples::DeliveryAttempt);

}  // namespace tandrel

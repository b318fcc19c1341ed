/*
 * Gathers the JSON code for the option, side effect and channel plan types declared in the header.
 * Types that declare entry points in their struct get a DEFINE_ENTRY_POINTS line and a shape,
 * while their payload structs get a plain codec line.
 */
#include "core/records/ask_effects.h"

#include "core/json/codec_impl.h"
#include "core/json/shape_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::ApproveCandidate);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::DismissCandidate);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::ResolveDecisionItem);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::DismissDecisionItem);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::SnoozeWakeup);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::OpenDeepLink);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::CompleteAssignment);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::RescheduleAssignment);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::DismissAssignment);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::GrantBodyAccessOnce);
TANDREL_JSON_INSTANTIATE_CODEC(SideEffect::GrantBodyAccessAlways);
// SideEffect::None has no line above because it carries no fields and is listed as a unit kind.
TANDREL_JSON_DEFINE_ENTRY_POINTS(SideEffect);
TANDREL_JSON_INSTANTIATE_SHAPE(SideEffect);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AskOption);
TANDREL_JSON_INSTANTIATE_SHAPE(AskOption);
TANDREL_JSON_INSTANTIATE_CODEC(ChannelPlan::BubbleThenSentinel);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChannelPlan);
TANDREL_JSON_INSTANTIATE_SHAPE(ChannelPlan);

}  // namespace tandrel

#include "core/records/openai_reply.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(OpenAiMessage);
TANDREL_JSON_INSTANTIATE_CODEC(OpenAiChoice);
TANDREL_JSON_INSTANTIATE_CODEC(OpenAiChatResponse);
TANDREL_JSON_INSTANTIATE_CODEC(OpenAiPlannerChoice);
TANDREL_JSON_INSTANTIATE_CODEC(OpenAiPlannerChatResponse);

}  // namespace tandrel

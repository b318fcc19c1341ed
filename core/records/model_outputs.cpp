/*
 * Instantiates the JSON codecs of the model reply records in one place; each line pairs with an
 * extern codec line in the header, so a new record needs both.
 */
#include "core/records/model_outputs.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(ModelRuleThen);
TANDREL_JSON_INSTANTIATE_CODEC(ModelRuleCandidate);
TANDREL_JSON_INSTANTIATE_CODEC(ModelActionItem);
TANDREL_JSON_INSTANTIATE_CODEC(ModelReminder);
TANDREL_JSON_INSTANTIATE_CODEC(ModelClassificationResponse);
TANDREL_JSON_INSTANTIATE_CODEC(ModelDecisionOutput);
TANDREL_JSON_INSTANTIATE_CODEC(ModelThreadOutput);
TANDREL_JSON_INSTANTIATE_CODEC(ModelComposeOutput);

}  // namespace tandrel

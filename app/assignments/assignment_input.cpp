#include "app/assignments/assignment_input.h"

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(UserAssignmentInputDto);
TANDREL_JSON_INSTANTIATE_SHAPE(UserAssignmentInputDto);

}  // namespace tandrel

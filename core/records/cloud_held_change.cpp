#include "core/records/cloud_held_change.h"

#include "core/json/codec_impl.h"

namespace tandrel {

std::string cloud_held_change_id(std::string_view kind, std::string_view record_id) {
  std::string id(kind);
  id += ':';
  id += record_id;
  return id;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudHeldChange);

}  // namespace tandrel

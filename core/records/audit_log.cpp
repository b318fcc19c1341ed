#include "core/records/audit_log.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

AuditLog AuditLog::create(AuditAction action, AuditTargetType target_type, std::string target_id,
                          JsonValue metadata) {
  return {make_prefixed_id("audit"), action,   target_type, std::move(target_id),
          std::move(metadata),       now_utc()};
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AuditLog);

}  // namespace tandrel

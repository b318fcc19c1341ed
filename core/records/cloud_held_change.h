// Changes pulled from the cloud that wait for the user before they are applied: a settings copy
// that would widen what leaves the machine, a rule change that would weaken a protect or ignore
// rule, send more mail to the model or hide mail from the user, a memory item that would arrive
// approved. One row per held record; a newer pull of the
// same record takes the row over, and the user's answer applies or drops it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"

namespace tandrel {

// Pending waits for an answer. Rejected is kept so that the same (or an older) version pulled
// again is dropped instead of being asked about again; a newer version is asked about anew.
enum class CloudHeldStatus { Pending, Rejected };

template <>
struct EnumNames<CloudHeldStatus> {
  static constexpr std::string_view name = "CloudHeldStatus";
  static constexpr std::array<std::string_view, 2> names = {"pending", "rejected"};
};

struct CloudHeldChange {
  // "{kind}:{record_id}" (cloud_held_change_id).
  std::string id;
  // The sync kind's wire name: "settings", "rule" or "memory".
  std::string kind;
  // The record's id on the wire; "default" for the settings.
  std::string record_id;
  CloudHeldStatus status = CloudHeldStatus::Pending;
  // The pulled object's time in epoch milliseconds: its updated_at_ms, or its deleted_at_ms for
  // a deletion.
  int64_t version_ms = 0;
  // What the user is asked to allow, one line per change.
  std::vector<std::string> changes;
  // The pulled wire object (rule, memory) or the held settings fields.
  JsonValue object;
  // The batch named by the options of the ask that lists the change; empty until asked.
  std::string batch_id;
  UtcTime held_at;

  bool operator==(const CloudHeldChange&) const = default;
  TANDREL_JSON_ENTRY_POINTS(CloudHeldChange)
};

template <>
struct Fields<CloudHeldChange> {
  static constexpr std::string_view name = "CloudHeldChange";
  template <class T = CloudHeldChange>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("record_id", &T::record_id),
      required("status", &T::status),
      required("version_ms", &T::version_ms),
      required("changes", &T::changes),
      required("object", &T::object),
      required("batch_id", &T::batch_id),
      required("held_at", &T::held_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(CloudHeldChange);

// The row id of a held change: "{kind}:{record_id}".
std::string cloud_held_change_id(std::string_view kind, std::string_view record_id);

}  // namespace tandrel

// The wrapper {code, data, msg} around every reply of the cloud sync service, generic over the
// payload in `data`, and the decoding of a successful reply's payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/sync_error.h"
#include "app/wire/json_forms.h"
// Generic over its payload, so its codec is compiled where an envelope is read.
#include "core/json/codec_impl.h"
#include "core/util/expected.h"

namespace tandrel {

template <class T>
struct Envelope {
  // Required and well-typed, but not examined: any code is accepted in a 2xx reply.
  int32_t code = 0;
  // None when the member is absent or null.
  std::optional<T> data;
  // Required; may be empty; dropped by the client.
  std::string msg;

  // Reads a whole reply body: exactly one value, whitespace around it allowed; errors carry
  // their line and column.
  static JsonResult<Envelope> deserialize(std::string_view body) {
    return from_json_text<Envelope>(body);
  }
  bool operator==(const Envelope&) const = default;
};

template <class T>
struct Fields<Envelope<T>> {
  static constexpr std::string_view name = "Envelope";
  template <class R = Envelope<T>>
  static inline const auto list = std::tuple{
      required("code", &R::code),
      optional("data", &R::data),
      required("msg", &R::msg),
  };
};

// The payload of a 2xx reply body. An unreadable envelope is the decode error with the reader's
// text; an envelope without data is the decode error with the text of reading the payload from
// null ("invalid type: null, expected struct PullResponse" and its twins), so a reply without a
// payload never passes as an empty one.
template <class T>
Expected<T, CloudSyncError> decode_envelope_payload(std::string_view body) {
  auto envelope = Envelope<T>::deserialize(body);
  if (!envelope) return unexpected(CloudSyncError::Decode(envelope.error().to_string()));
  if (envelope->data) return std::move(*envelope->data);
  auto none = T::from_value(JsonValue());
  if (none) return unexpected(CloudSyncError::Decode(invalid_type("null", "a payload")));
  return unexpected(CloudSyncError::Decode(none.error().to_string()));
}

}  // namespace tandrel

#include "app/wire/input_codecs.h"

#include <string>

namespace tandrel {
namespace {

constexpr std::string_view kSelf = "self";
constexpr std::string_view kSelfKind = "self_";

bool is_self_text(const JsonValue& v) {
  const auto* s = v.as_string();
  return s && *s == kSelf;
}

// The kind member with "self" renamed, or null when it names something else. A one-key object
// keeps its value, so {"self": 1} still fails as a unit that is not null.
JsonValue renamed_kind(const JsonValue& kind) {
  if (is_self_text(kind)) return JsonValue(kSelfKind);
  if (const auto* o = kind.as_object(); o && o->size() == 1 && o->begin()->first == kSelf) {
    JsonValue::Object renamed;
    renamed.emplace(std::string(kSelfKind), o->begin()->second);
    return JsonValue(std::move(renamed));
  }
  return JsonValue();
}

}  // namespace

JsonResult<WaitingOn> WaitingOnInputCodec::from_value(const JsonValue& v) {
  if (const auto* o = v.as_object()) {
    const auto kind = o->find("kind");
    if (kind != o->end()) {
      JsonValue renamed = renamed_kind(kind->second);
      if (!renamed.is_null()) {
        // Members other than kind and value are never looked at, so only these two are kept.
        JsonValue::Object copy;
        copy.emplace("kind", std::move(renamed));
        if (const auto value = o->find("value"); value != o->end()) {
          copy.emplace("value", value->second);
        }
        return Codec<WaitingOn>::from_value(JsonValue(std::move(copy)));
      }
    }
  } else if (const auto* a = v.as_array(); a && !a->empty() && is_self_text(a->front())) {
    JsonValue::Array copy = *a;
    copy.front() = JsonValue(kSelfKind);
    return Codec<WaitingOn>::from_value(JsonValue(std::move(copy)));
  }
  return Codec<WaitingOn>::from_value(v);
}

JsonResult<WaitingOn> WaitingOnInputCodec::from_content(const BufferedValue& v) {
  return from_value(v.to_json_value());
}

JsonResult<WaitingOn> WaitingOnInputCodec::read(TextReader& r) {
  auto value = r.parse_value();
  if (!value) return unexpected(std::move(value).error());
  return from_value(*value);
}

}  // namespace tandrel

// Feeds arbitrary bytes to the JSON reader: parsed values, a record, a tagged enum. Beyond "no
// crash", whatever reads must write back to a text that reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/codec_impl.h"
#include "core/json/json.h"

namespace fuzz {

// Puts required, optional and defaulted fields into one record, with a float, a time and an
// integer among them. round_trip relies on the defaulted equality, which compares every field.
struct Image {
  std::string id;
  std::optional<std::string> filename;
  std::vector<std::string> tags;
  float confidence = 0;
  std::optional<tandrel::UtcTime> at;
  int64_t lead = 0;
  bool operator==(const Image&) const = default;
};

// A tagged enum with one alternative per kind shape: a newtype over a string, a unit, a newtype
// over a list and a struct. Any holds Scopes again, so input can nest them.
struct Scope {
  struct Sender {
    std::string address;
    bool operator==(const Sender&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  struct Any {
    std::vector<Scope> scopes;
    bool operator==(const Any&) const = default;
  };
  struct Window {
    int64_t lead_time_seconds = 0;
    std::optional<uint32_t> count;
    bool operator==(const Window&) const = default;
  };
  std::variant<Sender, Nothing, Any, Window> v;
  bool operator==(const Scope&) const = default;
};

}  // namespace fuzz

namespace tandrel {
template <>
struct Fields<fuzz::Image> {
  static constexpr std::string_view name = "Image";
  template <class T = fuzz::Image>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      optional("filename", &T::filename),
      defaulted("tags", &T::tags, std::vector<std::string>{}),
      required("confidence", &T::confidence),
      optional("at", &T::at),
      defaulted("lead", &T::lead, 0),
  };
};
template <>
struct Fields<fuzz::Scope::Window> {
  static constexpr std::string_view name = "Scope::Window";
  static constexpr bool object_only = true;
  template <class T = fuzz::Scope::Window>
  static inline const auto list = std::tuple{
      required("lead_time_seconds", &T::lead_time_seconds),
      optional("count", &T::count),
  };
};
template <>
struct TaggedFields<fuzz::Scope> {
  static constexpr std::string_view name = "Scope";
  template <class T = fuzz::Scope>
  static inline const auto kinds = std::tuple{
      newtype_kind("sender", &T::Sender::address),
      unit_kind<typename T::Nothing>("nothing", "Nothing"),
      newtype_kind("any", &T::Any::scopes),
      struct_kind<typename T::Window>("window"),
  };
};
}  // namespace tandrel

namespace {

// Reads the text as T, writes the value and reads it back. Values are compared, not texts, so the
// input need not match the writer's output byte for byte.
template <class T>
void round_trip(std::string_view text) {
  auto v = tandrel::from_json_text<T>(text);
  if (!v) {
    if (!v.error().has_position()) std::abort();  // every text error must be placed
    return;
  }
  auto written = tandrel::to_json_text(*v);
  if (!written) return;  // a non-finite float: refused on purpose
  // A failed read is a finding here, unlike the first one: this text came from the writer, not
  // from the fuzzer.
  auto again = tandrel::from_json_text<T>(*written);
  if (!again || !(*again == *v)) std::abort();
}

}  // namespace

// Gives the same bytes to the untyped parser and then to both typed readers. A finding shows as an
// abort; returning 0 means the input was handled, whether or not it parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The size is passed along because the fuzzer's buffer has no terminating NUL, and zero bytes
  // inside it belong to the text.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = tandrel::parse_json_value(text)) {
    // There is no refusal to test for as in round_trip, so each value that parsed must survive the
    // second parse.
    auto again = tandrel::parse_json_value(v->dump());
    if (!again || !(*again == *v)) std::abort();
  } else if (!v.error().has_position()) {
    std::abort();
  }
  round_trip<fuzz::Image>(text);
  round_trip<fuzz::Scope>(text);
  return 0;
}

#include "desktop/commands/wire_types.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ai/ai_status.h"
#include "app/assignments/assignment_input.h"
#include "app/chat/chat_planning.h"
#include "app/chat/chat_sessions.h"
#include "app/cloud/cloud_dtos.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/notify/adapters.h"
#include "app/settings/settings_blob.h"
#include "app/settings/settings_dto.h"
#include "app/views/dashboard_dtos.h"
#include "app/views/mail_feed.h"
#include "app/views/memory_overview.h"
#include "app/views/notify_history.h"
#include "app/views/rule_groups.h"
#include "app/views/snapshot.h"
#include "app/views/snapshot_fields.h"
#include "app/views/snapshot_update.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/json/shape.h"
#include "desktop/commands/command_signatures.h"
#include "desktop/shell/core/events.h"

namespace tandrel::desktop {
namespace {

// The commands and events as constant tables: the generator's own code does not grow with their
// number, only the shapes of their argument and answer types are instantiated here.
struct ArgShape {
  std::string_view key;
  bool may_be_left_out = false;
  ShapeFn shape = nullptr;
};

struct CommandShape {
  std::string_view name;
  const ArgShape* args = nullptr;
  size_t arg_count = 0;
  ShapeFn result = nullptr;  // null: the command answers null
};

struct EventShape {
  std::string_view name;
  ShapeFn payload = nullptr;
};

template <class Args>
struct ArgShapes;
template <class... A>
struct ArgShapes<TypeList<A...>> {
  static constexpr size_t count = sizeof...(A);
  // One more, so that a command without arguments has an array too.
  static constexpr ArgShape list[sizeof...(A) + 1] = {
      ArgShape{A::key, ::tandrel::detail::is_optional<typename A::Type>::value,
               &shape_of<typename A::ToldType>}...,
      ArgShape{}};
};

template <class S>
constexpr ShapeFn result_shape() {
  if constexpr (std::is_void_v<typename S::Result>) {
    return nullptr;
  } else {
    return &shape_of<typename S::Result>;
  }
}

template <class List>
struct CommandShapes;
template <class... S>
struct CommandShapes<TypeList<S...>> {
  static constexpr CommandShape list[] = {CommandShape{S::name, ArgShapes<typename S::Args>::list,
                                                       ArgShapes<typename S::Args>::count,
                                                       result_shape<S>()}...};
};

template <class List>
struct EventShapes;
template <class... E>
struct EventShapes<TypeList<E...>> {
  static constexpr EventShape list[] = {EventShape{E::name, &shape_of<typename E::Payload>}...};
};

enum class Direction { Written, Read };

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string property_name(std::string_view key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '$');
  }
  return plain ? std::string(key) : quoted(key);
}

// "Enum::Variant", the name of a tagged enum's payload record, as one identifier.
std::string ts_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != ':') out += c;
  }
  return out;
}

// `export type Name = a | b;` laid out as the front end's formatter lays it out: on one line, else
// the union on the next line, else one member per line.
std::string union_declaration(const std::string& name, const std::vector<std::string>& members) {
  std::string joined;
  for (size_t i = 0; i < members.size(); ++i) joined += (i ? " | " : "") + members[i];
  const std::string head = "export type " + name + " =";
  if (head.size() + 1 + joined.size() + 1 <= 100) return head + " " + joined + ";\n";
  if (2 + joined.size() + 1 <= 100) return head + "\n  " + joined + ";\n";
  std::string out = head + "\n";
  for (const auto& m : members) out += "  | " + m + "\n";
  out.back() = ';';
  return out + "\n";
}

// Builds the TypeScript text of the shapes it is shown: each shape becomes a type expression,
// and each named type (record, tagged enum, plain enum) a declaration, once per direction.
class TypeScriptShapes final : public JsonShapes {
 public:
  std::string type_of(ShapeFn shape, Direction direction) {
    const Direction outer = direction_;
    direction_ = direction;
    types_.emplace_back();
    shape(*this);
    std::string type = std::move(types_.back());
    types_.pop_back();
    direction_ = outer;
    return type;
  }

  // The declarations, ordered by name: each type's written form when it is ever written.
  std::string declarations() const {
    std::string out;
    for (const auto& [name, d] : named_) {
      out += "\n" + (d.written ? d.written_text : d.read_text);
    }
    return out;
  }

  const std::vector<std::string>& errors() const { return errors_; }

  void scalar(Scalar kind) override {
    switch (kind) {
      case Scalar::Text:
        return set("string");
      case Scalar::Boolean:
        return set("boolean");
      case Scalar::Number:
        return set("number");
      case Scalar::Time:
        return set("UtcTime");
      case Scalar::Any:
        return set("unknown");
      case Scalar::NumberOrNull:
        return set(direction_ == Direction::Written ? "number | null" : "number");
    }
  }

  void nullable(ShapeFn value) override { set(type_of(value, direction_) + " | null"); }

  void list(ShapeFn element) override {
    const std::string inner = type_of(element, direction_);
    set(inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]");
  }

  void names(std::string_view name, const std::string_view* names, size_t count) override {
    const std::string ts = ts_name(name);
    set(ts);
    if (!claim(ts, nullptr, names)) return;
    std::vector<std::string> members;
    for (size_t i = 0; i < count; ++i) members.push_back(quoted(names[i]));
    store(ts, union_declaration(ts, members));
  }

  bool record(std::string_view name, ShapeFn self) override {
    const std::string ts = ts_name(name);
    set(ts);
    if (!claim(ts, self, nullptr)) return false;
    open_.push_back({ts, "export interface " + ts + " {\n", {}});
    return true;
  }

  void field(std::string_view key, Presence presence, ShapeFn value) override {
    std::string type = type_of(value, direction_);
    bool may_be_left_out = direction_ == Direction::Read && presence != Presence::Required;
    if (presence == Presence::OmittedWhenAbsent) {
      // Left out instead of written as null (the reader still takes a null).
      if (direction_ == Direction::Written && type.ends_with(" | null")) {
        type.resize(type.size() - 7);
      }
      may_be_left_out = true;
    }
    open_.back().text +=
        "  " + property_name(key) + (may_be_left_out ? "?: " : ": ") + type + ";\n";
  }

  void end_record() override {
    Open done = std::move(open_.back());
    open_.pop_back();
    store(done.name, done.text + "}\n");
  }

  bool tagged(std::string_view name, ShapeFn self) override {
    const std::string ts = ts_name(name);
    set(ts);
    if (!claim(ts, self, nullptr)) return false;
    open_.push_back({ts, {}, {}});
    return true;
  }

  void kind(std::string_view name, ShapeFn payload) override {
    // A kind without payload may still be read as `.value` (undefined) beside the others.
    const std::string value =
        payload ? "value: " + type_of(payload, direction_) : "value?: undefined";
    open_.back().kinds.push_back("{ kind: " + quoted(name) + "; " + value + " }");
  }

  void end_tagged() override {
    Open done = std::move(open_.back());
    open_.pop_back();
    store(done.name, union_declaration(done.name, done.kinds));
  }

 private:
  // A record or tagged enum is told apart by its shape function, a plain enum by its names.
  struct Named {
    ShapeFn self = nullptr;
    const std::string_view* names = nullptr;
    bool written = false;
    bool read = false;
    std::string written_text;
    std::string read_text;
  };
  struct Open {
    std::string name;
    std::string text;
    std::vector<std::string> kinds;
  };

  void set(std::string type) { types_.back() = std::move(type); }

  // Whether the declaration of `name` in the current direction is still to be built.
  bool claim(const std::string& name, ShapeFn self, const std::string_view* names) {
    auto [it, added] = named_.try_emplace(name);
    Named& n = it->second;
    if (added) {
      n.self = self;
      n.names = names;
    }
    if (n.self != self || n.names != names) {
      errors_.push_back("two C++ types are both named " + name);
      return false;
    }
    bool& seen = direction_ == Direction::Written ? n.written : n.read;
    if (seen) return false;
    seen = true;
    return true;
  }

  void store(const std::string& name, std::string text) {
    Named& n = named_[name];
    (direction_ == Direction::Written ? n.written_text : n.read_text) = std::move(text);
  }

  Direction direction_ = Direction::Written;
  std::vector<std::string> types_;
  std::vector<Open> open_;
  std::map<std::string, Named> named_;
  std::vector<std::string> errors_;
};

// The user settings of a first start under the settings view's keys, so that the page's settings
// form starts from the values the service starts from: the stored record of a first start, its
// keys in camelCase. The type names the view's members, so a key the view lacks fails the page's
// type check.
Expected<std::string, std::string> user_settings_defaults() {
  const JsonValue stored = to_json_value(UserSettings{}.to_blob());
  std::string keys;
  std::string members;
  for (const auto& [key, value] : *stored.as_object()) {
    const std::string name = CamelCaseKeys::key(key);
    std::string text;
    if (const std::string* s = value.as_string()) {
      text = quoted(*s);
    } else if (value.is_bool() || value.is_number()) {
      text = value.dump();
    } else {
      return unexpected("a user setting that is neither a text, a switch nor a number: " + key);
    }
    keys += "  | " + quoted(name) + "\n";
    members += "  " + property_name(name) + ": " + text + ",\n";
  }
  return "/** The user settings of a first start: the page's settings form starts from them. */\n"
         "export const USER_SETTINGS_DEFAULTS: Pick<\n  SettingsDto,\n" +
         keys + "> = {\n" + members + "};\n";
}

constexpr std::string_view kHeader =
    "// Generated from the C++ side's command and event signatures and the field tables of the\n"
    "// records they reach (desktop/commands/wire_types.cpp); do not edit. `make wire-types`\n"
    "// writes it again, and the desktop tests fail while it differs.\n"
    "//\n"
    "// Records reached from an answer or an event are typed as written: every key present, an\n"
    "// absent value as null (the few keys a hand-written writer leaves out are optional). "
    "Records\n"
    "// only sent by the page are typed as read: optional and defaulted members may be left out.\n"
    "// A plain enum is its text; an enum with data is {kind, value}. Last, the user settings of "
    "a\n"
    "// first start, which the page's settings form starts from.\n"
    "\n"
    "/** RFC 3339 UTC time text, e.g. \"2026-05-15T08:00:00Z\". */\n"
    "export type UtcTime = string;\n";

}  // namespace

Expected<std::string, std::string> wire_types_text() {
  TypeScriptShapes ts;
  std::string commands =
      "/** Every command: the argument object it reads and what it answers (void: null). */\n"
      "export interface Commands {\n";
  std::string command_names =
      "/** The name of every command, in the order of the C++ list. */\n"
      "export const COMMAND_NAMES = [\n";
  for (const CommandShape& c : CommandShapes<sig::All>::list) {
    std::string args;
    for (const ArgShape& a : std::span(c.args, c.arg_count)) {
      args += (args.empty() ? "{ " : "; ") + property_name(a.key) +
              (a.may_be_left_out ? "?: " : ": ") + ts.type_of(a.shape, Direction::Read);
    }
    args = args.empty() ? "Record<string, never>" : args + " }";
    const std::string result = c.result ? ts.type_of(c.result, Direction::Written) : "void";
    commands += "  " + std::string(c.name) + ": {\n    args: " + args + ";\n    result: " + result +
                ";\n  };\n";
    command_names += "  " + quoted(c.name) + ",\n";
  }
  std::string events =
      "/** Every event the native side sends, with its payload. */\nexport interface Events {\n";
  std::string event_names = "/** The name of every event. */\nexport const EVENT_NAMES = [\n";
  for (const EventShape& e : EventShapes<ev::All>::list) {
    events += "  " + std::string(e.name) + ": " + ts.type_of(e.payload, Direction::Written) + ";\n";
    event_names += "  " + quoted(e.name) + ",\n";
  }
  auto defaults = user_settings_defaults();
  if (!defaults) return unexpected(std::move(defaults).error());
  if (!ts.errors().empty()) {
    std::string failure;
    for (const auto& e : ts.errors()) failure += (failure.empty() ? "" : "; ") + e;
    return unexpected(std::move(failure));
  }
  return std::string(kHeader) + ts.declarations() + "\n" + commands + "}\n\n" + command_names +
         "] as const;\n\n" + events + "}\n\n" + event_names + "] as const;\n\n" + *defaults;
}

std::vector<std::string_view> signature_command_names() {
  std::vector<std::string_view> names;
  for (const CommandShape& c : CommandShapes<sig::All>::list) {
    names.push_back(c.name);
  }
  return names;
}

}  // namespace tandrel::desktop

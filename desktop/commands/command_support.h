// What the command groups share: the registration of a command into the table through its
// signature (command_signatures.h), which reads the arguments and writes the answer, and the
// small adapters of a command body (the service of the managed state, the progress emitters).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ai/ai_processing.h"
#include "app/error.h"
#include "app/mail/sync_progress.h"
#include "app/wire/command_args.h"
#include "core/json/json.h"
#include "desktop/commands/command_list.h"
#include "desktop/commands/command_signatures.h"
#include "desktop/shell/core/command_table.h"

namespace tandrel::desktop {
namespace command_support {

// The refusal of a command whose managed state under `key` is missing: the start registers the
// states before any page can call, so it only shows a shell built without them.
std::string not_managed(const CommandEnv& env, std::string_view key);

// A service the composition root builds and the managed state holds (AppServices::of).
template <class S>
concept ManagedService = requires(const AppServices& services) {
  {services.of(static_cast<S*>(nullptr))};
};

// The service of type S of the managed state, read as the command's parameter `key`; the failure
// is not_managed's text. A job holds the returned share, so the service outlives a call still
// running at shutdown.
template <ManagedService S>
ArgResult<std::shared_ptr<S>> service_of(const CommandEnv& env, std::string_view key = "state") {
  if (!env.state) return unexpected(not_managed(env, key));
  const std::shared_ptr<S>& found = env.state->services.of(static_cast<S*>(nullptr));
  if (!found) return unexpected(not_managed(env, key));
  return found;
}

// Emitters of the calling shell's event bus; a shell without one discards the records.
SyncSinks sync_sinks(const CommandEnv& env);
AiProgressSink ai_progress_sink(const CommandEnv& env);

// The JSON texts of scalar answers.
std::string json_text(bool value);
std::string json_text(uint64_t value);
std::string json_text(const std::string& value);

// A record through its own writer; a value that cannot be written rejects the call with the
// writer's text. A writer that cannot fail gives its text as it is.
template <class T>
CommandOutcome json_of(const T& value) {
  if constexpr (!requires { value.to_json(); }) {
    // A record with a field table but no entry points of its own (the channel row).
    auto text = to_json_text(value);
    if (!text) return unexpected(text.error().to_string());
    return std::move(*text);
  } else if constexpr (std::is_same_v<decltype(value.to_json()), std::string>) {
    return value.to_json();
  } else {
    auto text = value.to_json();
    if (!text) return unexpected(text.error().to_string());
    return std::move(*text);
  }
}

inline CommandOutcome json_of(bool value) { return json_text(value); }
inline CommandOutcome json_of(uint64_t value) { return json_text(value); }
inline CommandOutcome json_of(const std::string& value) { return json_text(value); }

// Absent is null.
template <class T>
CommandOutcome json_of(const std::optional<T>& value) {
  if (!value) return std::string("null");
  return json_of(*value);
}

// A list as an array in list order.
template <class T>
CommandOutcome json_of(const std::vector<T>& values) {
  std::string out = "[";
  for (const auto& v : values) {
    auto item = json_of(v);
    if (!item) return item;
    if (out.size() > 1) out += ',';
    out += *item;
  }
  out += ']';
  return out;
}

// One argument of a signature, read by the reader of its type.
template <class T>
ArgResult<T> read_arg(const CommandArgs& args, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) {
    return args.text(key);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return args.optional_text(key);
  } else if constexpr (std::is_same_v<T, bool>) {
    return args.boolean(key);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return args.unsigned_integer(key);
  } else if constexpr (std::is_same_v<T, std::optional<uint64_t>>) {
    return args.optional_unsigned_integer(key);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return args.unsigned_integer_32(key);
  } else if constexpr (std::is_same_v<T, double>) {
    return args.number(key);
  } else if constexpr (HasFields<T>) {
    return args.record<T>(key);
  } else if constexpr (::tandrel::detail::is_optional<T>::value) {
    return read_optional_argument<typename T::value_type>(args.values(), args.command(), key);
  } else {
    return read_argument<T>(args.values(), args.command(), key);
  }
}

template <class T>
struct ResultParts {
  using Value = T;
  static constexpr bool fallible = false;
};
template <class T, class E>
struct ResultParts<Expected<T, E>> {
  using Value = T;
  static constexpr bool fallible = true;
};

// A value whose writer can hand its text over in pieces (the snapshot's answers) writes through
// the call's drain, when its shell gave one (CommandEnv::answer_drain): what it handed over has
// left, and the outcome holds the rest. Any other value is written whole.
template <class T>
CommandOutcome drained_json_of(const T& value, const JsonDrain* drain) {
  if constexpr (requires { value.to_json(drain); }) {
    auto text = value.to_json(drain);
    if (!text) return unexpected(text.error().to_string());
    return std::move(*text);
  } else {
    return json_of(value);
  }
}

// The answer of a body's result: its value written as JSON (void: null), or its failure's text
// (a service failure as the page sees it, a text as it is).
template <class V>
CommandOutcome answer_of(const V& result, const JsonDrain* drain = nullptr) {
  using Parts = ResultParts<V>;
  if constexpr (Parts::fallible) {
    if (!result) {
      if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, std::string>) {
        return unexpected(result.error());
      } else {
        return unexpected(map_err_to_string(result.error()));
      }
    }
    if constexpr (std::is_void_v<typename Parts::Value>) {
      return std::string("null");
    } else {
      return drained_json_of(*result, drain);
    }
  } else {
    return drained_json_of(result, drain);
  }
}

// What a command body is, read off its function type. Its first parameters say what else it
// needs besides the signature's arguments:
//   (S&, args...)                    the managed feature service of type S, looked up before the
//                                    arguments
//   (const CommandEnv&, S&, args...) the same, and the call (its window, event bus, ...)
//   (const CommandEnv&, args...)     the call only
enum class BodyNeeds { Service, EnvAndService, Env };

template <class Fn>
struct BodyTraits {
  static constexpr bool known = false;
};
template <class V, class S, class... P>
requires ManagedService<S>
struct BodyTraits<V (*)(S&, P...)> {
  static constexpr bool known = true;
  static constexpr BodyNeeds needs = BodyNeeds::Service;
  using Owner = S;
  using Value = V;
  using Params = TypeList<std::remove_cvref_t<P>...>;
};
template <class V, class S, class... P>
requires ManagedService<S>
struct BodyTraits<V (*)(const CommandEnv&, S&, P...)> {
  static constexpr bool known = true;
  static constexpr BodyNeeds needs = BodyNeeds::EnvAndService;
  using Owner = S;
  using Value = V;
  using Params = TypeList<std::remove_cvref_t<P>...>;
};
template <class V, class... P>
struct BodyTraits<V (*)(const CommandEnv&, P...)> {
  static constexpr bool known = true;
  static constexpr BodyNeeds needs = BodyNeeds::Env;
  using Owner = void;
  using Value = V;
  using Params = TypeList<std::remove_cvref_t<P>...>;
};

template <class... A>
TypeList<typename A::Type...> arg_types(TypeList<A...>*);

// The keys of a signature's arguments, in order.
template <class Args>
struct ArgKeys;
template <class... A>
struct ArgKeys<TypeList<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> keys{A::key...};
};

// Calls the body `fn` of function type Fn (its pointer kept as `void (*)()`) with the arguments
// of types T read under `keys` in order (the first that fails is the answer), and answers with
// what it returns. Compiled once per body type, not per command: every command whose body has the
// same parameter and result types shares it.
template <class Fn, class... T, size_t... I>
CommandOutcome run_body(void (*erased)(), const std::string_view* keys, const CommandEnv& env,
                        TypeList<T...>*, std::index_sequence<I...>) {
  using Traits = BodyTraits<Fn>;
  const Fn fn = reinterpret_cast<Fn>(erased);
  using Owner = typename Traits::Owner;
  std::conditional_t<std::is_void_v<Owner>, std::nullptr_t, std::shared_ptr<Owner>> owner{};
  if constexpr (Traits::needs != BodyNeeds::Env) {
    auto found = service_of<Owner>(env);
    if (!found) return unexpected(std::move(found).error());
    owner = std::move(*found);
  }
  // Every argument is read; the first in the signature's order that cannot be answers.
  std::tuple<ArgResult<T>...> values{read_arg<T>(env.args, keys[I])...};
  (void)keys;
  const std::string* failure = nullptr;
  ((failure == nullptr && !std::get<I>(values) ? (failure = &std::get<I>(values).error())
                                               : failure),
   ...);
  if (failure != nullptr) return unexpected(*failure);
  if constexpr (Traits::needs == BodyNeeds::Service) {
    return answer_of(fn(*owner, *std::get<I>(values)...), env.answer_drain);
  } else if constexpr (Traits::needs == BodyNeeds::EnvAndService) {
    return answer_of(fn(env, *owner, *std::get<I>(values)...), env.answer_drain);
  } else {
    return answer_of(fn(env, *std::get<I>(values)...), env.answer_drain);
  }
}

// The table's handler of one command: one type for every command, so the table holds no
// handler type of its own per command.
struct SignatureCall {
  CommandOutcome (*run)(void (*)(), const std::string_view*, const CommandEnv&);
  void (*body)();
  const std::string_view* keys;
  CommandOutcome operator()(const CommandEnv& env) const { return run(body, keys, env); }
};

template <class Fn, class... T>
CommandOutcome run_erased(void (*body)(), const std::string_view* keys, const CommandEnv& env) {
  return run_body<Fn>(body, keys, env, static_cast<TypeList<T...>*>(nullptr),
                      std::index_sequence_for<T...>{});
}
template <class Fn, class... T>
constexpr auto runner_of(TypeList<T...>*) {
  return &run_erased<Fn, T...>;
}

// The handler of signature S around `body`, a function or a lambda without captures that takes
// the arguments of S in order (after what it needs, see BodyTraits) and answers with S's result
// type: a plain value, an AppResult or an Expected with a failure text. The checks are on types
// only; the code that reads and answers is shared by bodies of one type (run_body).
template <class S, class Body>
CommandHandler signature_handler(Body body) {
  using Fn = decltype(+body);
  using Traits = BodyTraits<Fn>;
  static_assert(Traits::known,
                "a command body takes (S&, ...) or (const CommandEnv&, S&, ...) for a service S "
                "of AppServices, or (const CommandEnv&, ...)");
  using Params = typename Traits::Params;
  static_assert(
      std::is_same_v<Params, decltype(arg_types(static_cast<typename S::Args*>(nullptr)))>,
      "the body does not take the arguments of its signature");
  static_assert(
      std::is_same_v<typename ResultParts<typename Traits::Value>::Value, typename S::Result>,
      "the body answers another type than its signature says");
  return SignatureCall{runner_of<Fn>(static_cast<Params*>(nullptr)),
                       reinterpret_cast<void (*)()>(+body), ArgKeys<typename S::Args>::keys.data()};
}

template <class S, class Body>
void add_sync(CommandTable& table, Body body) {
  table.add({std::string(S::name), CommandKind::Sync, signature_handler<S>(body), {}});
}

template <class S, class Body>
void add_async(CommandTable& table, std::string join_text, Body body) {
  table.add(
      {std::string(S::name), CommandKind::Async, signature_handler<S>(body), std::move(join_text)});
}

// An asynchronous command that answers with the snapshot (CommandSpec::reads_snapshot).
template <class S, class Body>
void add_snapshot_read(CommandTable& table, std::string join_text, Body body) {
  CommandSpec spec{std::string(S::name), CommandKind::Async, signature_handler<S>(body),
                   std::move(join_text)};
  spec.reads_snapshot = true;
  table.add(std::move(spec));
}

// A synchronous command that only changes windows and the tray: it runs on the shell's window
// thread.
template <class S, class Body>
void add_window_sync(CommandTable& table, Body body) {
  table.add({std::string(S::name),
             CommandKind::Sync,
             signature_handler<S>(body),
             {},
             false,
             MailboxLane::Everyone,
             true});
}

// A command that talks to a mail server: it runs on the shell's mailbox threads, whatever its
// kind, in the lane of the server it waits for.
template <class S, class Body>
void add_mailbox_io(CommandTable& table, CommandKind kind, MailboxLane lane, std::string join_text,
                    Body body) {
  table.add(
      {std::string(S::name), kind, signature_handler<S>(body), std::move(join_text), true, lane});
}

}  // namespace command_support
}  // namespace tandrel::desktop

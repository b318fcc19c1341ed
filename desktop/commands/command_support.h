// What the command groups share: the registration of a command into the table through its
// signature (command_signatures.h), which reads the arguments and writes the answer, and the
// small adapters of a command body (the service of the managed state, the progress emitters).
#pragma once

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
#include "app/commands/command_args.h"
#include "app/error.h"
#include "app/mail/sync_progress.h"
#include "core/json/json.h"
#include "desktop/commands/command_list.h"
#include "desktop/commands/command_signatures.h"
#include "desktop/shell/command_table.h"

namespace tandrel::desktop {
namespace command_support {

// The refusal of a command whose managed state under `key` is missing: the start registers the
// states before any page can call, so it only shows a shell built without them.
std::string not_managed(const CommandEnv& env, std::string_view key);

// The shared service of the managed state, read as the command's parameter `key`; the failure is
// not_managed's text. A job holds the returned share, so the service outlives a call still
// running at shutdown.
ArgResult<std::shared_ptr<Service>> service_of(const CommandEnv& env,
                                               std::string_view key = "state");

// Emitters of the calling shell's event bus; a shell without one discards the records.
SyncProgressSink sync_progress_sink(const CommandEnv& env);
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

// The answer of a body's result: its value written as the signature's result type (void: null),
// or its failure's text (a service failure as the page sees it, a text as it is).
template <class R, class V>
CommandOutcome answer_as(const V& result) {
  using Parts = ResultParts<V>;
  static_assert(std::is_same_v<typename Parts::Value, R>,
                "the body answers another type than its signature says");
  if constexpr (Parts::fallible) {
    if (!result) {
      if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, std::string>) {
        return unexpected(result.error());
      } else {
        return unexpected(map_err_to_string(result.error()));
      }
    }
    if constexpr (std::is_void_v<R>) {
      return std::string("null");
    } else {
      return json_of(*result);
    }
  } else {
    return json_of(result);
  }
}

// Reads the arguments A into `values` in order; false, with the failure's text, at the first
// that cannot be read.
template <class... A, size_t... I>
bool read_args(const CommandArgs& args, std::tuple<std::optional<typename A::Type>...>& values,
               std::string& failure, std::index_sequence<I...>) {
  [[maybe_unused]] const auto one = [&]<class X, size_t J>() {
    auto value = read_arg<typename X::Type>(args, X::key);
    if (!value) {
      failure = std::move(value).error();
      return false;
    }
    std::get<J>(values).emplace(std::move(*value));
    return true;
  };
  return (one.template operator()<A, I>() && ...);
}

// Calls `body` with the arguments A read in order (the first that fails is the answer) and
// answers with the signature's result type; see signature_handler.
template <class S, class Body, class... A>
CommandOutcome call_with_signature(const Body& body, const CommandEnv& env, TypeList<A...>*) {
  constexpr bool with_service =
      std::is_invocable_v<const Body&, Service&, const typename A::Type&...>;
  constexpr bool with_env_and_service =
      std::is_invocable_v<const Body&, const CommandEnv&, Service&, const typename A::Type&...>;
  static_assert(with_service || with_env_and_service ||
                    std::is_invocable_v<const Body&, const CommandEnv&, const typename A::Type&...>,
                "the body does not take the arguments of its signature");
  std::shared_ptr<Service> service;
  if constexpr (with_service || with_env_and_service) {
    auto found = service_of(env);
    if (!found) return unexpected(std::move(found).error());
    service = std::move(*found);
  }
  std::tuple<std::optional<typename A::Type>...> values;
  std::string failure;
  const bool read = read_args<A...>(env.args, values, failure, std::index_sequence_for<A...>{});
  if (!read) return unexpected(std::move(failure));
  return std::apply(
      [&](const auto&... value) -> CommandOutcome {
        using R = typename S::Result;
        if constexpr (with_service) {
          return answer_as<R>(body(*service, *value...));
        } else if constexpr (with_env_and_service) {
          return answer_as<R>(body(env, *service, *value...));
        } else {
          return answer_as<R>(body(env, *value...));
        }
      },
      values);
}

// The handler of signature S around `body`. The body is called with the arguments of S, read in
// order, and answers with S's result type: a plain value, an AppResult or an Expected with a
// failure text. Its first parameters say what else it needs:
//   (Service&, args...)                    the managed service, looked up before the arguments
//   (const CommandEnv&, Service&, args...) the same, and the call (its window, event bus, ...)
//   (const CommandEnv&, args...)           the call only
template <class S, class Body>
CommandHandler signature_handler(Body body) {
  return [body = std::move(body)](const CommandEnv& env) {
    return call_with_signature<S>(body, env, static_cast<typename S::Args*>(nullptr));
  };
}

template <class S, class Body>
void add_sync(CommandTable& table, Body body) {
  table.add({std::string(S::name), CommandKind::Sync, signature_handler<S>(std::move(body)), {}});
}

template <class S, class Body>
void add_async(CommandTable& table, std::string join_text, Body body) {
  table.add({std::string(S::name), CommandKind::Async, signature_handler<S>(std::move(body)),
             std::move(join_text)});
}

// A command that talks to a mail server: it runs on the shell's mailbox threads, whatever its
// kind.
template <class S, class Body>
void add_mailbox_io(CommandTable& table, CommandKind kind, std::string join_text, Body body) {
  table.add({std::string(S::name), kind, signature_handler<S>(std::move(body)),
             std::move(join_text), true});
}

}  // namespace command_support
}  // namespace tandrel::desktop

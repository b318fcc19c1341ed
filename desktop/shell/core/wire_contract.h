// What crosses the bridge to the pages, as types: a command's name, the arguments it reads (key
// and type, in the order it reads them) and the value it answers with, and an event's name and
// payload. The command table registers each command through its signature, so the handler reads
// exactly these arguments and answers exactly this type; the front end's record types and
// command list are generated from the same signatures (tools/gen_wire_types.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tandrel::desktop {

// A text usable as a template argument.
template <size_t N>
struct FixedText {
  char chars[N];
  consteval FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// A list of types (signatures, arguments), never instantiated as a value.
template <class... T>
struct TypeList {};

// One argument: its camelCase key in the call's argument object and the type it is read as. A
// std::optional type may be left out or null. `Told` is the type the front end's types give it
// when that differs: a text read loosely that names an enum value is told as the enum.
template <FixedText Key, class T, class Told = T>
struct Arg {
  static constexpr std::string_view key = Key.view();
  using Type = T;
  using ToldType = Told;
};

// A command: its name, the type of its answer (void: null) and its arguments.
template <FixedText Name, class R, class... A>
struct CommandSignature {
  static constexpr std::string_view name = Name.view();
  using Result = R;
  using Args = TypeList<A...>;
};

// An event sent to every page: its name and its payload record.
template <FixedText Name, class P>
struct EventSignature {
  static constexpr std::string_view name = Name.view();
  using Payload = P;
};

}  // namespace tandrel::desktop

// The codecs of tagged enums: each enum's kind table turned into the table the tagged engine
// (core/json/tagged_engine.h) reads and writes by. Included only by the .cpp files that
// instantiate codecs (through core/json/codec_impl.h).
#pragma once

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "core/json/record_impl.h"
#include "core/json/tagged.h"
#include "core/json/tagged_engine.h"

namespace tandrel {

// T needs a default constructor and a variant member `v` whose alternatives stand in the same
// order as the kind tuple: index_of reports the variant's index and KindOps<I> calls std::get<I>,
// so a kind moved in one list alone would be written under another's name or fail to compile. The
// engine sees the enum as a void pointer, and each operation casts it back to exactly T.
template <class T>
struct TaggedCodec {
  using TF = TaggedFields<T>;
  using Kinds = std::decay_t<decltype(TF::template kinds<>)>;
  static constexpr size_t K = std::tuple_size_v<Kinds>;

  static void write(JsonWriter& w, const T& t) { tagged_engine::write(w, &t, table()); }
  static JsonValue to_value(const T& t) { return tagged_engine::to_value(&t, table()); }
  static JsonResult<T> read(TextReader& r) {
    return filled([&](T& out) { return tagged_engine::read(r, &out, table()); });
  }
  static JsonResult<T> from_content(const BufferedValue& v) {
    return filled([&](T& out) { return tagged_engine::from_content(v, &out, table()); });
  }
  static JsonResult<T> from_value(const JsonValue& v) {
    return filled([&](T& out) { return tagged_engine::from_value(v, &out, table()); });
  }

 private:
  // Starts from a default T and lets the engine fill it through a pointer. On failure `out` is
  // dropped and just the error goes up, so a caller gets no half-read enum.
  template <class Fill>
  static JsonResult<T> filled(Fill&& fill) {
    T out{};
    if (auto e = fill(out); !e) return unexpected(std::move(e).error());
    return out;
  }

  // The operations of the kind at position I of the table.
  template <size_t I>
  struct KindOps {
    using KS = std::decay_t<std::tuple_element_t<I, Kinds>>;
    using Alt = typename KS::Alt;
    // A newtype kind's payload is one member of its alternative, read with the kind's codec;
    // a struct kind's payload is the alternative itself, a record.
    static constexpr bool newtype = requires { typename KS::Codec; };

    static const KS& spec() { return std::get<I>(TF::template kinds<>); }

    // Replaces whatever the enum held; with no payload to store, the alternative is
    // value-initialized.
    static void make_unit(void* out) { *static_cast<T*>(out) = T{Alt{}}; }

    // V is the JsonResult of a payload codec that has already finished, so a failed payload
    // returns before `out` is written and the enum stays as it was.
    template <class V>
    static JsonResult<void> store(V v, void* out) {
      if (!v) return unexpected(std::move(v).error());
      if constexpr (newtype) {
        Alt alt{};
        // The spec carries a pointer to member; the alternative's other members, if it has them,
        // keep their defaults.
        alt.*(spec().member) = std::move(*v);
        *static_cast<T*>(out) = T{std::move(alt)};
      } else {
        *static_cast<T*>(out) = T{std::move(*v)};
      }
      return {};
    }
    static JsonResult<void> read(TextReader& r, void* out) {
      if constexpr (newtype) {
        return store(KS::Codec::read(r), out);
      } else {
        return store(Codec<Alt>::read(r), out);
      }
    }
    static JsonResult<void> from_content(const BufferedValue& v, void* out) {
      if constexpr (newtype) {
        return store(KS::Codec::from_content(v), out);
      } else {
        return store(Codec<Alt>::from_content(v), out);
      }
    }
    static JsonResult<void> from_value(const JsonValue& v, void* out) {
      if constexpr (newtype) {
        return store(KS::Codec::from_value(v), out);
      } else {
        return store(Codec<Alt>::from_value(v), out);
      }
    }
    static void write(JsonWriter& w, const void* value) {
      // std::get throws std::bad_variant_access when the enum holds another alternative, so the
      // caller must choose this operation by the table's index function.
      const Alt& alt = std::get<I>(static_cast<const T*>(value)->v);
      if constexpr (newtype) {
        KS::Codec::write(w, alt.*(spec().member));
      } else {
        Codec<Alt>::write(w, alt);
      }
    }
    static JsonValue to_value(const void* value) {
      const Alt& alt = std::get<I>(static_cast<const T*>(value)->v);
      if constexpr (newtype) {
        return KS::Codec::to_value(alt.*(spec().member));
      } else {
        return Codec<Alt>::to_value(alt);
      }
    }

    // The initializers are positional and must follow the field order of tagged_engine::Kind. The
    // payload operations are named in the second branch alone, so they are not instantiated for a
    // unit kind, whose alternative then needs no codec.
    static tagged_engine::Kind kind() {
      if constexpr (detail::kind_traits<KS>::unit) {
        return {spec().name, spec().declared, true,    &make_unit, nullptr,
                nullptr,     nullptr,         nullptr, nullptr};
      } else {
        return {spec().name,   {},          false,  nullptr,  &read,
                &from_content, &from_value, &write, &to_value};
      }
    }
  };

  static size_t index_of(const void* value) { return static_cast<const T*>(value)->v.index(); }

  template <size_t... I>
  static std::array<tagged_engine::Kind, K> kinds(std::index_sequence<I...>) {
    return {KindOps<I>::kind()...};
  }
  template <size_t... I>
  static std::array<std::string_view, K> names(std::index_sequence<I...>) {
    return {KindOps<I>::spec().name...};
  }

  static const tagged_engine::Table& table() {
    // Built on the first call and kept for the life of the program, one set per T. The Table holds
    // bare pointers into both arrays, so they must be static as well and be initialized before it.
    static const std::array<tagged_engine::Kind, K> kind_list =
        kinds(std::make_index_sequence<K>{});
    static const std::array<std::string_view, K> name_list = names(std::make_index_sequence<K>{});
    static const tagged_engine::Table t{TF::name, kind_list.data(), name_list.data(), K, &index_of};
    return t;
  }
};

}  // namespace tandrel

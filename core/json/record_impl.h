// The reader and writer engine of records, over their field tables. Included only by the .cpp
// files that instantiate record codecs (through core/json/codec_impl.h); every other file sees
// the declarations of core/json/record.h and links against those instantiations.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/record.h"

namespace tandrel {

template <class R>
struct RecordCodec {
  using F = Fields<R>;
  using List = std::decay_t<decltype(F::template list<>)>;
  static constexpr size_t N = std::tuple_size_v<List>;

  static constexpr bool object_only() {
    if constexpr (requires { F::object_only; }) {
      return F::object_only;
    } else {
      return false;
    }
  }
  // Built by appending: g++ 12 at -O2 reports a false array-bounds error for the operator+ form
  // of these short strings.
  static std::string expecting() {
    std::string text = object_only() ? "struct variant " : "struct ";
    text.append(F::name);
    return text;
  }
  static std::string expecting_elements() {
    std::string text = "struct ";
    text.append(F::name).append(" with ").append(std::to_string(N));
    text.append(N == 1 ? " element" : " elements");
    return text;
  }

  static void write(JsonWriter& w, const R& r) {
    w.raw('{');
    bool first = true;
    for_each_while(F::template list<>, [&](auto, const auto& f) {
      w.key(f.key, first);
      first = false;
      std::decay_t<decltype(f)>::Codec::write(w, r.*(f.member));
      return true;
    });
    w.raw('}');
  }

  static JsonValue to_value(const R& r) {
    JsonValue::Object o;
    for_each_while(F::template list<>, [&](auto, const auto& f) {
      o.insert_or_assign(std::string(f.key),
                         std::decay_t<decltype(f)>::Codec::to_value(r.*(f.member)));
      return true;
    });
    return JsonValue(std::move(o));
  }

  static JsonResult<R> read(TextReader& r) {
    auto c = r.peek_ws();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c == '{') {
      if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
      auto v = read_map(r);
      r.leave();
      return v;
    }
    if (*c == '[' && !object_only()) {
      if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
      auto v = read_seq(r);
      r.leave();
      return v;
    }
    return unexpected(r.peek_invalid_type(expecting()));
  }

  static JsonResult<R> from_content(const BufferedValue& v) {
    if (const auto* entries = v.as_object()) {
      Builder b;
      for (const auto& e : *entries) {
        auto ok = b.take(e.key, [&](auto codec) { return decltype(codec)::from_content(e.value); });
        if (!ok) return unexpected(std::move(ok).error());
      }
      return b.finish();
    }
    if (const auto* items = v.as_array(); items && !object_only()) {
      auto out = from_items(*items, [](auto codec, const BufferedValue& x) {
        return decltype(codec)::from_content(x);
      });
      if (out && items->size() > N) {
        return json_error(invalid_length(
            items->size(),
            std::to_string(N) + (N == 1 ? " element in sequence" : " elements in sequence")));
      }
      return out;
    }
    return json_error(invalid_type(describe_content(v), expecting()));
  }

  static JsonResult<R> from_value(const JsonValue& v) {
    if (const auto* members = v.as_object()) {
      Builder b;
      for (const auto& member : *members) {
        auto ok = b.take(member.first,
                         [&](auto codec) { return decltype(codec)::from_value(member.second); });
        if (!ok) return unexpected(std::move(ok).error());
      }
      return b.finish();
    }
    if (const auto* items = v.as_array(); items && !object_only()) {
      auto out = from_items(
          *items, [](auto codec, const JsonValue& x) { return decltype(codec)::from_value(x); });
      if (out && items->size() > N) {
        return json_error(invalid_length(items->size(), "fewer elements in array"));
      }
      return out;
    }
    return json_error(invalid_type(describe_value(v), expecting()));
  }

 private:
  // The key and alias of each field by position, so that a read key is looked up by comparing
  // names once rather than walking the table for each step.
  using Names = std::array<std::pair<std::string_view, std::string_view>, N>;
  static const Names& names() {
    static const Names table = [] {
      Names t{};
      for_each_while(F::template list<>, [&](auto i, const auto& f) {
        t[i] = {f.key, f.alias};
        return true;
      });
      return t;
    }();
    return table;
  }

  // The position of the first field the key names (names_field), N for none. The field at
  // `hint` is tried first when its own key is the one read: stored texts hold their members in
  // table order, so each key is then found at once. Keys are unique in a table and no alias is
  // another field's key, so this finds what the walk from the start finds.
  static size_t field_index(std::string_view key, size_t hint) {
    const Names& t = names();
    if (hint < N && t[hint].first == key) return hint;
    for (size_t i = 0; i < N; ++i) {
      if (t[i].first == key || (!t[i].second.empty() && t[i].second == key)) return i;
    }
    return N;
  }

  // Collects members by key; keeps which are set, so repeats and absences can be told.
  struct Builder {
    R out{};
    std::array<bool, N> set{};
    size_t next = 0;  // where the next key is looked for first

    size_t index_of(std::string_view key) const { return field_index(key, next); }

    // Reads the member named `key` with read(codec-tag); an unknown key is ignored.
    template <class ReadFn>
    JsonResult<void> take(std::string_view key, ReadFn&& read) {
      const size_t index = index_of(key);
      if (index == N) return {};
      return take_at(index, std::forward<ReadFn>(read));
    }

    // Reads the member at that position (index_of) with read(codec-tag).
    template <class ReadFn>
    JsonResult<void> take_at(size_t index, ReadFn&& read) {
      next = index + 1;
      std::optional<JsonReadError> err;
      for_each_while(F::template list<>, [&](auto i, const auto& f) {
        if (i != index) return true;
        if (set[i]) {
          err = JsonReadError{duplicate_field(f.key)};
          return false;
        }
        using C = typename std::decay_t<decltype(f)>::Codec;
        auto v = read(C{});
        if (!v) {
          err = std::move(v).error();
          return false;
        }
        out.*(f.member) = std::move(*v);
        set[i] = true;
        return false;
      });
      if (err) return unexpected(std::move(*err));
      return {};
    }

    // Fills absent members, or names the first absent required one.
    JsonResult<R> finish() {
      std::optional<JsonReadError> err;
      for_each_while(F::template list<>, [&](auto i, const auto& f) {
        if (set[i]) return true;
        switch (f.presence) {
          case Presence::Required:
            err = JsonReadError{missing_field(f.key)};
            return false;
          case Presence::Optional:
            out.*(f.member) = {};
            return true;
          case Presence::Defaulted:
            out.*(f.member) = f.default_value;
            return true;
        }
        return true;
      });
      if (err) return unexpected(std::move(*err));
      return std::move(out);
    }
  };

  template <class Items, class ReadFn>
  static JsonResult<R> from_items(const Items& items, ReadFn&& read) {
    R out{};
    std::optional<JsonReadError> err;
    for_each_while(F::template list<>, [&](auto i, const auto& f) {
      using C = typename std::decay_t<decltype(f)>::Codec;
      if (i < items.size()) {
        auto v = read(C{}, items[i]);
        if (!v) {
          err = std::move(v).error();
          return false;
        }
        out.*(f.member) = std::move(*v);
        return true;
      }
      if (f.presence == Presence::Defaulted) {
        out.*(f.member) = f.default_value;
        return true;
      }
      err = JsonReadError{invalid_length(i, expecting_elements())};
      return false;
    });
    if (err) return unexpected(std::move(*err));
    return out;
  }

  static JsonResult<R> read_map(TextReader& r) {
    Builder b;
    bool first = true;
    while (true) {
      auto k = r.next_key(first);
      if (!k) return unexpected(std::move(k).error());
      if (!*k) break;
      const size_t index = b.index_of(**k);
      if (index == N) {
        if (auto e = skip_field(r); !e) return unexpected(std::move(e).error());
        continue;
      }
      if (r.skips(**k)) {
        if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
        if (auto e = r.pass_over_value(); !e) return unexpected(std::move(e).error());
        continue;
      }
      // A repeated key fails before its colon: the error stands just after the key.
      auto ok = b.take_at(index, [&](auto codec) -> decltype(decltype(codec)::read(r)) {
        if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
        return decltype(codec)::read(r);
      });
      if (!ok) return unexpected(r.fix(std::move(ok).error()));
    }
    if (auto e = r.end_map(); !e) return unexpected(std::move(e).error());
    auto out = b.finish();
    if (!out) return unexpected(r.fix(std::move(out).error()));
    return out;
  }

  static JsonResult<R> read_seq(TextReader& r) {
    R out{};
    std::optional<JsonReadError> err;
    bool first = true;
    bool ended = false;
    for_each_while(F::template list<>, [&](auto i, const auto& f) {
      using C = typename std::decay_t<decltype(f)>::Codec;
      if (!ended) {
        auto more = r.next_element(first);
        if (!more) {
          err = std::move(more).error();
          return false;
        }
        ended = !*more;
      }
      if (ended) {
        if (f.presence == Presence::Defaulted) {
          out.*(f.member) = f.default_value;
          return true;
        }
        if (auto e = r.end_seq(); !e) {
          err = std::move(e).error();
          return false;
        }
        err = r.error(invalid_length(i, expecting_elements()));
        return false;
      }
      auto v = C::read(r);
      if (!v) {
        err = r.fix(std::move(v).error());
        return false;
      }
      out.*(f.member) = std::move(*v);
      return true;
    });
    if (err) return unexpected(std::move(*err));
    if (auto e = r.end_seq(); !e) return unexpected(std::move(e).error());
    return out;
  }
};

}  // namespace tandrel

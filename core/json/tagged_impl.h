// The reader and writer engine of tagged enums, over their kind tables. Included only by the
// .cpp files that instantiate codecs (through core/json/codec_impl.h).
#pragma once

#include <array>
#include <string>
#include <tuple>
#include <variant>

#include "core/json/record_impl.h"
#include "core/json/tagged.h"

namespace tandrel {

template <class T>
struct TaggedCodec {
  using TF = TaggedFields<T>;
  using Kinds = std::decay_t<decltype(TF::template kinds<>)>;
  static constexpr size_t K = std::tuple_size_v<Kinds>;

  static const std::array<std::string_view, K>& names() {
    static const std::array<std::string_view, K> n = [] {
      std::array<std::string_view, K> out{};
      for_each_while(TF::template kinds<>, [&](auto i, const auto& k) {
        out[i] = k.name;
        return true;
      });
      return out;
    }();
    return n;
  }
  static NameList list() { return {names().data(), K}; }
  static std::string expecting() { return "adjacently tagged enum " + std::string(TF::name); }

  static void write(JsonWriter& w, const T& t) {
    with_kind(t.v.index(), [&](auto i, const auto& k) {
      using KS = std::decay_t<decltype(k)>;
      w.raw('{');
      w.key("kind", true);
      w.string(k.name);
      if constexpr (!detail::kind_traits<KS>::unit) {
        w.key("value", false);
        const auto& alt = std::get<i>(t.v);
        if constexpr (requires { k.member; }) {
          KS::Codec::write(w, alt.*(k.member));
        } else {
          Codec<typename KS::Alt>::write(w, alt);
        }
      }
      w.raw('}');
    });
  }

  static JsonValue to_value(const T& t) {
    JsonValue out = JsonValue::object();
    with_kind(t.v.index(), [&](auto i, const auto& k) {
      using KS = std::decay_t<decltype(k)>;
      out.set("kind", JsonValue(k.name));
      if constexpr (!detail::kind_traits<KS>::unit) {
        const auto& alt = std::get<i>(t.v);
        if constexpr (requires { k.member; }) {
          out.set("value", KS::Codec::to_value(alt.*(k.member)));
        } else {
          out.set("value", Codec<typename KS::Alt>::to_value(alt));
        }
      }
    });
    return out;
  }

  static JsonResult<T> read(TextReader& r) {
    auto c = r.peek_ws();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c == '{') {
      if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
      auto v = read_map(r);
      r.leave();
      return v;
    }
    if (*c == '[') {
      if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
      auto v = read_seq(r);
      r.leave();
      return v;
    }
    return unexpected(r.peek_invalid_type(expecting()));
  }

  static JsonResult<T> from_content(const BufferedValue& v) {
    if (const auto* entries = v.as_object()) return from_entries(*entries);
    if (const auto* items = v.as_array()) {
      if (items->empty()) return json_error(invalid_length(0, expecting()));
      auto idx = variant_from_content((*items)[0], list());
      if (!idx) return unexpected(std::move(idx).error());
      if (items->size() == 1) return json_error(invalid_length(1, expecting()));
      auto out = payload_from_content(*idx, (*items)[1]);
      if (out && items->size() > 2) {
        return json_error(invalid_length(items->size(), "2 elements in sequence"));
      }
      return out;
    }
    return json_error(invalid_type(describe_content(v), expecting()));
  }

  // The parsed-value path. A parsed object keeps its keys in byte order, so "kind" always comes
  // before "value" and nothing is held; the array form names its kind by text only (an index
  // is taken inside held values alone), and the kind given as a one-key object needs null.
  static JsonResult<T> from_value(const JsonValue& v) {
    if (const auto* members = v.as_object()) return from_members(*members);
    if (const auto* items = v.as_array()) {
      auto out = from_value_items(*items);
      if (out && items->size() > 2) {
        return json_error(invalid_length(items->size(), "fewer elements in array"));
      }
      return out;
    }
    return json_error(invalid_type(describe_value(v), expecting()));
  }

  static bool is_unit(size_t idx) {
    bool unit = false;
    with_kind(idx, [&](auto, const auto& k) {
      unit = detail::kind_traits<std::decay_t<decltype(k)>>::unit;
    });
    return unit;
  }

 private:
  template <class Fn>
  static void with_kind(size_t idx, Fn&& fn) {
    for_each_while(TF::template kinds<>, [&](auto i, const auto& k) {
      if (i != idx) return true;
      fn(i, k);
      return false;
    });
  }

  static JsonResult<T> unit_value(size_t idx) {
    JsonResult<T> out = json_error(missing_field("value"));
    with_kind(idx, [&](auto i, const auto& k) {
      using KS = std::decay_t<decltype(k)>;
      if constexpr (detail::kind_traits<KS>::unit) out = T{typename KS::Alt{}};
      (void)i;
    });
    return out;
  }

  template <class KS, class V>
  static T make(const KS& k, V&& payload) {
    typename KS::Alt alt{};
    alt.*(k.member) = std::forward<V>(payload);
    return T{std::move(alt)};
  }

  static JsonResult<T> payload_text(TextReader& r, size_t idx) {
    JsonResult<T> out = json_error("unreachable");
    with_kind(idx, [&](auto, const auto& k) {
      using KS = std::decay_t<decltype(k)>;
      if constexpr (detail::kind_traits<KS>::unit) {
        auto c = r.peek_ws();
        if (!c) {
          out = r.fail_peek("EOF while parsing a value");
        } else if (*c != 'n') {
          out = unexpected(r.peek_invalid_type(unit_expecting(k)));
        } else {
          r.bump();
          auto e = r.parse_ident("ull");
          if (!e) {
            out = unexpected(std::move(e).error());
          } else {
            out = T{typename KS::Alt{}};
          }
        }
      } else if constexpr (requires { k.member; }) {
        auto v = KS::Codec::read(r);
        if (!v) {
          out = unexpected(r.fix(std::move(v).error()));
        } else {
          out = make(k, std::move(*v));
        }
      } else {
        auto v = Codec<typename KS::Alt>::read(r);
        if (!v) {
          out = unexpected(r.fix(std::move(v).error()));
        } else {
          out = T{std::move(*v)};
        }
      }
    });
    return out;
  }

  static JsonResult<T> payload_from_content(size_t idx, const BufferedValue& v) {
    JsonResult<T> out = json_error("unreachable");
    with_kind(idx, [&](auto, const auto& k) {
      using KS = std::decay_t<decltype(k)>;
      if constexpr (detail::kind_traits<KS>::unit) {
        auto e = check_unit_variant_content(v, TF::name, k.declared);
        if (!e) {
          out = unexpected(std::move(e).error());
        } else {
          out = T{typename KS::Alt{}};
        }
      } else if constexpr (requires { k.member; }) {
        auto x = KS::Codec::from_content(v);
        if (!x) {
          out = unexpected(std::move(x).error());
        } else {
          out = make(k, std::move(*x));
        }
      } else {
        auto x = Codec<typename KS::Alt>::from_content(v);
        if (!x) {
          out = unexpected(std::move(x).error());
        } else {
          out = T{std::move(*x)};
        }
      }
    });
    return out;
  }

  static JsonResult<T> payload_from_value(size_t idx, const JsonValue& v) {
    JsonResult<T> out = json_error("unreachable");
    with_kind(idx, [&](auto, const auto& k) {
      using KS = std::decay_t<decltype(k)>;
      if constexpr (detail::kind_traits<KS>::unit) {
        if (v.is_null()) {
          out = T{typename KS::Alt{}};
        } else {
          out = json_error(invalid_type(describe_value(v), unit_expecting(k)));
        }
      } else if constexpr (requires { k.member; }) {
        auto x = KS::Codec::from_value(v);
        if (!x) {
          out = unexpected(std::move(x).error());
        } else {
          out = make(k, std::move(*x));
        }
      } else {
        auto x = Codec<typename KS::Alt>::from_value(v);
        if (!x) {
          out = unexpected(std::move(x).error());
        } else {
          out = T{std::move(*x)};
        }
      }
    });
    return out;
  }

  // Members other than "kind" and "value" are skipped unread.
  static JsonResult<T> from_members(const JsonValue::Object& members) {
    const auto kind = members.find("kind");
    if (kind == members.end()) return json_error(missing_field("kind"));
    auto idx = enum_from_value(kind->second, list());
    if (!idx) return unexpected(std::move(idx).error());
    const auto value = members.find("value");
    if (value == members.end()) {
      if (is_unit(*idx)) return unit_value(*idx);
      return json_error(missing_field("value"));
    }
    return payload_from_value(*idx, value->second);
  }

  static JsonResult<T> from_value_items(const JsonValue::Array& items) {
    if (items.empty()) return json_error(invalid_length(0, expecting()));
    const auto* name = items[0].as_string();
    if (!name) return json_error(invalid_type(describe_value(items[0]), "variant identifier"));
    auto idx = match_name(*name, list());
    if (!idx) return unexpected(std::move(idx).error());
    if (items.size() == 1) return json_error(invalid_length(1, expecting()));
    return payload_from_value(*idx, items[1]);
  }

  template <class KS>
  static std::string unit_expecting(const KS& k) {
    return "unit variant " + std::string(TF::name) + "::" + std::string(k.declared);
  }

  enum class Key { Tag, Content, End };

  // The next "kind" or "value" key of a text object; other members are skipped.
  static JsonResult<Key> next_tag_or_content(TextReader& r, bool& first) {
    while (true) {
      auto k = r.next_key(first);
      if (!k) return unexpected(std::move(k).error());
      if (!*k) return Key::End;
      if (**k == "kind") return Key::Tag;
      if (**k == "value") return Key::Content;
      if (auto e = skip_field(r); !e) return unexpected(std::move(e).error());
    }
  }

  // After the payload: only other members may follow before the closing brace.
  static JsonResult<T> finish_map(TextReader& r, bool& first, JsonResult<T> value) {
    if (!value) return value;
    auto k = next_tag_or_content(r, first);
    if (!k) return unexpected(std::move(k).error());
    if (*k == Key::Tag) return r.fail(duplicate_field("kind"));
    if (*k == Key::Content) return r.fail(duplicate_field("value"));
    if (auto e = r.end_map(); !e) return unexpected(std::move(e).error());
    return value;
  }

  static JsonResult<T> read_map(TextReader& r) {
    bool first = true;
    auto k = next_tag_or_content(r, first);
    if (!k) return unexpected(std::move(k).error());
    if (*k == Key::End) {
      if (auto e = r.end_map(); !e) return unexpected(std::move(e).error());
      return r.fail(missing_field("kind"));
    }
    if (*k == Key::Tag) {
      if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
      auto idx = read_enum_text(r, list());
      if (!idx) return unexpected(std::move(idx).error());
      auto k2 = next_tag_or_content(r, first);
      if (!k2) return unexpected(std::move(k2).error());
      if (*k2 == Key::Tag) return r.fail(duplicate_field("kind"));
      if (*k2 == Key::End) {
        if (auto e = r.end_map(); !e) return unexpected(std::move(e).error());
        if (is_unit(*idx)) return unit_value(*idx);
        return r.fail(missing_field("value"));
      }
      if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
      return finish_map(r, first, payload_text(r, *idx));
    }
    // "value" before "kind": hold the value until the kind is known.
    if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
    auto held = BufferedValue::read(r);
    if (!held) return unexpected(std::move(held).error());
    auto k2 = next_tag_or_content(r, first);
    if (!k2) return unexpected(std::move(k2).error());
    if (*k2 == Key::Content) return r.fail(duplicate_field("value"));
    if (*k2 == Key::End) {
      if (auto e = r.end_map(); !e) return unexpected(std::move(e).error());
      return r.fail(missing_field("kind"));
    }
    if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
    auto idx = read_enum_text(r, list());
    if (!idx) return unexpected(std::move(idx).error());
    auto value = payload_from_content(*idx, *held);
    if (!value) return unexpected(r.fix(std::move(value).error()));
    return finish_map(r, first, std::move(value));
  }

  static JsonResult<T> read_seq(TextReader& r) {
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return unexpected(std::move(more).error());
    if (!*more) {
      if (auto e = r.end_seq(); !e) return unexpected(std::move(e).error());
      return r.fail(invalid_length(0, expecting()));
    }
    auto idx = read_variant_name_text(r, list());
    if (!idx) return unexpected(std::move(idx).error());
    more = r.next_element(first);
    if (!more) return unexpected(std::move(more).error());
    if (!*more) {
      if (auto e = r.end_seq(); !e) return unexpected(std::move(e).error());
      return r.fail(invalid_length(1, expecting()));
    }
    auto value = payload_text(r, *idx);
    if (!value) return value;
    if (auto e = r.end_seq(); !e) return unexpected(std::move(e).error());
    return value;
  }

  static JsonResult<T> from_entries(const BufferedValue::Object& entries) {
    size_t pos = 0;
    // The index of the next "kind" or "value" entry, skipping others; entries.size() at the end.
    auto next = [&](Key& key) {
      for (; pos < entries.size(); ++pos) {
        if (entries[pos].key == "kind") {
          key = Key::Tag;
          return pos++;
        }
        if (entries[pos].key == "value") {
          key = Key::Content;
          return pos++;
        }
      }
      key = Key::End;
      return pos;
    };
    auto trailing = [&](JsonResult<T> value) -> JsonResult<T> {
      if (!value) return value;
      Key key;
      next(key);
      if (key == Key::Tag) return json_error(duplicate_field("kind"));
      if (key == Key::Content) return json_error(duplicate_field("value"));
      return value;
    };
    Key key;
    size_t at = next(key);
    if (key == Key::End) return json_error(missing_field("kind"));
    if (key == Key::Tag) {
      auto idx = enum_from_content(entries[at].value, list());
      if (!idx) return unexpected(std::move(idx).error());
      Key key2;
      size_t at2 = next(key2);
      if (key2 == Key::Tag) return json_error(duplicate_field("kind"));
      if (key2 == Key::End) {
        if (is_unit(*idx)) return unit_value(*idx);
        return json_error(missing_field("value"));
      }
      return trailing(payload_from_content(*idx, entries[at2].value));
    }
    Key key2;
    size_t at2 = next(key2);
    if (key2 == Key::Content) return json_error(duplicate_field("value"));
    if (key2 == Key::End) return json_error(missing_field("kind"));
    auto idx = enum_from_content(entries[at2].value, list());
    if (!idx) return unexpected(std::move(idx).error());
    return trailing(payload_from_content(*idx, entries[at].value));
  }
};

}  // namespace tandrel

/*
 * Writes and reads tagged enum values for every enum type through one set of functions, driven by
 * a Table of kinds. Writing asks the table for the index of the value's kind and emits the name,
 * then the payload if there is one. Reading accepts text, buffered content or a value tree: each
 * entry point branches on object or array, matches the kind's name to an index, and passes that
 * index to the payload function for its input form, which calls the kind's own operations. The
 * result goes into the caller's `out`, which may already be filled when a later check fails, so it
 * counts only on success.
 */
#include "core/json/tagged_engine.h"

#include <string>
#include <utility>

#include "core/json/buffered.h"
#include "core/json/enum.h"
#include "core/json/primitives.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"

namespace tandrel::tagged_engine {
namespace {

// The names and t.kinds run in parallel: an index matched in this list is used directly to pick
// the row of t.kinds, so both must keep the same order and count.
NameList list(const Table& t) { return {t.names, t.count}; }

std::string expecting(const Table& t) { return "adjacently tagged enum " + std::string(t.name); }

// Uses the declared name, not the one written in JSON: a table named WaitingOn and a kind declared
// Self_ give "unit variant WaitingOn::Self_".
std::string unit_expecting(const Table& t, const Kind& k) {
  return "unit variant " + std::string(t.name) + "::" + std::string(k.declared);
}

// A unit kind given without "value"; a kind with a payload needs one.
JsonResult<void> unit_value(const Kind& k, void* out) {
  if (!k.unit) return json_error(missing_field("value"));
  k.make_unit(out);
  return {};
}

// Reads the payload at the reader's position. A unit kind may still be given one, but only null,
// so {"kind":"self_","value":null} reads the same as {"kind":"self_"}.
JsonResult<void> payload_text(TextReader& r, const Table& t, size_t idx, void* out) {
  const Kind& k = t.kinds[idx];
  if (!k.unit) {
    if (auto v = k.read(r, out); !v) return unexpected(r.fix(std::move(v).error()));
    return {};
  }
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != 'n') return unexpected(r.peek_invalid_type(unit_expecting(t, k)));
  // The peeked 'n' is consumed here, which leaves just "ull" to match. A word such as "nil" gets
  // this far and fails in parse_ident, before make_unit runs.
  r.bump();
  if (auto e = r.parse_ident("ull"); !e) return e;
  k.make_unit(out);
  return {};
}

JsonResult<void> payload_from_content(const Table& t, size_t idx, const BufferedValue& v,
                                      void* out) {
  const Kind& k = t.kinds[idx];
  if (!k.unit) return k.from_content(v, out);
  if (auto e = check_unit_variant_content(v, t.name, k.declared); !e) return e;
  k.make_unit(out);
  return {};
}

JsonResult<void> payload_from_value(const Table& t, size_t idx, const JsonValue& v, void* out) {
  const Kind& k = t.kinds[idx];
  if (!k.unit) return k.from_value(v, out);
  if (!v.is_null()) return json_error(invalid_type(describe_value(v), unit_expecting(t, k)));
  k.make_unit(out);
  return {};
}

// Members other than "kind" and "value" are skipped unread.
JsonResult<void> from_members(const JsonValue::Object& members, void* out, const Table& t) {
  // Lookup is by key, so the order of the members doesn't matter. The kind is resolved before
  // "value" is looked for, so a bad kind is reported even when the value is missing too.
  const auto kind = members.find("kind");
  if (kind == members.end()) return json_error(missing_field("kind"));
  auto idx = enum_from_value(kind->second, list(t));
  if (!idx) return unexpected(std::move(idx).error());
  const auto value = members.find("value");
  if (value == members.end()) return unit_value(t.kinds[*idx], out);
  return payload_from_value(t, *idx, value->second, out);
}

// Looks at the first two items only; from_value checks for extra ones afterwards.
JsonResult<void> from_value_items(const JsonValue::Array& items, void* out, const Table& t) {
  if (items.empty()) return json_error(invalid_length(0, expecting(t)));
  const auto* name = items[0].as_string();
  if (!name) return json_error(invalid_type(describe_value(items[0]), "variant identifier"));
  auto idx = match_name(*name, list(t));
  if (!idx) return unexpected(std::move(idx).error());
  // The array form needs its second item even for a unit kind: ["self_"] fails with length 1,
  // while ["self_", null] reads.
  if (items.size() == 1) return json_error(invalid_length(1, expecting(t)));
  return payload_from_value(t, *idx, items[1], out);
}

enum class Key { Tag, Content, End };

// The next "kind" or "value" key of a text object; other members are skipped.
JsonResult<Key> next_tag_or_content(TextReader& r, bool& first) {
  while (true) {
    auto k = r.next_key_view(first);
    if (!k) return unexpected(std::move(k).error());
    if (!*k) return Key::End;
    if (**k == "kind") return Key::Tag;
    if (**k == "value") return Key::Content;
    if (auto e = skip_field(r); !e) return unexpected(std::move(e).error());
  }
}

// After the payload: only other members may follow before the closing brace.
JsonResult<void> finish_map(TextReader& r, bool& first, JsonResult<void> value) {
  if (!value) return value;
  auto k = next_tag_or_content(r, first);
  if (!k) return unexpected(std::move(k).error());
  if (*k == Key::Tag) return r.fail(duplicate_field("kind"));
  if (*k == Key::Content) return r.fail(duplicate_field("value"));
  return r.end_map();
}

JsonResult<void> read_map(TextReader& r, void* out, const Table& t) {
  bool first = true;
  auto k = next_tag_or_content(r, first);
  if (!k) return unexpected(std::move(k).error());
  if (*k == Key::End) {
    // The object is closed before the missing member is reported, so a malformed end is reported
    // in its place.
    if (auto e = r.end_map(); !e) return e;
    return r.fail(missing_field("kind"));
  }
  if (*k == Key::Tag) {
    if (auto e = r.parse_object_colon(); !e) return e;
    auto idx = read_enum_text(r, list(t));
    if (!idx) return unexpected(std::move(idx).error());
    auto k2 = next_tag_or_content(r, first);
    if (!k2) return unexpected(std::move(k2).error());
    if (*k2 == Key::Tag) return r.fail(duplicate_field("kind"));
    if (*k2 == Key::End) {
      if (auto e = r.end_map(); !e) return e;
      // Only a unit kind can end here, so unit_value succeeds; the missing payload of another kind
      // is reported through the reader instead.
      if (t.kinds[*idx].unit) return unit_value(t.kinds[*idx], out);
      return r.fail(missing_field("value"));
    }
    if (auto e = r.parse_object_colon(); !e) return e;
    return finish_map(r, first, payload_text(r, t, *idx, out));
  }
  // "value" before "kind": hold the value until the kind is known.
  if (auto e = r.parse_object_colon(); !e) return e;
  auto held = BufferedValue::read(r);
  if (!held) return unexpected(std::move(held).error());
  auto k2 = next_tag_or_content(r, first);
  if (!k2) return unexpected(std::move(k2).error());
  if (*k2 == Key::Content) return r.fail(duplicate_field("value"));
  if (*k2 == Key::End) {
    if (auto e = r.end_map(); !e) return e;
    return r.fail(missing_field("kind"));
  }
  if (auto e = r.parse_object_colon(); !e) return e;
  auto idx = read_enum_text(r, list(t));
  if (!idx) return unexpected(std::move(idx).error());
  auto value = payload_from_content(t, *idx, *held, out);
  // payload_from_content works on the held value and has no reader, so its error goes through
  // r.fix here.
  if (!value) return unexpected(r.fix(std::move(value).error()));
  return finish_map(r, first, std::move(value));
}

// Elements are counted as they are met: [] fails with length 0 and [name] with length 1. After the
// payload the array must end, which is left to end_seq.
JsonResult<void> read_seq(TextReader& r, void* out, const Table& t) {
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return unexpected(std::move(more).error());
  if (!*more) {
    if (auto e = r.end_seq(); !e) return e;
    return r.fail(invalid_length(0, expecting(t)));
  }
  auto idx = read_variant_name_text(r, list(t));
  if (!idx) return unexpected(std::move(idx).error());
  more = r.next_element(first);
  if (!more) return unexpected(std::move(more).error());
  if (!*more) {
    if (auto e = r.end_seq(); !e) return e;
    return r.fail(invalid_length(1, expecting(t)));
  }
  if (auto value = payload_text(r, t, *idx, out); !value) return value;
  return r.end_seq();
}

// Walks the entries once in their order with a single cursor, so a repeated key is noticed
// wherever it stands.
JsonResult<void> from_entries(const BufferedValue::Object& entries, void* out, const Table& t) {
  size_t pos = 0;
  // The index of the next "kind" or "value" entry, skipping others; entries.size() at the end.
  auto next = [&](Key& key) {
    // The cursor moves past the entry it returns. With keys x, kind, value the first call returns
    // 1 and leaves pos at 2, and the second returns 2. On End the result equals entries.size() and
    // must not be used as an index.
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
  // Its argument is evaluated first, so the payload is already read when the rest of the entries
  // are searched for a repeated key.
  auto trailing = [&](JsonResult<void> value) -> JsonResult<void> {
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
    auto idx = enum_from_content(entries[at].value, list(t));
    if (!idx) return unexpected(std::move(idx).error());
    Key key2;
    size_t at2 = next(key2);
    if (key2 == Key::Tag) return json_error(duplicate_field("kind"));
    if (key2 == Key::End) return unit_value(t.kinds[*idx], out);
    return trailing(payload_from_content(t, *idx, entries[at2].value, out));
  }
  // The value came first. Its index `at` is enough to return to it once the kind is known, since
  // the entries are already in memory.
  Key key2;
  size_t at2 = next(key2);
  if (key2 == Key::Content) return json_error(duplicate_field("value"));
  if (key2 == Key::End) return json_error(missing_field("kind"));
  auto idx = enum_from_content(entries[at2].value, list(t));
  if (!idx) return unexpected(std::move(idx).error());
  return trailing(payload_from_content(t, *idx, entries[at].value, out));
}

}  // namespace

// Writing the kind first lets read_map read the payload straight from the text, without buffering
// it. t.index must return a valid row of t.kinds, as it isn't checked here.
void write(JsonWriter& w, const void* value, const Table& t) {
  const Kind& k = t.kinds[t.index(value)];
  w.raw('{');
  w.key("kind", true);
  w.string(k.name);
  if (!k.unit) {
    w.key("value", false);
    k.write(w, value);
  }
  w.raw('}');
}

JsonValue to_value(const void* value, const Table& t) {
  const Kind& k = t.kinds[t.index(value)];
  JsonValue out = JsonValue::object();
  out.set("kind", JsonValue(k.name));
  // A unit kind gets no "value" member at all, which from_members accepts through unit_value.
  if (!k.unit) out.set("value", k.to_value(value));
  return out;
}

JsonResult<void> read(TextReader& r, void* out, const Table& t) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c == '{') {
    if (auto e = r.enter(); !e) return e;
    // The result is kept in a variable so that leave() runs after a failed read as well, pairing
    // each successful enter().
    auto v = read_map(r, out, t);
    r.leave();
    return v;
  }
  if (*c == '[') {
    if (auto e = r.enter(); !e) return e;
    auto v = read_seq(r, out, t);
    r.leave();
    return v;
  }
  return unexpected(r.peek_invalid_type(expecting(t)));
}

JsonResult<void> from_content(const BufferedValue& v, void* out, const Table& t) {
  if (const auto* entries = v.as_object()) return from_entries(*entries, out, t);
  if (const auto* items = v.as_array()) {
    if (items->empty()) return json_error(invalid_length(0, expecting(t)));
    auto idx = variant_from_content((*items)[0], list(t));
    if (!idx) return unexpected(std::move(idx).error());
    if (items->size() == 1) return json_error(invalid_length(1, expecting(t)));
    auto done = payload_from_content(t, *idx, (*items)[1], out);
    // The length is checked after the payload, so a payload error is reported first. Three items
    // with a good payload fail with length 3, although `out` has been filled by then.
    if (done && items->size() > 2) {
      return json_error(invalid_length(items->size(), "2 elements in sequence"));
    }
    return done;
  }
  return json_error(invalid_type(describe_content(v), expecting(t)));
}

JsonResult<void> from_value(const JsonValue& v, void* out, const Table& t) {
  if (const auto* members = v.as_object()) return from_members(*members, out, t);
  if (const auto* items = v.as_array()) {
    auto done = from_value_items(*items, out, t);
    // Same order as in from_content: errors in the first two items come before the complaint about
    // extra ones.
    if (done && items->size() > 2) {
      return json_error(invalid_length(items->size(), "fewer elements in array"));
    }
    return done;
  }
  return json_error(invalid_type(describe_value(v), expecting(t)));
}

}  // namespace tandrel::tagged_engine

#include "core/json/record_engine.h"

#include <memory>
#include <string>
#include <utility>

#include "core/json/buffered.h"
#include "core/json/primitives.h"
#include "core/json/record.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"

namespace tandrel::record_engine {
namespace {

// Built by appending: g++ 12 at -O2 reports a false array-bounds error for the operator+ form
// of these short strings.
std::string expecting(const Table& t) {
  std::string text = t.object_only ? "struct variant " : "struct ";
  text.append(t.name);
  return text;
}

std::string expecting_elements(const Table& t) {
  std::string text = "struct ";
  text.append(t.name).append(" with ").append(std::to_string(t.count));
  text.append(t.count == 1 ? " element" : " elements");
  return text;
}

void* member(const Field& f, void* record) { return f.at(record); }
const void* member(const Field& f, const void* record) { return f.at(const_cast<void*>(record)); }

void fill_absent(const Field& f, void* record) { f.ops->assign(f.at(record), f.absent_value); }

// Whether a missing trailing element of the array form takes the field's absent value.
bool fills_missing_element(const Field& f) {
  return f.presence == Presence::Defaulted || f.presence == Presence::OmittedWhenAbsent;
}

// Whether the writers write the member: all but one left out when absent that holds none.
bool is_written(const Field& f, const void* record) {
  return f.presence != Presence::OmittedWhenAbsent || f.ops->holds(member(f, record));
}

// The position of the first field the key names (its key, or its alias when it has one), the
// count for none. The field at `hint` is tried first when its own key is the one read: stored
// texts hold their members in table order, so each key is then found at once. Keys are unique
// in a table and no alias is another field's key, so this finds what the walk from the start
// finds.
size_t field_index(const Table& t, std::string_view key, size_t hint) {
  if (hint < t.count && t.fields[hint].key == key) return hint;
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return i;
  }
  return t.count;
}

// Collects members by key; keeps which are set, so repeats and absences can be told.
class Builder {
 public:
  Builder(const Table& t, void* out) : t_(t), out_(out) {
    if (t.count > kInline) {
      heap_ = std::make_unique<bool[]>(t.count);
      set_ = heap_.get();
    } else {
      set_ = inline_;
    }
    for (size_t i = 0; i < t.count; ++i) set_[i] = false;
  }

  size_t index_of(std::string_view key) const { return field_index(t_, key, next_); }

  // Reads the member at that position (index_of) with read(field, member address).
  template <class ReadFn>
  JsonResult<void> take_at(size_t index, ReadFn&& read) {
    next_ = index + 1;
    const Field& f = t_.fields[index];
    if (set_[index]) return unexpected(JsonReadError{duplicate_field(f.key)});
    if (auto v = read(f, member(f, out_)); !v) return v;
    set_[index] = true;
    return {};
  }

  // Reads the member named `key`; an unknown key is ignored.
  template <class ReadFn>
  JsonResult<void> take(std::string_view key, ReadFn&& read) {
    const size_t index = index_of(key);
    if (index == t_.count) return {};
    return take_at(index, std::forward<ReadFn>(read));
  }

  // Fills absent members, or names the first absent required one.
  JsonResult<void> finish() {
    for (size_t i = 0; i < t_.count; ++i) {
      if (set_[i]) continue;
      const Field& f = t_.fields[i];
      if (f.presence == Presence::Required) {
        return unexpected(JsonReadError{missing_field(f.key)});
      }
      fill_absent(f, out_);
    }
    return {};
  }

 private:
  static constexpr size_t kInline = 64;
  const Table& t_;
  void* out_;
  bool inline_[kInline];
  std::unique_ptr<bool[]> heap_;
  bool* set_;
  size_t next_ = 0;  // where the next key is looked for first
};

// The array form on the buffered and value paths: the fields in order; a missing trailing
// element takes its default when it has one.
template <class Items, class ReadFn>
JsonResult<void> from_items(const Items& items, void* out, const Table& t, ReadFn&& read) {
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    if (i < items.size()) {
      if (auto v = read(f, items[i], member(f, out)); !v) return v;
      continue;
    }
    if (fills_missing_element(f)) {
      fill_absent(f, out);
      continue;
    }
    return unexpected(JsonReadError{invalid_length(i, expecting_elements(t))});
  }
  return {};
}

JsonResult<void> read_map(TextReader& r, void* out, const Table& t) {
  Builder b(t, out);
  bool first = true;
  while (true) {
    auto k = r.next_key_view(first);
    if (!k) return unexpected(std::move(k).error());
    if (!*k) break;
    const size_t index = b.index_of(**k);
    if (index == t.count) {
      if (auto e = skip_field(r); !e) return e;
      continue;
    }
    if (r.skips(**k)) {
      if (auto e = r.parse_object_colon(); !e) return e;
      if (auto e = r.pass_over_value(); !e) return e;
      continue;
    }
    // A repeated key fails before its colon: the error stands just after the key.
    auto ok = b.take_at(index, [&](const Field& f, void* m) -> JsonResult<void> {
      if (auto e = r.parse_object_colon(); !e) return e;
      return f.ops->read(r, m);
    });
    if (!ok) return unexpected(r.fix(std::move(ok).error()));
  }
  if (auto e = r.end_map(); !e) return e;
  if (auto done = b.finish(); !done) return unexpected(r.fix(std::move(done).error()));
  return {};
}

JsonResult<void> read_seq(TextReader& r, void* out, const Table& t) {
  bool first = true;
  bool ended = false;
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    if (!ended) {
      auto more = r.next_element(first);
      if (!more) return unexpected(std::move(more).error());
      ended = !*more;
    }
    if (ended) {
      if (fills_missing_element(f)) {
        fill_absent(f, out);
        continue;
      }
      if (auto e = r.end_seq(); !e) return e;
      return unexpected(r.error(invalid_length(i, expecting_elements(t))));
    }
    if (auto v = f.ops->read(r, member(f, out)); !v) {
      return unexpected(r.fix(std::move(v).error()));
    }
  }
  return r.end_seq();
}

}  // namespace

const std::string* written_keys(const Field* fields, size_t count) {
  // Held by the table, which lives as long as the program.
  auto* keys = new std::string[count];
  for (size_t i = 0; i < count; ++i) {
    JsonWriter w;
    w.key(fields[i].key, false);
    keys[i] = w.take();
  }
  return keys;
}

void write(JsonWriter& w, const void* record, const Table& t) {
  w.raw('{');
  bool first = true;
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    if (!is_written(f, record)) continue;
    // The first member written goes without the comma.
    w.written_key(f.key, std::string_view(t.keys_written[i]).substr(first ? 1 : 0));
    first = false;
    f.ops->write(w, member(f, record));
  }
  w.raw('}');
}

JsonValue to_value(const void* record, const Table& t) {
  JsonValue::Object o;
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    if (!is_written(f, record)) continue;
    o.insert_or_assign(std::string(f.key), f.ops->to_value(member(f, record)));
  }
  return JsonValue(std::move(o));
}

JsonResult<void> read(TextReader& r, void* out, const Table& t) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c == '{') {
    if (auto e = r.enter(); !e) return e;
    auto v = read_map(r, out, t);
    r.leave();
    return v;
  }
  if (*c == '[' && !t.object_only) {
    if (auto e = r.enter(); !e) return e;
    auto v = read_seq(r, out, t);
    r.leave();
    return v;
  }
  return unexpected(r.peek_invalid_type(expecting(t)));
}

JsonResult<void> from_content(const BufferedValue& v, void* out, const Table& t) {
  if (const auto* entries = v.as_object()) {
    Builder b(t, out);
    for (const auto& e : *entries) {
      auto ok =
          b.take(e.key, [&](const Field& f, void* m) { return f.ops->from_content(e.value, m); });
      if (!ok) return ok;
    }
    return b.finish();
  }
  if (const auto* items = v.as_array(); items && !t.object_only) {
    auto done = from_items(*items, out, t, [](const Field& f, const BufferedValue& x, void* m) {
      return f.ops->from_content(x, m);
    });
    if (done && items->size() > t.count) {
      return json_error(invalid_length(
          items->size(), std::to_string(t.count) +
                             (t.count == 1 ? " element in sequence" : " elements in sequence")));
    }
    return done;
  }
  return json_error(invalid_type(describe_content(v), expecting(t)));
}

JsonResult<void> from_value(const JsonValue& v, void* out, const Table& t) {
  if (const auto* members = v.as_object()) {
    Builder b(t, out);
    for (const auto& m : *members) {
      auto ok = b.take(m.first,
                       [&](const Field& f, void* at) { return f.ops->from_value(m.second, at); });
      if (!ok) return ok;
    }
    return b.finish();
  }
  if (const auto* items = v.as_array(); items && !t.object_only) {
    auto done = from_items(*items, out, t, [](const Field& f, const JsonValue& x, void* m) {
      return f.ops->from_value(x, m);
    });
    if (done && items->size() > t.count) {
      return json_error(invalid_length(items->size(), "fewer elements in array"));
    }
    return done;
  }
  return json_error(invalid_type(describe_value(v), expecting(t)));
}

}  // namespace tandrel::record_engine

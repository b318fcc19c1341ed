// The JSON layer in one include: values, the text reader, codecs of records and enums, and the
// whole-text entry points.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json/buffered.h"
#include "core/json/codec.h"
#include "core/json/enum.h"
#include "core/json/json_error.h"
#include "core/json/record.h"
#include "core/json/tagged.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/json/view.h"
#include "core/json/writer.h"

namespace tandrel {

// Reads one whole text as a T; only whitespace may follow. Every error carries its position.
template <class T>
JsonResult<T> from_json_text(std::string_view text) {
  TextReader r(text);
  auto v = Codec<T>::read(r);
  if (!v) return unexpected(r.fix(std::move(v).error()));
  if (auto e = r.end(); !e) return unexpected(std::move(e).error());
  return v;
}

// As from_json_text, but the values of the outermost object's keys named in `skipped` are
// passed over (TextReader::pass_over_value: a string's text is neither decoded nor checked) and
// their fields take their absent values: a reader for views that do not need a record's bulky
// members. A skipped required field fails as missing.
template <class T>
JsonResult<T> from_json_text_skipping(std::string_view text,
                                      std::span<const std::string_view> skipped) {
  TextReader r(text);
  r.skip_outer_keys(skipped);
  auto v = Codec<T>::read(r);
  if (!v) return unexpected(r.fix(std::move(v).error()));
  if (auto e = r.end(); !e) return unexpected(std::move(e).error());
  return v;
}

// The stored text form of a value. Fails only for a value that its own reader would refuse
// (a non-finite float where a number is required).
template <class T>
JsonResult<std::string> to_json_text(const T& v) {
  JsonWriter w;
  Codec<T>::write(w, v);
  if (w.error()) return json_error(*w.error());
  return w.take();
}

// The value tree of a value: objects with their keys in byte order.
template <class T>
JsonValue to_json_value(const T& v) {
  return Codec<T>::to_value(v);
}

// Reads a T from a parsed value (a model reply already parsed); errors without position.
template <class T>
JsonResult<T> from_json_value(const JsonValue& v) {
  return Codec<T>::from_value(v);
}

}  // namespace tandrel

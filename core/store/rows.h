// How records become rows and back: payload text, quoted enum columns, "+00:00" timestamps,
// and the row readers every store operation shares.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/store/sqlite.h"
#include "core/time/utc_time.h"

namespace tandrel {
struct MailEvent;
}  // namespace tandrel

namespace tandrel::store_rows {

// An enum column holds the JSON text of the value, quotes included ("\"pending\"").
template <class E>
std::string encode_enum_column(E e) {
  return to_json_value(e).dump();
}

// Columns and bound times use "+00:00", never "Z": text order is then time order.
inline std::string encode_time(UtcTime t) { return format_rfc3339_offset(t); }
inline std::optional<std::string> encode_time(const std::optional<UtcTime>& t) {
  if (!t) return std::nullopt;
  return format_rfc3339_offset(*t);
}

// The record's stored JSON; a write failure is a Validation error and nothing is stored.
template <class T>
CoreResult<std::string> encode_payload(const T& record) {
  return record_to_json(record);
}

// A mail event's payload is its head: the record less body_text, body_images and body_html,
// which are stored apart (mail_event_body) so that a listing of the mail reads none of their
// bytes. Defined beside the mail operations (core/store/mail_ops.cpp).
CoreResult<std::string> encode_payload(const MailEvent& event);

// The record's strict reader of a whole stored text.
template <class T>
struct PayloadReader {
  JsonResult<T> operator()(std::string_view text) const { return from_json_text<T>(text); }
};

// A payload text of column 0 read back with `read` (text -> JsonResult<T>), by default the
// record's strict reader. A payload the reader refuses fails the whole call: no row is ever
// skipped.
template <class T, class Read = PayloadReader<T>>
CoreResult<T> read_payload_text(std::string_view text, const Read& read = {}) {
  auto r = read(text);
  if (!r) {
    return unexpected(CoreError::Storage("Conversion error from type Text at index: 0, " +
                                         r.error().to_string()));
  }
  return std::move(*r);
}

// Column 0 of the current row, read as read_payload_text reads it, straight from the
// statement's buffer.
template <class T, class Read = PayloadReader<T>>
CoreResult<T> read_payload_row(const sqlite::Statement& st, const Read& read = {}) {
  return read_payload_text<T>(st.column_view(0), read);
}

template <class T, class Read = PayloadReader<T>>
CoreResult<std::vector<T>> collect_payload_rows(sqlite::Statement& st, const Read& read = {}) {
  std::vector<T> out;
  while (true) {
    auto row = st.step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return out;
    auto rec = read_payload_row<T>(st, read);
    if (!rec) return unexpected(std::move(rec).error());
    out.push_back(std::move(*rec));
  }
}

// The first row's record, or none when there is no row.
template <class T>
CoreResult<std::optional<T>> query_one_payload_row(sqlite::Statement& st) {
  auto row = st.step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<T>();
  auto rec = read_payload_row<T>(st);
  if (!rec) return unexpected(std::move(rec).error());
  return std::optional<T>(std::move(*rec));
}

}  // namespace tandrel::store_rows

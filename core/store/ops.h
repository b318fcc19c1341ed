// Helpers shared by the store's operation families: one statement under one hold of the lock,
// read back as records or as a count of changed rows. Internal to core/store.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/store/connection.h"
#include "core/store/rows.h"
#include "core/store/sqlite.h"

namespace tandrel::store_ops {

using LockResult = CoreResult<ConnectionLock>;

// Runs one write statement under the given lock; gives the rows changed. The lock is released
// when the caller's full expression ends.
template <class... A>
CoreResult<int64_t> write_row(LockResult c, std::string_view sql, const A&... args) {
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(), sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  if (auto r = st->run(); !r) return unexpected(std::move(r).error());
  return c->db().changes();
}

// Every record the query's rows hold; the first bad row fails the whole list.
template <class T, class... A>
CoreResult<std::vector<T>> read_rows(LockResult c, std::string_view sql, const A&... args) {
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(), sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return store_rows::collect_payload_rows<T>(*st);
}

// The first row's record, or none.
template <class T, class... A>
CoreResult<std::optional<T>> read_one(LockResult c, std::string_view sql, const A&... args) {
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(), sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return store_rows::query_one_payload_row<T>(*st);
}

inline CoreResult<void> ignore_count(CoreResult<int64_t> changed) {
  if (!changed) return unexpected(std::move(changed).error());
  return {};
}

}  // namespace tandrel::store_ops

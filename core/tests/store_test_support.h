// Small helpers of the store tests: raw queries against the store's own connection and the ids
// of a listing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/sqlite_store.h"

namespace tandrel::store_test {

// The first `columns` columns of every row of one query, joined by "|" between columns and "\n"
// between rows; NULL shows as "NULL".
inline std::string query(SqliteStore& store, const std::string& sql, int columns = 1) {
  std::string out;
  auto r = store.with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
    auto st = sqlite::Statement::prepare(db, sql);
    if (!st) return unexpected(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return unexpected(row.error());
      if (!*row) break;
      if (!out.empty()) out += "\n";
      for (int i = 0; i < columns; ++i) {
        if (i > 0) out += "|";
        out += st->column_is_null(i) ? "NULL" : st->column_text(i);
      }
    }
    return {};
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return out;
}

// Runs a batch of SQL on the store's connection; fails the test when it fails.
inline void exec(SqliteStore& store, const std::string& sql) {
  auto r = store.with_connection_for_testing(
      [&](const sqlite::Database& db) { return db.exec(sql.c_str()); });
  ASSERT_TRUE(r) << r.error().to_string();
}

// The ids of a listing, in order; fails the test when the listing failed.
template <class T>
std::vector<std::string> ids(const CoreResult<std::vector<T>>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  std::vector<std::string> out;
  if (r) {
    for (const auto& x : *r) out.push_back(x.id);
  }
  return out;
}

}  // namespace tandrel::store_test

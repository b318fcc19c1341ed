// A thin RAII layer over the SQLite C API: a connection with its cache of prepared statements, a
// prepared statement with typed binding and reading, and a transaction that rolls back unless
// committed. Every failure is a CoreError::Storage carrying SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/core_error.h"

namespace tandrel::sqlite {

// Owns one connection and the statements it keeps prepared; finalizes them and closes the
// connection when destroyed. Like the connection, it is used by one thread at a time.
class Database {
 public:
  Database();
  ~Database();
  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) with read-write, create, URI and no SQLite-internal mutex;
  // extended result codes on, busy timeout 5000 ms.
  static CoreResult<Database> open(const std::string& name);

  sqlite3* get() const { return db_; }
  // Runs a batch of statements one after the other; the first failure stops it.
  CoreResult<void> exec(const char* sql) const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const { return sqlite3_changes64(db_); }
  CoreError error() const;
  // The file of the main database; empty for one in memory.
  std::string file_name() const;
  // Writes a consistent copy of the main database into a new file at `path` with SQLite's backup
  // API (the pages of the last commit, the write-ahead log's included), readable by its owner
  // only. Whatever is at `path` (and its journal) is replaced. The copy is complete when this
  // returns; a failure removes what was written of it.
  CoreResult<void> copy_to(const std::string& path) const;

  // Statements ready to run again, by their SQL text (see Statement::prepare).
  class StatementCache;

 private:
  friend class Statement;
  explicit Database(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

// One prepared statement. Parameters bind by position from 1; columns read from 0.
class Statement {
 public:
  ~Statement();
  Statement(Statement&& o) noexcept
      : db_(o.db_),
        cache_(o.cache_),
        st_(std::exchange(o.st_, nullptr)),
        error_(std::move(o.error_)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // A statement of one SQL text. A statement of the same text that an earlier caller finished
  // with is reused as it is (rewound, no values bound) instead of being compiled again: each
  // connection keeps the statements of up to kCachedTexts texts. A statement must not outlive
  // its database.
  static CoreResult<Statement> prepare(const Database& db, std::string_view sql);
  static constexpr size_t kCachedTexts = 256;

  // Binding never fails on its own report: a failed bind is remembered and returned by the
  // next step(), so call sites stay one line per parameter.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
  Statement& bind(int index, bool v) { return bind(index, static_cast<int64_t>(v ? 1 : 0)); }
  Statement& bind(int index, std::nullopt_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, std::nullopt);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... A>
  Statement& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Steps once: true when a row is ready, false when done.
  CoreResult<bool> step();
  // Steps to completion (for writes).
  CoreResult<void> run();
  // Makes the statement ready to run again with new values: rewinds it, clears every bound
  // value and forgets a remembered bind failure.
  void reset();

  bool column_is_null(int col) const;
  std::string column_text(int col) const;
  // The column's text in the statement's own buffer, without a copy: valid until the statement
  // steps, is reset or goes. Empty for NULL.
  std::string_view column_view(int col) const;
  int64_t column_int64(int col) const;
  std::optional<int64_t> column_optional_int64(int col) const;

 private:
  Statement(const Database& db, sqlite3_stmt* st)
      : db_(db.get()), cache_(db.cache_.get()), st_(st) {}
  void note_bind(int rc);

  sqlite3* db_;
  Database::StatementCache* cache_;
  sqlite3_stmt* st_;
  std::optional<CoreError> error_;
};

// BEGIN DEFERRED now; ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  static CoreResult<Transaction> begin(const Database& db);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  CoreResult<void> commit();

 private:
  explicit Transaction(const Database* db) : db_(db) {}
  const Database* db_;
};

}  // namespace tandrel::sqlite

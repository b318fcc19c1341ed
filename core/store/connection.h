// The one SQLite connection of the store behind one lock. Every store operation takes the lock
// for its statement, batch or transaction and gives it back before returning. A holder that is
// abandoned abnormally (an exception unwinding through it) poisons the lock for good, so no
// later caller sees a half-finished connection.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/error/core_error.h"
#include "core/store/sqlite.h"
#include "core/time/utc_time.h"

namespace tandrel {

// One row of cloud_sync_state.
struct SyncCursorRow {
  std::string kind;
  int64_t pull_cursor_ms = 0;
  std::optional<int64_t> last_push_ms;
  UtcTime updated_at;
  bool operator==(const SyncCursorRow&) const = default;
};

class ConnectionLock;

class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite::Database db) : db_(std::move(db)) {}

  // The lock, or Storage "sqlite connection lock poisoned".
  CoreResult<ConnectionLock> lock();

 private:
  friend class ConnectionLock;
  std::mutex mu_;
  bool poisoned_ = false;
  sqlite::Database db_;
};

class ConnectionLock {
 public:
  ConnectionLock(ConnectionLock&& o) noexcept
      : cell_(std::exchange(o.cell_, nullptr)), lock_(std::move(o.lock_)),
        exceptions_(o.exceptions_) {}
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
  ConnectionLock& operator=(ConnectionLock&&) = delete;
  ~ConnectionLock() {
    if (cell_ && std::uncaught_exceptions() > exceptions_) cell_->poisoned_ = true;
  }
  const sqlite::Database& db() const { return cell_->db_; }

 private:
  friend class SqliteConnection;
  explicit ConnectionLock(SqliteConnection* cell)
      : cell_(cell), lock_(cell->mu_), exceptions_(std::uncaught_exceptions()) {}
  SqliteConnection* cell_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace tandrel

#include "core/store/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tandrel::sqlite {
namespace {

CoreError error_of(sqlite3* db) { return CoreError::from_sqlite_error(sqlite3_errmsg(db)); }

}  // namespace

// Keyed by the SQL text SQLite keeps with each statement. A text may have several statements
// when callers use it at once; each is handed to one caller at a time.
class Database::StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& [sql, free] : by_text_) {
      for (sqlite3_stmt* st : free) sqlite3_finalize(st);
    }
  }

  // A statement of the text that nobody uses, or null.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = by_text_.find(sql);
    if (it == by_text_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* st = it->second.back();
    it->second.pop_back();
    return st;
  }

  // Keeps a rewound statement for the next caller of its text; false (the caller finalizes it)
  // when the cache holds kCachedTexts other texts already, or enough statements of this one. The
  // text SQLite keeps may differ from the one asked for (it ends at the first statement's end),
  // and then no caller takes it back: the bound keeps such a text from growing the cache.
  bool give(sqlite3_stmt* st) {
    const char* sql = sqlite3_sql(st);
    if (!sql) return false;
    auto it = by_text_.find(std::string_view(sql));
    if (it == by_text_.end()) {
      if (by_text_.size() >= Statement::kCachedTexts) return false;
      it = by_text_.emplace(std::string(sql), std::vector<sqlite3_stmt*>{}).first;
    }
    if (it->second.size() >= kPerText) return false;
    it->second.push_back(st);
    return true;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // More callers of one text at once than this are rare (a statement nested in its own loop).
  static constexpr size_t kPerText = 4;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> by_text_;
};

Database::Database() = default;

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Database::Database(Database&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Database::~Database() {
  // The statements go before their connection.
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

CoreResult<Database> Database::open(const std::string& name) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    CoreError e = db ? error_of(db) : CoreError::from_sqlite_error(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Database(db);
}

CoreResult<void> Database::exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    CoreError e = CoreError::from_sqlite_error(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return unexpected(std::move(e));
  }
  return {};
}

CoreError Database::error() const { return error_of(db_); }

std::string Database::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? std::string(name) : std::string();
}

namespace {

void remove_copy(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::remove((path + suffix).c_str());
  }
}

}  // namespace

CoreResult<void> Database::copy_to(const std::string& path) const {
  remove_copy(path);
  // SQLite would create the file with the process's default rights; the mail it holds is its
  // owner's alone. O_EXCL: nothing planted at the path meanwhile is followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return unexpected(CoreError::Storage("cannot create " + path + ": " + std::strerror(errno)));
  }
  ::close(fd);
  sqlite3* target = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_, "main");
    if (backup) {
      // Every page in one step: the source is not written meanwhile (its owner holds it).
      rc = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      if (rc == SQLITE_DONE) rc = finished;
    } else {
      rc = sqlite3_errcode(target);
    }
  }
  std::string why = target ? sqlite3_errmsg(target) : sqlite3_errstr(rc);
  if (rc != SQLITE_OK && why == "not an error") why = sqlite3_errstr(rc);
  if (sqlite3_close(target) != SQLITE_OK && rc == SQLITE_OK) {
    rc = SQLITE_ERROR;
    why = "cannot close the copy";
  }
  if (rc != SQLITE_OK) {
    remove_copy(path);
    return unexpected(CoreError::from_sqlite_error("copy into " + path + ": " + why));
  }
  return {};
}

Statement::~Statement() {
  if (!st_) return;
  // The result is the last step's failure, already reported by that step.
  (void)sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  if (!cache_ || !cache_->give(st_)) sqlite3_finalize(st_);
}

CoreResult<Statement> Statement::prepare(const Database& db, std::string_view sql) {
  if (db.cache_) {
    if (sqlite3_stmt* cached = db.cache_->take(sql)) return Statement(db, cached);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    return unexpected(error_of(db.get()));
  }
  // Empty text or a comment alone compiles to no statement.
  if (!st) return unexpected(CoreError::from_sqlite_error("not an SQL statement"));
  return Statement(db, st);
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !error_) error_ = error_of(db_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // Explicit length: the text may hold any bytes, and no terminator is looked for.
  note_bind(
      sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, int64_t v) {
  note_bind(sqlite3_bind_int64(st_, index, v));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(st_, index));
  return *this;
}

CoreResult<bool> Statement::step() {
  if (error_) return unexpected(*error_);
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return unexpected(error_of(db_));
}

CoreResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return unexpected(std::move(r).error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // The result is the last step's failure, already reported by that step.
  (void)sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  error_.reset();
}

bool Statement::column_is_null(int col) const {
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}

std::string Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  const int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::string_view Statement::column_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  const int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(st_, col); }

std::optional<int64_t> Statement::column_optional_int64(int col) const {
  if (column_is_null(col)) return std::nullopt;
  return column_int64(col);
}

CoreResult<Transaction> Transaction::begin(const Database& db) {
  if (auto r = db.exec("BEGIN DEFERRED"); !r) return unexpected(std::move(r).error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

CoreResult<void> Transaction::commit() {
  auto r = db_->exec("COMMIT");
  if (r) db_ = nullptr;
  return r;
}

}  // namespace tandrel::sqlite

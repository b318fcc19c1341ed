#include "core/store/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/schema.h"
#include "core/text/text_helpers.h"

namespace tandrel {

CoreResult<ConnectionLock> SqliteConnection::lock() {
  ConnectionLock guard(this);
  if (poisoned_) return unexpected(CoreError::Storage("sqlite connection lock poisoned"));
  return guard;
}

namespace {

// How long the start-up check of a file's pages may take before it is left unfinished. The file
// of 100,000 mails that bench/page_bench_store writes (541 MB) was checked whole in 0.43 s with
// its pages in the kernel's cache and in 2.1 s from the disk; a slower disk leaves the rest of a
// larger file to be found when it is read.
constexpr std::chrono::milliseconds kPageCheckBudget{3000};

// SQLite's quick_check: every page of every table and index read once and its structure checked
// (the cross-checks of index entries against their rows left out). A damaged page fails with
// Storage "database disk image is malformed: {what the check found}"; a file that is no database
// with SQLite's own text. A check that passes `budget` stops where it is, and the file counts as
// sound: what it did not reach is read, and found damaged if it is, when it is used.
CoreResult<void> check_pages(const sqlite::Database& db, std::chrono::milliseconds budget) {
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
  } deadline{std::chrono::steady_clock::now() + budget};
  sqlite3_progress_handler(
      db.get(), 10000,
      [](void* d) {
        auto* line = static_cast<Deadline*>(d);
        line->passed = std::chrono::steady_clock::now() > line->at;
        return line->passed ? 1 : 0;
      },
      &deadline);
  std::string found;
  CoreResult<void> r;
  if (auto st = sqlite::Statement::prepare(db, "PRAGMA quick_check(20)"); !st) {
    r = unexpected(std::move(st).error());
  } else {
    while (true) {
      auto row = st->step();
      if (!row) {
        r = unexpected(std::move(row).error());
        break;
      }
      if (!*row) break;
      const std::string text = st->column_text(0);
      if (text == "ok") continue;
      if (!found.empty()) found += "; ";
      found += text;
    }
  }
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
  if (deadline.passed) return {};
  if (!r) return r;
  if (!found.empty()) {
    return unexpected(CoreError::Storage("database disk image is malformed: " + found));
  }
  return {};
}

CoreResult<sqlite::Database> open_database(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.find('\0') != std::string::npos) {
    return unexpected(CoreError::Storage("database path holds a NUL character"));
  }
  // The path goes to SQLite as UTF-8 text.
  if (!is_valid_utf8(name)) {
    return unexpected(CoreError::Storage("database path is not valid Unicode"));
  }
  // SQLite would create a missing file with the process's default rights, often readable by
  // every local user; the mail it holds is its owner's alone. SQLite gives the journal and WAL
  // files the rights of the database file. An existing file keeps its rights here, and a file
  // that cannot be made is left to SQLite's own error.
  if (!name.starts_with("file:")) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  auto db = sqlite::Database::open(name);
  if (!db) return db;
  // Pages read through a mapping of the file instead of a copy per page into SQLite's own small
  // cache: a listing of the mail reads the whole table. The mapped pages are the kernel's file
  // cache, shared and given back under memory pressure.
  if (auto r = db->exec("PRAGMA mmap_size = 268435456"); !r) {
    return unexpected(std::move(r).error());
  }
  // Before anything is written: a damaged file is refused as it is.
  if (auto r = check_pages(*db, kPageCheckBudget); !r) return unexpected(std::move(r).error());
  // The write-ahead log: a commit appends to it and does not wait for the disk, and a reader
  // never blocks the writer. A crash of the machine may lose the last commits, never the file's
  // soundness; lost mail is fetched again from the server by the next sync.
  if (auto r = db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"); !r) {
    return unexpected(std::move(r).error());
  }
  return db;
}

CoreResult<std::shared_ptr<SqliteStore>> open_and_migrate(CoreResult<sqlite::Database> db) {
  if (!db) return unexpected(std::move(db).error());
  auto store = std::make_shared<SqliteStore>(std::move(*db));
  if (auto m = store->migrate(); !m) return unexpected(std::move(m).error());
  return store;
}

}  // namespace

CoreResult<std::shared_ptr<SqliteStore>> SqliteStore::open(const std::filesystem::path& path) {
  return open_and_migrate(open_database(path));
}

CoreResult<std::shared_ptr<SqliteStore>> SqliteStore::open_in_memory() {
  return open_and_migrate(sqlite::Database::open(":memory:"));
}

namespace {

CoreResult<int64_t> single_integer(const sqlite::Database& db, std::string_view sql) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  auto row = st->step();
  if (!row) return unexpected(std::move(row).error());
  return *row ? st->column_int64(0) : 0;
}

constexpr std::string_view kCopyInfix = ".layout";
constexpr std::string_view kCopySuffix = ".bak";

// The layout number of a copy's file name beside `base` ("tandrel.sqlite3.layout3.bak" gives 3);
// none for any other name.
std::optional<int64_t> copy_layout(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return std::nullopt;
  name.remove_prefix(base.size());
  if (!name.starts_with(kCopyInfix) || !name.ends_with(kCopySuffix)) return std::nullopt;
  name = name.substr(kCopyInfix.size(), name.size() - kCopyInfix.size() - kCopySuffix.size());
  if (name.empty() || name.size() > 9) return std::nullopt;
  int64_t n = 0;
  for (const char ch : name) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// Removes the copies of the file's other layouts, with their journals: the move from `kept` has
// succeeded, and its own copy is the way back now.
void remove_older_copies(const std::filesystem::path& file, int64_t kept) {
  std::error_code ec;
  const std::string base = file.filename().string();
  std::vector<std::filesystem::path> gone;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (std::string_view journal : {"-journal", "-wal", "-shm"}) {
      if (name.ends_with(journal)) name.resize(name.size() - journal.size());
    }
    const auto layout = copy_layout(name, base);
    if (layout && *layout != kept) gone.push_back(it->path());
  }
  // A copy that cannot be removed stays; it is only taking room.
  for (const auto& p : gone) std::filesystem::remove(p, ec);
}

}  // namespace

std::filesystem::path layout_copy_path(const std::filesystem::path& file, int64_t layout) {
  std::filesystem::path copy = file;
  copy += std::string(kCopyInfix) + std::to_string(layout) + std::string(kCopySuffix);
  return copy;
}

CoreResult<void> SqliteStore::migrate() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const auto& db = c->db();
  // A setting of the connection, not of the file: every open needs it.
  if (auto r = db.exec("PRAGMA foreign_keys = ON"); !r) return r;
  auto version = single_integer(db, "PRAGMA user_version");
  if (!version) return unexpected(std::move(version).error());
  // A file of this layout needs nothing; one of a later layout is not taken back.
  if (*version >= store_schema::kSchemaVersion) return {};

  // An earlier build cannot read a file once its layout has moved on, so the file as it is goes
  // into a copy beside it first: the way back (README.md) until the next move succeeds. A new
  // file (no tables yet) and a database in memory have nothing to keep.
  auto objects = single_integer(db, "SELECT count(*) FROM sqlite_master");
  if (!objects) return unexpected(std::move(objects).error());
  const std::string file = db.file_name();
  std::optional<std::filesystem::path> copy;
  if (*objects > 0 && !file.empty()) {
    copy = layout_copy_path(file, *version);
    if (auto r = db.copy_to(copy->string()); !r) {
      return unexpected(CoreError::Storage(
          "the database was left as it is: no copy of it could be kept before its layout "
          "changes (" +
          r.error().detail() + ")"));
    }
  }

  // The migration's statements move the mail in ways the hook does not all see.
  read_heads_whole();

  // Rolls back on every early return below: a file is migrated wholly or not at all.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  auto old_fts = single_integer(db,
                                "SELECT count(*) FROM sqlite_master WHERE name = 'mail_event_fts' "
                                "AND sql LIKE '%event_id%'");
  if (!old_fts) return unexpected(std::move(old_fts).error());
  if (auto r = db.exec(store_schema::kDropFtsTriggers); !r) return r;
  if (*old_fts > 0) {
    if (auto r = db.exec(store_schema::kDropEventIdFts); !r) return r;
  }
  auto without_notice = single_integer(db, store_schema::kRemindersWithoutNotice);
  if (!without_notice) return unexpected(std::move(without_notice).error());
  if (*without_notice > 0) {
    if (auto r = db.exec(store_schema::kSetRemindersAside); !r) return r;
  }
  // The backfill leaves the migrated file with its whole mail indexed.
  for (const char* sql : {store_schema::kSchemaSql, store_schema::kRepairBodyCachePolicy,
                          store_schema::kRepairAiTierFields, store_schema::kRecheckRetiredMail,
                          store_schema::kMoveBodiesApart, store_schema::kRepairFtsBackfill,
                          store_schema::kDropRetiredObjects}) {
    if (auto r = db.exec(sql); !r) return r;
  }
  if (*without_notice > 0) {
    if (auto r = db.exec(store_schema::kBringRemindersBack); !r) return r;
  }
  const std::string set_version =
      "PRAGMA user_version = " + std::to_string(store_schema::kSchemaVersion);
  if (auto r = db.exec(set_version.c_str()); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  if (copy) remove_older_copies(file, *version);
  return {};
}

CoreResult<void> SqliteStore::vacuum() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // A rebuilt file may number the rows of the mail anew.
  read_heads_whole();
  if (auto r = c->db().exec("VACUUM"); !r) return r;
  // The write-ahead log still holds the pages as they were before: copied into the file and
  // emptied, it keeps nothing that was deleted.
  return c->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

CoreResult<void> SqliteStore::reset_all_data() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // A whole-table delete may be made without calling the update hook.
  read_heads_whole();
  return c->db().exec(store_schema::kResetSql);
}

SqliteStore::SqliteStore(sqlite::Database db) : conn_(std::move(db)) {
  if (auto c = lock_connection()) sqlite3_update_hook(c->db().get(), &note_mail_change, this);
}

void SqliteStore::note_mail_change(void* opaque, int, const char*, const char* table,
                                   long long rowid) {
  auto& store = *static_cast<SqliteStore*>(opaque);
  if (store.heads_whole_) return;
  const std::string_view name = table;
  if (name == "mail_event") {
    store.changed_event_rows_.insert(rowid);
  } else if (name == "mail_event_body") {
    store.changed_body_rows_.insert(rowid);
  } else {
    return;
  }
  // Beyond an eighth of the mail, reading the changed rows one by one costs about what a whole
  // read does.
  const size_t most = std::max<size_t>(256, store.heads_ ? store.heads_->size() / 8 : 0);
  if (store.changed_event_rows_.size() + store.changed_body_rows_.size() > most) {
    store.read_heads_whole();
  }
}

CoreResult<int64_t> SqliteStore::get_sync_pull_cursor(const std::string& kind) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(
      c->db(), "SELECT pull_cursor_ms FROM cloud_sync_state WHERE kind = ?1");
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(kind);
  auto row = st->step();
  if (!row) return unexpected(std::move(row).error());
  return *row ? st->column_int64(0) : 0;
}

CoreResult<void> SqliteStore::upsert_sync_state(const std::string& kind, int64_t pull_cursor_ms,
                                                std::optional<int64_t> last_push_ms,
                                                UtcTime updated_at) {
  const std::string at = store_rows::encode_time(updated_at);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(
      c->db(),
      "INSERT INTO cloud_sync_state (kind, pull_cursor_ms, last_push_ms, updated_at) "
      "VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(kind) DO UPDATE SET pull_cursor_ms = excluded.pull_cursor_ms, "
      "last_push_ms = COALESCE(excluded.last_push_ms, cloud_sync_state.last_push_ms), "
      "updated_at = excluded.updated_at");
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(kind, pull_cursor_ms, last_push_ms, at);
  return st->run();
}

CoreResult<std::vector<SyncCursorRow>> SqliteStore::list_sync_states() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(
      c->db(),
      "SELECT kind, pull_cursor_ms, last_push_ms, updated_at FROM cloud_sync_state "
      "ORDER BY kind ASC");
  if (!st) return unexpected(std::move(st).error());
  std::vector<SyncCursorRow> out;
  while (true) {
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) break;
    auto at = parse_rfc3339(st->column_text(3));
    if (!at) {
      return unexpected(
          CoreError::Storage("Conversion error from type Text at index: 3, " + at.error()));
    }
    out.push_back(
        SyncCursorRow{st->column_text(0), st->column_int64(1), st->column_optional_int64(2), *at});
  }
  return out;
}

namespace {

CoreResult<int64_t> write_cloud_held_change(const sqlite::Database& db, const CloudHeldChange& c,
                                            const std::string& payload) {
  return store_ops::write_held(db,
                               "INSERT OR REPLACE INTO cloud_held_change "
                               "(id, kind, status, held_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)",
                               c.id, c.kind, store_rows::encode_enum_column(c.status),
                               store_rows::encode_time(c.held_at), payload);
}

}  // namespace

CoreResult<void> SqliteStore::upsert_cloud_held_change(const CloudHeldChange& c) {
  auto payload = store_rows::encode_payload(c);
  if (!payload) return unexpected(std::move(payload).error());
  auto l = lock_connection();
  if (!l) return unexpected(std::move(l).error());
  return store_ops::ignore_count(write_cloud_held_change(l->db(), c, *payload));
}

CoreResult<std::vector<CloudHeldChange>> SqliteStore::list_cloud_held_changes() {
  return store_ops::read_rows<CloudHeldChange>(
      lock_connection(), "SELECT payload FROM cloud_held_change ORDER BY held_at ASC, id ASC");
}

CoreResult<uint64_t> SqliteStore::count_cloud_held_changes(CloudHeldStatus status) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(),
                                       "SELECT count(*) FROM cloud_held_change WHERE status = ?1");
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(store_rows::encode_enum_column(status));
  auto row = st->step();
  if (!row) return unexpected(std::move(row).error());
  return static_cast<uint64_t>(*row ? st->column_int64(0) : 0);
}

CoreResult<std::optional<CloudHeldChange>> SqliteStore::modify_cloud_held_change(
    const std::string& id, const RecordChange<CloudHeldChange>& change) {
  return store_ops::modify_record<CloudHeldChange>(
      lock_connection(), "SELECT payload FROM cloud_held_change WHERE id = ?1",
      "DELETE FROM cloud_held_change WHERE id = ?1", id, change, write_cloud_held_change);
}

CoreResult<void> SqliteStore::with_connection_for_testing(
    const std::function<CoreResult<void>(const sqlite::Database&)>& fn) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // A test may change the mail in ways the hook does not see.
  read_heads_whole();
  return fn(c->db());
}

}  // namespace tandrel

// The store against plain SQLite on the same data, with 100,000 mail events stored: inserting,
// updating a stored event, opening (with its migration) a populated file, and searching. Each
// figure is printed beside a baseline measured in the same run on the same payloads, and the
// ratio of the two; every figure is the minimum and the median of three runs.
//
//   store_bench [directory]
//
// The database files go to a fresh directory inside the given one; by default inside /dev/shm
// when there is one (memory-backed, so a disk flush per commit does not hide the store's own
// cost), else the system temp directory. The directory is removed at the end.
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/records/mail_event.h"
#include "core/store/mail_search.h"
#include "core/store/sqlite_store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr int kEvents = 100'000;
constexpr int kRepeats = 3;
// Updates per timed run.
constexpr int kUpdates = 2'000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The minimum and the median of kRepeats runs of fn, in seconds.
struct Timing {
  double min = 0;
  double median = 0;
};

Timing time_runs(const std::function<void()>& fn) {
  std::vector<double> runs;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    fn();
    runs.push_back(seconds_since(start));
  }
  std::sort(runs.begin(), runs.end());
  return {runs.front(), runs[runs.size() / 2]};
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(CoreResult<T> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().to_string()));
  return std::move(*r);
}

void must(CoreResult<void> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().to_string()));
}

void check_sqlite(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    die(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
  }
}

// Synthetic mail: English and Chinese subjects, senders and previews drawn from fixed lists with
// a fixed seed, so every run stores the same rows.
std::vector<MailEvent> synthetic_events() {
  const std::vector<std::string> subjects = {
      "Invoice #{} from ACME billing",
      "Weekly report for team {}",
      "Meeting notes: roadmap review {}",
      "Your order {} has shipped",
      "Re: budget for Q{} planning",
      "项目进度周报 第{}周",
      "关于新版本发布的安排 {}",
      "会议纪要：产品评审 {}",
      "报价单确认 编号{}",
      "请审批：出差申请 {}",
      "Security alert for account {}",
      "Lunch on Friday? ({})",
  };
  const std::vector<std::string> names = {"alice",   "bob",       "chen.wei", "li.na", "billing",
                                          "noreply", "zhang.san", "support",  "hr",    "ops"};
  const std::vector<std::string> domains = {"example.com", "acme.test", "公司.cn", "mail.test"};
  const std::vector<std::string> previews = {
      "Please find the attached document and reply by {}.",
      "The numbers for this week are in; see the summary below ({}).",
      "本周项目进度：前端完成{}%，后端联调中，下周一上线。",
      "各位好，附件是本次会议的纪要，请在周五前确认（{}）。",
      "Thanks for your order. Tracking number {} is now active.",
      "您的报价单已生成，有效期至{}日，请及时确认。",
  };
  const std::vector<std::string> summaries = {
      "Asks for payment of invoice {}.", "项目进度汇报，需要回复确认 {}。",
      "Meeting follow-up with action items {}.", "客户询价，等待报价 {}。"};

  std::mt19937 rng(20240301);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  };
  std::vector<MailEvent> out;
  out.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    IncomingMessage m;
    m.mailbox_id = fmt::format("mailbox_{}", i % 3);
    m.message_uid = std::to_string(i + 1);
    m.message_id = fmt::format("<{}.{}@bench.test>", i, rng() % 100000);
    m.sender = fmt::format("{}{}@{}", pick(names), i % 17, pick(domains));
    m.subject = fmt::format(fmt::runtime(pick(subjects)), i % 53);
    m.recipients_to = {"me@example.com"};
    m.received_at = UtcTime{1'700'000'000 + i * 37, static_cast<uint32_t>(i % 1000) * 1'000'000};
    MailEvent e = MailEvent::create(m);
    e.body_preview = fmt::format(fmt::runtime(pick(previews)), i % 97);
    if (i % 4 == 0) e.ai_summary = fmt::format(fmt::runtime(pick(summaries)), i);
    out.push_back(std::move(e));
  }
  return out;
}

struct Raw {
  explicit Raw(const std::filesystem::path& path) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      die(fmt::format("open {}: {}", path.string(), db ? sqlite3_errmsg(db) : "out of memory"));
    }
    sqlite3_busy_timeout(db, 5000);
  }
  ~Raw() { sqlite3_close_v2(db); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  void exec(const char* sql) const {
    check_sqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql);
  }
  sqlite3* db = nullptr;
};

// The mail_event columns and keys of the store's schema, without the full-text table and its
// triggers.
const char* const kPlainTable = R"sql(
CREATE TABLE mail_event (
  id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  message_uid TEXT NOT NULL,
  message_id TEXT,
  decision TEXT NOT NULL,
  received_at TEXT NOT NULL,
  processed_at TEXT,
  payload TEXT NOT NULL,
  UNIQUE(mailbox_id, message_uid)
);
CREATE UNIQUE INDEX idx_mail_event_message_id
  ON mail_event(mailbox_id, message_id) WHERE message_id IS NOT NULL;
)sql";

// One autocommit INSERT per event, as the store does, through one statement prepared once and
// payloads encoded beforehand, with the store's journal settings: what SQLite itself costs for
// these rows.
double baseline_insert_seconds(const std::filesystem::path& path,
                               const std::vector<MailEvent>& events) {
  struct Row {
    std::string payload, decision, received_at;
  };
  std::vector<Row> rows;
  rows.reserve(events.size());
  for (const auto& e : events) {
    rows.push_back({must(e.to_json(), "encode"), to_json_value(e.decision).dump(),
                    format_rfc3339_offset(e.received_at)});
  }
  Raw raw(path);
  raw.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  raw.exec(kPlainTable);
  sqlite3_stmt* st = nullptr;
  check_sqlite(raw.db,
               sqlite3_prepare_v2(raw.db,
                                  "INSERT INTO mail_event (id, mailbox_id, message_uid, "
                                  "message_id, decision, received_at, processed_at, payload) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                  -1, &st, nullptr),
               "prepare");
  auto text = [&](int i, const std::string& s) {
    sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
  };
  const auto start = Clock::now();
  for (size_t i = 0; i < events.size(); ++i) {
    const MailEvent& e = events[i];
    text(1, e.id);
    text(2, e.mailbox_id);
    text(3, e.message_uid);
    text(4, *e.message_id);
    text(5, rows[i].decision);
    text(6, rows[i].received_at);
    sqlite3_bind_null(st, 7);
    text(8, rows[i].payload);
    check_sqlite(raw.db, sqlite3_step(st), "insert");
    sqlite3_reset(st);
  }
  const double s = seconds_since(start);
  sqlite3_finalize(st);
  return s;
}

// Reads every payload of mail_event once on an open connection.
void full_scan(const Raw& raw) {
  sqlite3_stmt* st = nullptr;
  check_sqlite(raw.db,
               sqlite3_prepare_v2(raw.db, "SELECT payload FROM mail_event", -1, &st, nullptr),
               "prepare scan");
  size_t bytes = 0;
  int rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (sqlite3_column_text(st, 0) == nullptr) die("payload is NULL");
    bytes += static_cast<size_t>(sqlite3_column_bytes(st, 0));
    ++rows;
  }
  check_sqlite(raw.db, rc, "scan");
  sqlite3_finalize(st);
  if (rows != kEvents || bytes == 0) die(fmt::format("scan read {} rows", rows));
}

void line(Timing value, Timing baseline, double scale, const char* unit, const std::string& label) {
  std::printf("%12.3f / %-12.3f %-6s  baseline %12.3f / %-12.3f  ratio %7.2f / %-7.2f  %s\n",
              value.min * scale, value.median * scale, unit, baseline.min * scale,
              baseline.median * scale, value.min / baseline.min, value.median / baseline.median,
              label.c_str());
}

std::filesystem::path make_work_dir(int argc, char** argv) {
  auto dir = bench::make_work_dir(argc, argv, "tandrel_store_bench");
  if (!dir) die("cannot make a directory for the benchmark's files");
  return *dir;
}

// Rows of one query with its value bound, read to the end (payload text touched, not decoded).
size_t run_query(const Raw& raw, const char* sql, const std::string& value, int64_t limit) {
  sqlite3_stmt* st = nullptr;
  check_sqlite(raw.db, sqlite3_prepare_v2(raw.db, sql, -1, &st, nullptr), "prepare query");
  sqlite3_bind_text64(st, 1, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_int64(st, 2, limit);
  size_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (sqlite3_column_bytes(st, 0) < 0) die("bad row");
    ++rows;
  }
  check_sqlite(raw.db, rc, "query");
  sqlite3_finalize(st);
  return rows;
}

int run(int argc, char** argv) {
  const std::filesystem::path dir = make_work_dir(argc, argv);
  const auto store_file = dir / "tandrel.sqlite3";
  const auto plain_file = dir / "plain.sqlite3";
  const auto bare_file = dir / "no_triggers.sqlite3";
  std::printf("store_bench: %d synthetic mail events, SQLite %s, files in %s\n", kEvents,
              sqlite3_libversion(), dir.c_str());
  std::printf("every figure: min / median of %d runs\n", kRepeats);

  const std::vector<MailEvent> events = synthetic_events();

  // Inserts: the store's whole path (encoding, lock, statement, full-text rows) against
  // plain rows; each run into a fresh file, the last one kept.
  const Timing store_insert = time_runs([&] {
    std::filesystem::remove(store_file);
    std::filesystem::remove(store_file.string() + "-wal");
    std::filesystem::remove(store_file.string() + "-shm");
    auto store = must(SqliteStore::open(store_file), "open");
    for (const auto& e : events) must(store->insert_mail_event(e), "insert_mail_event");
    // The last events' full-text rows too, so every row is stored and searchable.
    must(store->catch_up_search_index(), "catch_up_search_index");
  });
  std::vector<double> plain_runs;
  for (int i = 0; i < kRepeats; ++i) {
    std::filesystem::remove(plain_file);
    std::filesystem::remove(plain_file.string() + "-wal");
    std::filesystem::remove(plain_file.string() + "-shm");
    plain_runs.push_back(baseline_insert_seconds(plain_file, events));
  }
  std::sort(plain_runs.begin(), plain_runs.end());
  const Timing plain_insert{plain_runs.front(), plain_runs[plain_runs.size() / 2]};
  std::printf("\n");
  line(store_insert, plain_insert, 1, "s",
       "insert_mail_event, all rows, then the last full-text rows (a ratio of 2 is half the plain "
       "table's rate)");

  // Updates of stored events: the decision alone, and the AI summary (a new full-text row),
  // against the same updates on a copy of the file without the full-text triggers.
  {
    Raw checkpoint(store_file);
    checkpoint.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::filesystem::copy_file(store_file, bare_file,
                             std::filesystem::copy_options::overwrite_existing);
  {
    Raw bare(bare_file);
    bare.exec("DROP TRIGGER mail_event_fts_au; DROP TRIGGER mail_event_fts_ad");
  }
  std::mt19937 rng(46);
  std::vector<MailEvent> decided;
  std::vector<MailEvent> summarized;
  for (int i = 0; i < kUpdates; ++i) {
    MailEvent e = events[rng() % events.size()];
    e.set_decision(i % 2 ? MailDecision::Important : MailDecision::Normal,
                   std::string("bench decision"), PrivacyLevel::S3MailHeader);
    decided.push_back(e);
    e.ai_summary = fmt::format("Summary {} of the bench", i);
    summarized.push_back(std::move(e));
  }
  std::printf("\n");
  for (const auto* batch : {&decided, &summarized}) {
    auto timed = [&](const std::filesystem::path& file) {
      auto store = must(SqliteStore::open(file), "open for updates");
      return time_runs([&] {
        for (const auto& e : *batch) must(store->update_mail_event(e), "update_mail_event");
      });
    };
    const Timing with = timed(store_file);
    const Timing without = timed(bare_file);
    line(with, without, 1e3 / kUpdates, "ms",
         batch == &decided ? "update_mail_event, decision only, per update"
                           : "update_mail_event, new AI summary, per update");
  }

  // The same full scan of the populated store file is the yardstick of open.
  Timing scan;
  {
    Raw raw(store_file);
    scan = time_runs([&] { full_scan(raw); });
  }
  const Timing open = time_runs([&] { must(SqliteStore::open(store_file), "reopen"); });
  std::printf("\n");
  line(open, scan, 1e3, "ms", "open + migrate of the populated file (baseline: full payload scan)");

  // Searches against a ranked trigram MATCH of the same terms, payloads read, on an open
  // connection; a query whose terms are all too short for the index against the full scan.
  auto store = must(SqliteStore::open(store_file), "open for search");
  Raw raw(store_file);
  std::printf("\n");
  const std::vector<std::string> queries = {
      "invoice", "weekly report", "报价单", "chen.wei", "zzqx nohit", "帮我查一下项目进度的邮件"};
  for (const auto& q : queries) {
    size_t hits = 0;
    const Timing t =
        time_runs([&] { hits = must(store->search_mail_events(q, 20), "search").size(); });
    std::vector<std::string> terms = search_query_terms(q);
    const std::string match = fts_match_expression(terms);
    size_t short_terms = 0;
    for (const auto& term : terms) short_terms += char_count(term) < 3 ? 1 : 0;
    if (match.empty()) {
      line(t, scan, 1e3, "ms",
           fmt::format("search \"{}\": {} hits (baseline: full payload scan)", q, hits));
      continue;
    }
    const Timing base = time_runs([&] {
      run_query(raw,
                "SELECT m.payload FROM mail_event_fts JOIN mail_event m ON m.rowid = "
                "mail_event_fts.rowid WHERE mail_event_fts MATCH ?1 "
                "ORDER BY bm25(mail_event_fts, 10.0, 5.0, 1.0, 3.0) LIMIT ?2",
                match, 20);
    });
    line(t, base, 1e3, "ms",
         fmt::format("search \"{}\": {} hits, {} of {} terms shorter than 3 characters "
                     "(baseline: ranked MATCH {})",
                     q, hits, short_terms, terms.size(), match));
  }
  std::printf(
      "\nbaseline of insert: plain table with the same columns and keys, no full-text "
      "table or triggers, one prepared statement, payloads encoded beforehand, WAL + NORMAL\n"
      "baseline of update: the same store calls on a copy of the file without the full-text "
      "triggers\n");

  store.reset();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::run(argc, argv); }

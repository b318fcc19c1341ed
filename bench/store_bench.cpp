// The store against plain SQLite on the same data: inserting mail events, opening (with its
// migration) a populated file, and searching. Each figure is printed beside a baseline measured
// in the same run on the same payloads, and the ratio of the two.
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
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

constexpr int kEvents = 20'000;
constexpr int kRepeats = 7;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of kRepeats runs of fn, in seconds.
double median_seconds(const std::function<void()>& fn) {
  std::vector<double> runs;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    fn();
    runs.push_back(seconds_since(start));
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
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
// payloads encoded beforehand: what SQLite itself costs for these rows.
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

void line(double value, double baseline, const char* unit, const std::string& label) {
  bench::print_ratio_line(value, baseline, unit, label, 6);
}

std::filesystem::path make_work_dir(int argc, char** argv) {
  auto dir = bench::make_work_dir(argc, argv, "tandrel_store_bench");
  if (!dir) die("cannot make a directory for the benchmark's files");
  return *dir;
}

int run(int argc, char** argv) {
  const std::filesystem::path dir = make_work_dir(argc, argv);
  const auto store_file = dir / "tandrel.sqlite3";
  const auto plain_file = dir / "plain.sqlite3";
  std::printf("store_bench: %d synthetic mail events, SQLite %s, files in %s\n", kEvents,
              sqlite3_libversion(), dir.c_str());

  const std::vector<MailEvent> events = synthetic_events();

  // Inserts: the store's whole path (encoding, lock, statement, full-text trigger) against
  // plain rows.
  double store_insert = 0;
  {
    auto store = must(SqliteStore::open(store_file), "open");
    const auto start = Clock::now();
    for (const auto& e : events) must(store->insert_mail_event(e), "insert_mail_event");
    store_insert = seconds_since(start);
  }
  const double plain_insert = baseline_insert_seconds(plain_file, events);
  std::printf("\n");
  line(kEvents / store_insert, kEvents / plain_insert, "rows/s",
       "insert_mail_event rate (higher is better)");
  line(store_insert, plain_insert, "s", "insert_mail_event total time");

  // The same full scan of the populated store file is the yardstick of open and search.
  double scan = 0;
  {
    Raw raw(store_file);
    scan = median_seconds([&] { full_scan(raw); });
  }

  const double open = median_seconds([&] { must(SqliteStore::open(store_file), "reopen"); });
  std::printf("\n");
  line(open * 1e3, scan * 1e3, "ms", "open + migrate of the populated file");

  auto store = must(SqliteStore::open(store_file), "open for search");
  std::printf("\n");
  const std::vector<std::string> queries = {"invoice", "weekly report", "帮我查一下项目进度的邮件",
                                            "报价单",  "chen.wei",      "zzqx nohit"};
  for (const auto& q : queries) {
    size_t hits = 0;
    const double t =
        median_seconds([&] { hits = must(store->search_mail_events(q, 20), "search").size(); });
    line(t * 1e3, scan * 1e3, "ms",
         fmt::format("search_mail_events \"{}\", limit 20: {} hits", q, hits));
  }
  std::printf(
      "\nbaseline of insert: plain table with the same columns and keys, no full-text "
      "table or triggers, one prepared statement, payloads encoded beforehand\n"
      "baseline of open and search: SELECT payload FROM mail_event, all %d rows, "
      "on an open connection (median of %d runs)\n",
      kEvents, kRepeats);

  store.reset();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::run(argc, argv); }

// One whole-application snapshot (ViewService::build_snapshot, then its JSON text: what the
// snapshot command sends, the mail rows without their bodies) of a store file holding 1k, 10k, 50k
// and 100k mail events with realistic bodies, after a change to one mail (so that the store's
// shared list of heads reads that mail again and the kept views take it in), beside a bare read
// of every stored byte of those events
// (`SELECT payload` of mail_event and of mail_event_body) of the same file in the same run: wall
// time (median) and peak memory (the rise of the process's resident high-water mark during one
// call, min and median of 3), and the ratio of the two. The snapshot's time is parted in the
// same runs (the shared heads brought up to the change, the rest of the build, the JSON text),
// so that its parts add up to it; beside it, and no part of it, the listing of every head that a
// first snapshot reads. Beside them the page's re-read
// (snapshot_update naming the answer before): after no change, and after a change to one mail.
// The goals: at 10k events at most 5x the bare read and under 150 ms, and a peak rise of at most
// 3x the snapshot's JSON; at 100k a re-read after a change to one mail of at most 0.1x the bare
// read; and those re-reads at 10k, 50k and 100k within 2x of each other. Last, untimed, the
// re-read against a full build after each of 400 random changes (the longer run of the test).
//
//   SNAPSHOT_BENCH_SIZES=10000,50000 snapshot_bench [directory]
//
// The files go to a fresh directory inside the given one; by default inside /dev/shm when there
// is one, else the system temp directory. The directory is removed at the end.
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/compose/app_services.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/views/snapshot.h"
#include "app/views/snapshot_update.h"
#include "app/views/view_service.h"
#include "bench/bench_support.h"
#include "bench/synthetic_mail.h"
#include "core/records/mail_event.h"
#include "core/store/sqlite_store.h"
#include "core/time/utc_time.h"
#include "testing/snapshot_changes.h"

namespace tandrel {
namespace {

constexpr int kSizes[] = {1'000, 10'000, 50'000, 100'000};
constexpr int kRepeats = 7;

// The sizes to run: SNAPSHOT_BENCH_SIZES (numbers separated by commas) when set, else all.
std::vector<int> sizes() {
  std::vector<int> out;
  const char* given = std::getenv("SNAPSHOT_BENCH_SIZES");
  if (!given || !*given) return std::vector<int>(std::begin(kSizes), std::end(kSizes));
  for (const char* at = given; *at;) {
    char* end = nullptr;
    const long n = std::strtol(at, &end, 10);
    if (end == at || n <= 0) break;
    out.push_back(static_cast<int>(n));
    at = *end == ',' ? end + 1 : end;
  }
  return out;
}

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "snapshot_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T must(std::expected<T, E> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().to_string()));
  return std::move(*r);
}

template <class E>
void must(std::expected<void, E> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().to_string()));
}

// The median of kRepeats runs of fn, in seconds; `before` runs ahead of each, untimed.
double median_seconds(
    const std::function<void()>& fn, const std::function<void()>& before = [] {}) {
  std::vector<double> runs;
  for (int i = 0; i < kRepeats; ++i) {
    before();
    const auto start = Clock::now();
    fn();
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// A "Vm...:" line of /proc/self/status in KiB, or -1.
long status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// How far one call of fn raises the resident high-water mark above the resident size at its
// start, in MiB; -1 when the kernel does not let the mark be reset. Freed memory the allocator
// still holds is handed back first, so it does not hide the call's own growth.
double peak_rise_mib(const std::function<void()>& fn) {
  malloc_trim(0);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset.flush()) return -1;
  }
  const long before = status_kib("VmRSS:");
  fn();
  const long peak = status_kib("VmHWM:");
  if (before < 0 || peak < 0) return -1;
  return static_cast<double>(peak - before) / 1024.0;
}

// Fills a new store file with the events and three connected accounts; untimed.
void seed(const std::filesystem::path& file, int count) {
  auto store = must(SqliteStore::open(file), "open");
  for (const MailboxAccount& a : bench::synthetic_accounts(993)) {
    must(store->upsert_mailbox_account(a), "upsert_mailbox_account");
  }
  bench::for_each_synthetic_event(
      count, [&](const MailEvent& e) { must(store->insert_mail_event(e), "insert_mail_event"); });
}

constexpr const char* kHeadsRead = "SELECT payload FROM mail_event";
constexpr const char* kBodiesRead = "SELECT payload FROM mail_event_body";

// Reads the first column of every row of `sql` once on an open connection, keeping them in
// `keep` when it is given; returns the bytes read. Any number of rows when `expected_rows` < 0.
size_t bare_read(sqlite3* db, int expected_rows, const char* sql,
                 std::vector<std::string>* keep = nullptr) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    die(fmt::format("prepare: {}", sqlite3_errmsg(db)));
  }
  size_t bytes = 0;
  int rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (text == nullptr) die("payload is NULL");
    if (keep) keep->emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    bytes += static_cast<size_t>(sqlite3_column_bytes(st, 0));
    ++rows;
  }
  if (rc != SQLITE_DONE) die(fmt::format("scan: {}", sqlite3_errmsg(db)));
  sqlite3_finalize(st);
  if (expected_rows >= 0 && rows != expected_rows) die(fmt::format("scan read {} rows", rows));
  return bytes;
}

// The baseline: every stored byte of the events, their heads and their bodies, each table read
// straight through. The bodies have a table of their own, which the snapshot never reads; the
// baseline stays the read of all of an event's bytes, so that a ratio says the same as it did
// when the bodies were in the head's payload.
size_t bare_read_all(sqlite3* db, int expected_events) {
  return bare_read(db, expected_events, kHeadsRead) + bare_read(db, -1, kBodiesRead);
}

void line(double value, double baseline, const char* unit, const std::string& label) {
  bench::print_ratio_line(value, baseline, unit, label, 4);
}

// The longer run of the test that what the snapshot keeps never makes an answer differ from a
// full build (app/tests/snapshot_kept_views_test.cpp): after each of many random changes, the
// page's re-read put together from the rows it holds against the build of a second run over the
// same file that reads everything again. Untimed; prints the first difference, if any.
bool equal_after_random_changes(const std::filesystem::path& file) {
  constexpr int kChanges = 400;
  constexpr uint32_t kSeed = 80'400;
  ManualClock clock(UtcTime{1'760'000'000, 0});
  ScopedClock scoped(clock);
  auto credentials = std::make_shared<MemoryCredentialStore>();
  auto open_run = [&] {
    ServiceOptions options;
    options.database_path = file;
    options.credential_store = credentials;
    return must(AppServices::open(std::move(options)), "AppServices::open");
  };
  AppServices kept = open_run();
  AppServices mirror = open_run();
  testing_support::SnapshotChanges changes(kept, mirror, kSeed);
  changes.start();
  testing_support::ReadingPage page;
  size_t rows = 0, written = 0;
  for (int step = 0; step < kChanges; ++step) {
    const std::string what = changes.apply_one();
    clock.advance_seconds(step % 23 == 0 ? 86'400 : 397 * (step % 11));
    testing_support::SnapshotText reread;
    if (auto refused = page.reread(*kept.views, reread)) {
      std::printf("equality: step %d (%s): the re-read does not fit: %s\n", step, what.c_str(),
                  refused->c_str());
      return false;
    }
    auto full = testing_support::full_build_text(mirror);
    if (!full) die("full build: " + full.error().to_string());
    if (reread.rest != full->rest || reread.rows != full->rows) {
      std::printf("equality: step %d (%s): the re-read differs from a full build: NOT MET\n", step,
                  what.c_str());
      return false;
    }
    rows = full->rows.size();
    written += page.written();
  }
  std::printf(
      "equality: the re-read equals a full build byte for byte after each of %d random changes "
      "(seed %u, %zu mails at the end, %zu rows written in all): met\n",
      kChanges, kSeed, rows, written);
  return true;
}

std::filesystem::path make_work_dir(int argc, char** argv) {
  auto dir = bench::make_work_dir(argc, argv, "tandrel_snapshot_bench");
  if (!dir) die("cannot make a directory for the benchmark's files");
  return *dir;
}

int run(int argc, char** argv) {
  for (const char* name :
       {"TANDREL_OPENAI_API_KEY", "OPENAI_API_KEY", "TANDREL_OPENAI_BASE_URL", "OPENAI_BASE_URL",
        "TANDREL_OPENAI_VISION_API_KEY", "OPENAI_VISION_API_KEY"}) {
    unsetenv(name);
  }
  const std::filesystem::path dir = make_work_dir(argc, argv);
  std::printf("snapshot_bench: SQLite %s, files in %s, median of %d runs\n", sqlite3_libversion(),
              dir.c_str(), kRepeats);

  // The re-read after a change to one mail at each size, for the goals at the end.
  struct Reread {
    int count;
    double seconds;
    double bare_seconds;
  };
  std::vector<Reread> rereads_after_change;
  for (const int count : sizes()) {
    const auto file = dir / fmt::format("events_{}.sqlite3", count);
    seed(file, count);
    const auto file_mib = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      die("open for the bare read");
    }
    size_t payload_bytes = 0;
    const double bare_mib = peak_rise_mib([&] { bare_read_all(db, count); });
    const double bare_s = median_seconds([&] { payload_bytes = bare_read_all(db, count); });
    // The listing's own query (the heads, in storage order, with the received time it sorts
    // by), and the decoding of the heads into records: the two halves of reading the events.
    const double query_s = median_seconds(
        [&] { bare_read(db, count, "SELECT payload, received_at FROM mail_event"); });
    std::vector<std::string> payloads;
    bare_read(db, count, kHeadsRead, &payloads);
    const double decode_s = median_seconds([&] {
      for (const std::string& p : payloads) {
        if (!MailEvent::from_json(p)) die("payload does not decode");
      }
    });
    payloads.clear();
    payloads.shrink_to_fit();

    ServiceOptions options;
    options.database_path = file;
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    AppServices services = must(AppServices::open(std::move(options)), "AppServices::open");
    const auto& context = services.context;
    const auto& views = services.views;
    size_t json_bytes = 0;
    std::string some_event;
    auto snapshot = [&] {
      AppSnapshot snap = must(views->build_snapshot(), "build_snapshot");
      if (snap.decisions.size() != static_cast<size_t>(count)) die("snapshot misses events");
      some_event = snap.decisions.event(0).id;
      json_bytes = must(snap.to_json(), "to_json").size();
    };
    snapshot();  // the first call also derives its asks and warms the page cache
    // A change to one mail, so that the next snapshot reads the heads again as it does after
    // new mail; with no change it shares the store's list from the read before.
    int touched = 0;
    auto touch_one_mail = [&] {
      must(context->core->store()->modify_mail_event(some_event,
                                                     [&](MailEvent& e) -> CoreResult<ChangeAction> {
                                                       e.ai_summary =
                                                           fmt::format("bench {}", ++touched);
                                                       return ChangeAction::Write;
                                                     }),
           "modify_mail_event");
    };
    // The rise varies with what the allocator holds from the calls before: min and median of 3.
    std::vector<double> rises;
    for (int i = 0; i < 3; ++i) {
      touch_one_mail();
      rises.push_back(peak_rise_mib(snapshot));
    }
    std::sort(rises.begin(), rises.end());
    const double snap_min_mib = rises.front();
    const double snap_mib = rises[1];
    // Where the time goes, in the same runs: the store's shared heads brought up to the change
    // (the changed row read again), the rest of build_snapshot, and to_json. Each run times its
    // parts one after the other, so that they add up to that run's whole.
    std::vector<double> whole_runs, heads_runs, build_runs, json_runs;
    for (int i = 0; i < kRepeats; ++i) {
      touch_one_mail();
      const auto start = Clock::now();
      must(context->core->store()->shared_mail_event_heads(), "shared_mail_event_heads");
      const auto heads_done = Clock::now();
      AppSnapshot snap = must(views->build_snapshot(), "build_snapshot");
      const auto built = Clock::now();
      json_bytes = must(snap.to_json(), "to_json").size();
      const auto written = Clock::now();
      auto seconds = [](auto from, auto to) {
        return std::chrono::duration<double>(to - from).count();
      };
      whole_runs.push_back(seconds(start, written));
      heads_runs.push_back(seconds(start, heads_done));
      build_runs.push_back(seconds(heads_done, built));
      json_runs.push_back(seconds(built, written));
    }
    auto median_of = [](std::vector<double> runs) {
      std::sort(runs.begin(), runs.end());
      return runs[runs.size() / 2];
    };
    const double snap_s = median_of(whole_runs);
    const double heads_s = median_of(heads_runs);
    const double build_s = median_of(build_runs);
    const double json_s = median_of(json_runs);
    const double unchanged_s = median_seconds(snapshot);
    // Not a part of it: the listing of every event (its query and its decoding), which a first
    // snapshot, or one after the store let its shared heads go, reads instead of the one row.
    const double events_s = median_seconds([&] {
      must(context->core->store()->list_mail_events_without_bodies(),
           "list_mail_events_without_bodies");
    });
    // A page's first read: the rows in view written, the others left for pieces.
    size_t first_bytes = 0;
    const double first_s = median_seconds([&] {
      SnapshotUpdate first = must(views->snapshot_update(std::nullopt), "snapshot_update");
      first_bytes = must(first.to_json(), "SnapshotUpdate::to_json").size();
    });
    // The page's re-read after an action that changed nothing: the same snapshot, its rows
    // digested and named by the answer before instead of written out.
    std::string tag;
    {
      SnapshotUpdate first = must(views->snapshot_update(std::nullopt), "snapshot_update");
      must(first.to_json(), "SnapshotUpdate::to_json");
      tag = std::move(first.tag);
      // The rows it left for pieces, read as the page reads them before it names the tag.
      for (uint64_t from = first.written_rows.size();
           from < first.written_rows.size() + first.rest;) {
        SnapshotRows piece = must(views->snapshot_rows(tag, from), "snapshot_rows");
        must(piece.to_json(), "SnapshotRows::to_json");
        if (piece.positions.empty()) die("an empty piece");
        from += piece.positions.size();
      }
    }
    size_t reread_bytes = 0;
    size_t reread_written = 0;
    auto reread = [&] {
      SnapshotUpdate update = must(views->snapshot_update(tag), "snapshot_update");
      reread_written = update.written_rows.size();
      reread_bytes = must(update.to_json(), "SnapshotUpdate::to_json").size();
      tag = std::move(update.tag);
    };
    const double reread_s = median_seconds(reread);
    const size_t unchanged_bytes = reread_bytes;
    const size_t unchanged_written = reread_written;
    // The re-read after a command that changed one mail: the one row written out.
    const double changed_s = median_seconds(reread, touch_one_mail);
    rereads_after_change.push_back({count, changed_s, bare_s});
    services.reset();
    sqlite3_close_v2(db);
    // The larger files are hundreds of MiB, in memory when the directory is /dev/shm.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(file.string() + suffix);
    }

    std::printf("\n%d events, file %.1f MiB, payloads %.1f MiB, snapshot JSON %.1f MiB\n", count,
                file_mib, static_cast<double>(payload_bytes) / (1024.0 * 1024),
                static_cast<double>(json_bytes) / (1024.0 * 1024));
    line(snap_s * 1e3, bare_s * 1e3, "ms",
         "build_snapshot + to_json, wall time, after a change to one mail");
    line(heads_s * 1e3, bare_s * 1e3, "ms",
         "  of it: the store's shared heads brought up to the change");
    line(build_s * 1e3, bare_s * 1e3, "ms", "  of it: the rest of build_snapshot");
    line(json_s * 1e3, bare_s * 1e3, "ms", "  of it: to_json");
    std::printf(
        "%9.2f ms   the parts' medians add up to %.2f x the whole's (each run's parts add "
        "up to that run)\n",
        (heads_s + build_s + json_s) * 1e3, (heads_s + build_s + json_s) / snap_s);
    line(events_s * 1e3, bare_s * 1e3, "ms",
         "not a part of it: list_mail_events_without_bodies, every head read and decoded (a first "
         "snapshot's read)");
    line(query_s * 1e3, bare_s * 1e3, "ms",
         "  its query alone, payloads and received times, on one thread");
    line(decode_s * 1e3, bare_s * 1e3, "ms",
         "  MailEvent::from_json of every head alone, on one thread (the listing decodes on "
         "several threads while its query reads, so these two overlap in it)");
    line(unchanged_s * 1e3, bare_s * 1e3, "ms",
         "build_snapshot + to_json with no mail changed since the last (the heads shared)");
    line(first_s * 1e3, bare_s * 1e3, "ms",
         fmt::format("snapshot_update without a tag + to_json: a first read, the rows in view "
                     "({:.2f} MiB)",
                     static_cast<double>(first_bytes) / (1024.0 * 1024)));
    line(reread_s * 1e3, bare_s * 1e3, "ms",
         fmt::format("snapshot_update naming the answer before + to_json ({:.2f} MiB, {} "
                     "rows written)",
                     static_cast<double>(unchanged_bytes) / (1024.0 * 1024), unchanged_written));
    line(changed_s * 1e3, bare_s * 1e3, "ms",
         fmt::format("the same re-read after a change to one mail ({:.2f} MiB, {} rows "
                     "written)",
                     static_cast<double>(reread_bytes) / (1024.0 * 1024), reread_written));
    if (snap_mib >= 0 && bare_mib >= 0) {
      std::printf("%7.1f / %.1f MiB   bare read %8.1f MiB   %5.2f x the payload bytes  %s\n",
                  snap_min_mib, snap_mib, bare_mib,
                  snap_mib * 1024 * 1024 / static_cast<double>(payload_bytes),
                  "peak resident rise of one snapshot + to_json, min / median of 3");
      std::printf("%7.2f / %.2f x the snapshot JSON\n",
                  snap_min_mib * 1024 * 1024 / static_cast<double>(json_bytes),
                  snap_mib * 1024 * 1024 / static_cast<double>(json_bytes));
    } else {
      std::printf("peak memory: /proc/self/clear_refs is not writable here\n");
    }
    if (count == 10'000) {
      std::printf("goal at 10k: ratio <= 5 and under 150 ms: %s\n",
                  snap_s <= 5 * bare_s && snap_s < 0.150 ? "met" : "MISSED");
      const bool memory_met =
          snap_mib >= 0 && snap_mib * 1024 * 1024 <= 3 * static_cast<double>(json_bytes);
      std::printf("goal at 10k: median peak rise <= 3 x the snapshot JSON: %s\n",
                  memory_met ? "met" : "MISSED");
    }
  }
  std::printf("\nthe re-read after a change to one mail, by size:");
  double fastest = 0, slowest = 0;
  for (const Reread& r : rereads_after_change) {
    std::printf("  %dk %.1f ms", r.count / 1000, r.seconds * 1e3);
    if (r.count < 10'000) continue;
    fastest = fastest == 0 ? r.seconds : std::min(fastest, r.seconds);
    slowest = std::max(slowest, r.seconds);
    if (r.count == 100'000) {
      std::printf(
          "\ngoal at 100k: re-read after a change to one mail <= 0.1 x the bare read: %s "
          "(%.3f x)",
          r.seconds <= 0.1 * r.bare_seconds ? "met" : "NOT MET", r.seconds / r.bare_seconds);
    }
  }
  if (slowest > 0) {
    std::printf(
        "\ngoal: the re-reads after a change to one mail at 10k, 50k and 100k within 2x "
        "of each other: %s (%.2f x)\n",
        slowest <= 2 * fastest ? "met" : "NOT MET", slowest / fastest);
  } else {
    std::printf("\n");
  }
  std::printf(
      "\nbaseline: SELECT payload FROM mail_event and FROM mail_event_body, every row (all of the "
      "events' stored bytes), on an open read-only connection to the same file\n");
  const bool equal = equal_after_random_changes(dir / "changes.sqlite3");
  std::filesystem::remove_all(dir);
  return equal ? 0 : 1;
}

}  // namespace
}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::run(argc, argv); }

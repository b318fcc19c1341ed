// Mail in from a private Dovecot on loopback (started as the tests start it): the wall time of
// Tandrel's sync for a pass of 50 new mails, for 500 new mails and for a backlog of 2,000 (every
// sync until one finds nothing new), beside mbsync pulling the same mailbox into a Maildir in the
// same run when `mbsync` is installed; min and median of 3 runs, and their ratio. The fsync and
// fdatasync calls of Tandrel's syncs are counted by wrappers in this program (SQLite calls them
// through the dynamic linker, which finds ours first) and given per mail stored; mbsync's are
// counted with strace when it is installed.
//
//   sync_bench [directory]
//
// The database files and Maildirs go to a fresh directory inside the given one; by default the
// system temp directory, a disk rather than memory, since the syncs' cost is mostly theirs. It is
// removed at the end.
#include <dlfcn.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/compose/app_services.h"
#include "app/credentials/credential_store.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/service_context.h"
#include "bench/bench_support.h"
#include "core/records/mailbox_account.h"
#include "core/store/sqlite_store.h"
#include "testing/dovecot_peer.h"

namespace {

std::atomic<uint64_t> g_syncs{0};

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Counted, then passed on to the C library.
extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return next(fd);
}

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return next(fd);
}

namespace tandrel {
namespace {

constexpr int kRepeats = 3;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "sync_bench: %s\n", what.c_str());
  std::exit(1);
}

// A mail of the usual shape: a text and an HTML part of a few KB, in English and Chinese.
std::string mail(const std::string& user, int n) {
  std::string text;
  for (int p = 0; p < 6; ++p) {
    text +=
        "Please find the numbers for this week below and reply by Friday. 本周项目进度："
        "前端完成百分之八十，后端联调中，预计下周一上线。\n";
  }
  return fmt::format(
      "From: Sender {0} <sender{1}@example.com>\nTo: {2}\nSubject: Weekly report {0}\n"
      "Message-ID: <bench{0}.{3}@example.com>\nDate: Tue, 04 Mar 2025 09:{4:02}:00 +0000\n"
      "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n{5}\n"
      "--b\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
      "<html><body><p>{5}</p></body></html>\n--b--\n",
      n, n % 7, user, getpid(), n % 60, text);
}

struct Figures {
  std::vector<double> seconds;
  uint64_t syncs = 0;  // fsync and fdatasync calls, all runs
  uint64_t mails = 0;  // mails stored, all runs
};

double min_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class Bench {
 public:
  explicit Bench(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::string why;
    peer_ = testing::DovecotPeer::start(why);
    if (!peer_) die("no Dovecot: " + why);
    setenv("SSL_CERT_FILE", peer_->ca().ca_pem.c_str(), 1);
    mbsync_ = std::system("command -v mbsync >/dev/null 2>&1") == 0;
    strace_ = std::system("command -v strace >/dev/null 2>&1") == 0;
  }

  bool has_mbsync() const { return mbsync_; }

  // A fresh user whose INBOX holds `before` mails, then `count` more once `prepare` has run.
  std::string new_user(int before, int count,
                       const std::function<void(const std::string&)>& prepare) {
    const std::string user = fmt::format("bench{}@example.com", ++users_);
    // Dovecot reads its passwd file again only when its time stamp moved on, in whole seconds.
    std::this_thread::sleep_until(last_user_ + std::chrono::milliseconds(1100));
    last_user_ = Clock::now();
    std::string why;
    if (!peer_->add_user(user, "pw", testing::SentLayout::SpecialUse, why)) die(why);
    for (int i = 0; i < before; ++i) {
      if (!peer_->seed(user, mail(user, i), why)) die(why);
    }
    prepare(user);
    for (int i = 0; i < count; ++i) {
      if (!peer_->seed(user, mail(user, before + i), why)) die(why);
    }
    return user;
  }

  // Tandrel: `before` mails taken by a first sync (untimed), then `count` new ones, taken by
  // syncs until all are stored (timed).
  Figures tandrel(int before, int count) {
    Figures f;
    for (int run = 0; run < kRepeats; ++run) {
      const auto db = dir_ / fmt::format("tandrel_{}.sqlite3", users_ + 1);
      AppServices services;
      MailboxAccount a;
      auto sync = [&] {
        auto r = services.mail->sync_mailbox_account_by_id(a.id, {});
        if (!r) die("sync: " + r.error().to_string());
        if (!r->ok) die("sync: " + r->message);
        return r->imported;
      };
      new_user(before, count, [&](const std::string& user) {
        ServiceOptions options;
        options.database_path = db;
        options.credential_store = std::make_shared<MemoryCredentialStore>();
        auto opened = AppServices::open(std::move(options));
        if (!opened) die("open: " + opened.error().to_string());
        services = *opened;
        a.id = "mailbox_bench";
        a.email = user;
        a.imap_host = peer_->host();
        a.imap_port = peer_->port();
        a.credential_ref = "pw";
        if (!services.context->core->store()->upsert_mailbox_account(a)) die("account");
        if (before > 0) sync();
      });
      const uint64_t syncs_before = g_syncs.load();
      const auto start = Clock::now();
      uint64_t stored = 0;
      while (stored < static_cast<uint64_t>(count)) {
        const uint64_t n = sync();
        if (n == 0) break;
        stored += n;
      }
      f.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      f.syncs += g_syncs.load() - syncs_before;
      f.mails += stored;
      if (stored != static_cast<uint64_t>(count)) {
        die(fmt::format("stored {} of {} new mails", stored, count));
      }
      services.reset();
      std::filesystem::remove(db);
    }
    return f;
  }

  // mbsync: the same two steps into a fresh Maildir.
  Figures mbsync(int before, int count) {
    Figures f;
    for (int run = 0; run < kRepeats; ++run) {
      std::filesystem::path config;
      new_user(before, count, [&](const std::string& user) {
        config = write_mbsync_config(user);
        if (before > 0) run_mbsync(config, false);
      });
      const auto start = Clock::now();
      run_mbsync(config, false);
      f.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (strace_) {
      // One more run under strace, for the count alone.
      std::filesystem::path config;
      new_user(before, count, [&](const std::string& user) {
        config = write_mbsync_config(user);
        if (before > 0) run_mbsync(config, false);
      });
      f.syncs = run_mbsync(config, true);
      f.mails = static_cast<uint64_t>(count);
    }
    return f;
  }

 private:
  std::filesystem::path write_mbsync_config(const std::string& user) {
    const auto home = dir_ / fmt::format("mbsync_{}", users_);
    std::filesystem::create_directories(home / "mail");
    const auto config = home / "mbsyncrc";
    std::ofstream out(config);
    out << fmt::format(
        "IMAPAccount bench\nHost {}\nPort {}\nUser {}\nPass pw\nSSLType IMAPS\n"
        "CertificateFile {}\n\nIMAPStore remote\nAccount bench\n\n"
        "MaildirStore local\nPath {}/\nInbox {}/INBOX\n\n"
        "Channel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull New\n"
        "Create Near\nSyncState *\n",
        // mbsync checks the certificate by host name only; the test CA names localhost.
        "localhost", peer_->port(), user, peer_->ca().ca_pem, (home / "mail").string(),
        (home / "mail").string());
    return config;
  }

  // Runs mbsync once; with `count`, under strace, and gives its fsync and fdatasync calls.
  uint64_t run_mbsync(const std::filesystem::path& config, bool count) {
    const auto log = config.parent_path() / "strace.txt";
    const std::string command =
        count ? fmt::format("strace -f -c -e trace=fsync,fdatasync -o '{}' mbsync -q -c '{}' bench",
                            log.string(), config.string())
              : fmt::format("mbsync -q -c '{}' bench", config.string());
    if (std::system(command.c_str()) != 0) die("mbsync failed: " + command);
    if (!count) return 0;
    std::ifstream in(log);
    std::string line;
    uint64_t calls = 0;
    while (std::getline(in, line)) {
      // "% time seconds usecs/call calls errors syscall"
      if (!line.ends_with("fsync") && !line.ends_with("fdatasync")) continue;
      std::vector<std::string> words;
      size_t at = 0;
      while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
      }
      if (words.size() >= 5) calls += std::strtoull(words[3].c_str(), nullptr, 10);
    }
    return calls;
  }

  std::filesystem::path dir_;
  std::unique_ptr<testing::DovecotPeer> peer_;
  bool mbsync_ = false;
  bool strace_ = false;
  int users_ = 0;
  Clock::time_point last_user_{};
};

void print(const std::string& label, const Figures& t, const std::optional<Figures>& m) {
  std::printf("\n%s\n", label.c_str());
  std::printf("  Tandrel  min %9.1f ms  median %9.1f ms   %.2f fsync+fdatasync per mail\n",
              min_of(t.seconds) * 1e3, median_of(t.seconds) * 1e3,
              t.mails ? static_cast<double>(t.syncs) / static_cast<double>(t.mails) : 0.0);
  if (!m) {
    std::printf("  mbsync   not installed\n");
    return;
  }
  std::printf("  mbsync   min %9.1f ms  median %9.1f ms", min_of(m->seconds) * 1e3,
              median_of(m->seconds) * 1e3);
  if (m->mails) {
    std::printf("   %.2f fsync+fdatasync per mail",
                static_cast<double>(m->syncs) / static_cast<double>(m->mails));
  }
  std::printf("\n  ratio    min %9.2f x   median %9.2f x\n", min_of(t.seconds) / min_of(m->seconds),
              median_of(t.seconds) / median_of(m->seconds));
}

int run(int argc, char** argv) {
  for (const char* name :
       {"TANDREL_OPENAI_API_KEY", "OPENAI_API_KEY", "TANDREL_OPENAI_BASE_URL", "OPENAI_BASE_URL",
        "TANDREL_OPENAI_VISION_API_KEY", "OPENAI_VISION_API_KEY"}) {
    unsetenv(name);
  }
  std::filesystem::path dir;
  {
    std::string pattern =
        ((argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) /
         "tandrel_sync_bench_XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) die("cannot make a directory for the files");
    dir = pattern;
  }
  Bench bench(dir);
  std::printf("sync_bench: files in %s, min and median of %d runs%s\n", dir.c_str(), kRepeats,
              bench.has_mbsync() ? "" : "; mbsync is not installed, so no baseline");
  struct Case {
    const char* label;
    int before;
    int count;
  };
  const Case cases[] = {
      {"a pass of 50 new mails (first sync of the mailbox)", 0, 50},
      {"500 new mails after one synced", 1, 500},
      {"a backlog of 2,000 new mails after one synced", 1, 2000},
  };
  for (const Case& c : cases) {
    const Figures t = bench.tandrel(c.before, c.count);
    std::optional<Figures> m;
    if (bench.has_mbsync()) m = bench.mbsync(c.before, c.count);
    print(c.label, t, m);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::run(argc, argv); }

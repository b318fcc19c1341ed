// Writes a data directory for the page bench: the store file the app opens there, holding the
// benchmarks' generated mail and three accounts whose IMAP port is the given one (a closed
// loopback port, so that a sync fails at once and touches nothing off this machine).
//
//   page_bench_store <data directory> <mail count> <imap port>
//
// The directory must not hold a store yet.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bench/synthetic_mail.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

template <class T>
bool number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int run(int argc, char** argv) {
  int count = 0;
  uint16_t port = 0;
  if (argc != 4 || !number(argv[2], count) || count < 0 || !number(argv[3], port)) {
    std::fprintf(stderr, "usage: page_bench_store <data directory> <mail count> <imap port>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path file = dir / "tandrel.sqlite3";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || std::filesystem::exists(file)) {
    std::fprintf(stderr, "page_bench_store: %s is not a new data directory\n", dir.c_str());
    return 1;
  }
  auto store = SqliteStore::open(file);
  if (!store) {
    std::fprintf(stderr, "page_bench_store: %s\n", store.error().to_string().c_str());
    return 1;
  }
  for (const MailboxAccount& a : bench::synthetic_accounts(port)) {
    if (auto r = (*store)->upsert_mailbox_account(a); !r) {
      std::fprintf(stderr, "page_bench_store: %s\n", r.error().to_string().c_str());
      return 1;
    }
  }
  std::optional<std::string> failed;
  bench::for_each_synthetic_event(count, [&](const MailEvent& e) {
    if (failed) return;
    if (auto r = (*store)->insert_mail_event(e); !r) failed = r.error().to_string();
  });
  if (failed) {
    std::fprintf(stderr, "page_bench_store: %s\n", failed->c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tandrel

int main(int argc, char** argv) { return tandrel::run(argc, argv); }

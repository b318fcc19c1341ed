// The scripted account platform and the stateful cloud sync service as one program, for the
// browser tests of the real binary:
//
//   cloud_peer [--nickname TEXT]
//
// The account platform answers every code exchange and every token refresh with one token pair
// that the sync service accepts, and every profile read with one account. Once both listen it
// prints one JSON line {"accountUrl": ..., "syncUrl": ...}. It runs until SIGINT or SIGTERM, or
// until its standard input closes, and then prints the number of requests each side served.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "testing/cloud_account_server.h"
#include "testing/cloud_sync_server.h"

namespace {

using tandrel::testing::CloudAccountServer;
using tandrel::testing::CloudSyncServer;

constexpr const char* kAccessToken = "e2e-cloud-access-token";
constexpr const char* kRefreshToken = "e2e-cloud-refresh-token";
constexpr const char* kUserId = "user_e2e";
// Enough answers for any one browser test; a request beyond them is answered 599.
constexpr size_t kAnswers = 200;

int usage_error(const std::string& why) {
  std::cerr << "cloud_peer: " << why << "\nusage: cloud_peer [--nickname TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string nickname = "端到端用户";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nickname" && i + 1 < argc) {
      nickname = argv[++i];
    } else {
      return usage_error("unknown argument " + arg);
    }
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string why;
  auto account = CloudAccountServer::start(why);
  if (!account) return usage_error(why);
  auto sync = CloudSyncServer::start(why, kAccessToken, kUserId);
  if (!sync) return usage_error(why);

  const auto pair = CloudAccountServer::token_pair(kAccessToken, 3600, kRefreshToken, 86400);
  account->push_n(CloudAccountServer::kExchangePath, CloudAccountServer::ok(pair), kAnswers);
  account->push_n(CloudAccountServer::kRefreshPath, CloudAccountServer::ok(pair), kAnswers);
  account->push_n(CloudAccountServer::kMePath,
                  CloudAccountServer::ok(CloudAccountServer::me(kUserId, nickname, "", "member")),
                  kAnswers);

  std::cout << R"({"accountUrl":")" << account->base_url() << R"(","syncUrl":")" << sync->base_url()
            << R"("})" << std::endl;

  // Standard input closing (the test runner gone) ends the peer as a stop signal does.
  std::atomic<bool> done{false};
  std::thread watch([&done] {
    char buffer[256];
    while (!done.load()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
        ::kill(::getpid(), SIGTERM);
        return;
      }
    }
  });
  int signal = 0;
  sigwait(&stop, &signal);
  done.store(true);
  watch.join();

  std::cout << "account requests " << account->requests().size() << ", unscripted "
            << account->unscripted_count() << "; sync requests " << sync->requests().size()
            << std::endl;
  return 0;
}

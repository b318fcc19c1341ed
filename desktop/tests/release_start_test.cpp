// The start a newcomer's `make run` makes: the release binary, started through scripts/run.sh on a
// machine without a display or a session bus, runs its web shell on a scratch data folder,
// prints its address, answers a command over its WebSocket and stops cleanly on Ctrl+C.
//
// `make test` builds the release binary beside the tests (scripts/test.sh, without debug
// information, in build/release-check), names it in TANDREL_RELEASE_BINARY and sets
// TANDREL_REQUIRE_RELEASE_START so that a missing binary fails instead of skipping. Run on its
// own, the suite starts the binary `make run` built, and skips when there is none.
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/text_reader.h"
#include "desktop/tests/desktop_test_support.h"
#include "testing/process.h"
#include "testing/test_folder.h"

extern char** environ;

namespace tandrel::desktop {
namespace {

using namespace std::chrono_literals;
using testing_support::command_frame;
using testing_support::HandshakePage;
using testing_support::WsClient;

std::filesystem::path release_binary() {
  if (const char* given = std::getenv("TANDREL_RELEASE_BINARY"); given && *given) return given;
  return TANDREL_SOURCE_DIR "/build/release/desktop/tandrel";
}

// The run script in its own process group, as a terminal runs a command: Ctrl+C is SIGINT to
// the whole group (the script's private bus and keyring included).
class RunScript {
 public:
  RunScript(const std::filesystem::path& binary, const std::filesystem::path& folder) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      // What `make run` meets on a server: no display and no session bus.
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
          entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("HOME=") ||
          entry.starts_with("XDG_")) {
        continue;
      }
      env_text.emplace_back(entry);
    }
    const auto home = folder / "home";
    std::filesystem::create_directories(home);
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + folder.string());
    env_text.push_back("TANDREL_KEYRING_PASSWORD=release-start-check");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {"bash", TANDREL_SOURCE_DIR "/scripts/run.sh", binary.string(),
                                     "--data-dir", (folder / "data").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, "bash", &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    out_ = out[0];
  }
  ~RunScript() {
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  RunScript(const RunScript&) = delete;
  RunScript& operator=(const RunScript&) = delete;

  bool started() const { return pid_ > 0; }
  // The process group of the script and of everything it started.
  pid_t group() const { return pid_; }

  // The next line of standard output within the deadline; none when the output ended or the
  // time ran out.
  std::optional<std::string> line(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void interrupt() { ::kill(-pid_, SIGINT); }

  // Whether every process of the group (the private bus and keyring too) ended within the
  // deadline.
  bool group_gone(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (::kill(-pid_, 0) == 0 || errno != ESRCH) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The exit status of the script once it ended within the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in(fmt::format("/proc/{}/{}", pid, name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process of the group that runs the binary itself.
std::optional<pid_t> program_in_group(pid_t group, const std::filesystem::path& binary) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(binary, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // "pid (comm) state ppid pgrp ...": the fields after the last ")".
    const std::string stat = proc_file(pid, "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0, pgrp = 0;
    if (!(fields >> state >> parent >> pgrp) || pgrp != group) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == wanted) return pid;
  }
  return std::nullopt;
}

TEST(ReleaseStartTest, RunScriptStartsTheWebShellAnswersAndStopsOnCtrlC) {
  const auto binary = release_binary();
  if (!std::filesystem::exists(binary)) {
    if (std::getenv("TANDREL_REQUIRE_RELEASE_START")) {
      FAIL() << "no release binary at " << binary << " (make test builds it first)";
    }
    GTEST_SKIP() << "no release build at " << binary;
  }
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon"}) {
    if (!tandrel::testing::on_path(program)) {
      if (std::getenv("TANDREL_REQUIRE_RELEASE_START")) FAIL() << program << " is missing";
      GTEST_SKIP() << program << " is missing";
    }
  }
  testing_support::use_loopback_environment();
  tandrel::testing::TestFolder folder("release_start");
  RunScript run(binary, folder.path());
  ASSERT_TRUE(run.started());

  const std::regex running(
      R"(^Tandrel is running at (http://127\.0\.0\.1:([0-9]+)/#ticket=([0-9a-f]{64}))$)");
  std::smatch match;
  std::string first;
  // Under a loaded CI machine the keyring and the store take a few seconds to come up.
  while (auto line = run.line(60s)) {
    first = *line;
    if (std::regex_match(first, match, running)) break;
  }
  ASSERT_FALSE(match.empty()) << "no address printed; last line: " << first;
  const auto port = static_cast<uint16_t>(std::stoul(match[2].str()));
  const std::string ticket = match[3].str();
  ASSERT_TRUE(std::filesystem::exists(folder.path() / "data" / "tandrel.sqlite3"));

  // The keyring password reached the keyring only, and a crash of the program leaves no core.
  const auto program = program_in_group(run.group(), binary);
  ASSERT_TRUE(program) << "no process of the run script's group runs " << binary;
  EXPECT_EQ(proc_file(*program, "environ").find("release-start-check"), std::string::npos);
  std::istringstream limits(proc_file(*program, "limits"));
  std::string core_limit;
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max core file size")) core_limit = line;
  }
  std::istringstream core_fields(core_limit.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  core_fields >> soft >> hard;
  EXPECT_EQ(soft + " " + hard, "0 0") << core_limit;

  {
    WsClient client;
    ASSERT_EQ(client.connect(port, fmt::format("127.0.0.1:{}", port),
                             fmt::format("http://127.0.0.1:{}", port)),
              "");
    HandshakePage page;
    ASSERT_TRUE(page.open(client, ticket, static_cast<uint16_t>(port)));
    client.send(command_frame(1, "cmd_snapshot", JsonValue::object()));
    const std::string answer = client.read().value_or("(closed)");
    auto frame = parse_json_value(answer);
    ASSERT_TRUE(frame) << answer.substr(0, 300);
    const JsonValue* ok = frame->find("ok");
    ASSERT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << answer.substr(0, 300);
  }

  // The address it printed is spent: the next one is printed for a new tab.
  const std::string next = run.line(10s).value_or("(no line)");
  EXPECT_TRUE(std::regex_match(
      next, std::regex(fmt::format(
                R"(^For a new tab, open http://127\.0\.0\.1:{}/#ticket=[0-9a-f]{{64}}$)", port))))
      << next;
  EXPECT_EQ(next.find(ticket), std::string::npos);
  run.interrupt();
  EXPECT_EQ(run.line(10s).value_or("(no line)"), "Tandrel is stopping");
  const auto status = run.wait(10s);
  ASSERT_TRUE(status) << "still running 10 s after Ctrl+C";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "ended with " << (WIFEXITED(*status) ? "status " : "signal ")
      << (WIFEXITED(*status) ? WEXITSTATUS(*status) : WTERMSIG(*status));
  EXPECT_TRUE(run.group_gone(5s)) << "the private bus or keyring outlived the app";
}

}  // namespace
}  // namespace tandrel::desktop

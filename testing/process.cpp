/*
 * Runs child processes for tests: a copy of the running test binary with its output in a log, or
 * another program with its output discarded. Both spawn functions return without waiting and give
 * -1 on failure, so the caller owns the pid and has to reap it, which stop_process does after
 * ending the child. run_quiet spawns and reaps in one call.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

extern char** environ;

namespace tandrel::testing {

pid_t spawn_self(const std::string& gtest_filter, const std::vector<std::string>& extra_env,
                 const std::string& log) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  // Pointers are taken only once env_text is complete, since a growing vector would move its
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return -1;
  std::string filter = "--gtest_filter=" + gtest_filter;
  char* argv[] = {self.data(), filter.data(), nullptr};
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  // All strings and arrays are built before the fork, leaving the child only async-signal-safe
  // calls, as a multithreaded parent requires.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execve(self.c_str(), argv, envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  ::close(out);
  return pid;
}

pid_t spawn_quiet(const std::vector<std::string>& argv, int stdin_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Needs a non-empty argv. Failure comes back as an error number, not through errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool run_quiet(const std::vector<std::string>& argv) {
  const pid_t pid = spawn_quiet(argv);
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  // Death by a signal counts as failure too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop_process(pid_t pid) {
  // kill would take 0 or -1 as a whole group of processes.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 50 polls 20 ms apart give the child about a second before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/a:/b", start goes 0, then 3, where no colon is left and the loop ends after "/b".
  while (start <= p.size()) {
    const size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace tandrel::testing

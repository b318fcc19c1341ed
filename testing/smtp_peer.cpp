/*
 * Runs a Python SMTP server as a child process for tests and reads back what it received. start()
 * checks the prerequisites, makes a temporary directory with a test CA, spawns the script and
 * waits for the file that lists its ports. From then on the two sides share that directory: the
 * child's results lie in one folder per mode, and the query methods read them afresh on each call.
 * The destructor stops the child and then deletes the directory, so results must be read before
 * that.
 */
#include "testing/smtp_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json/json.h"
#include "testing/process.h"

extern char** environ;

namespace tandrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Found beside this source file by its compile-time path, so the source tree must still be there
// when the tests run.
fs::path script_path() { return fs::path(__FILE__).parent_path() / "smtp_peer.py"; }

}  // namespace

std::unique_ptr<SmtpPeer> SmtpPeer::start(std::string& why) {
  if (access(kPython, X_OK) != 0) {
    why = "no /usr/bin/python3";
    return nullptr;
  }
  // Tried in a process of its own first, so that a missing module gives a clear reason instead of
  // a child that dies at startup.
  if (!run_quiet({kPython, "-c", "import aiosmtpd.controller"})) {
    why = "python3-aiosmtpd is not installed";
    return nullptr;
  }
  const fs::path script = script_path();
  if (!fs::exists(script)) {
    why = "missing " + script.string();
    return nullptr;
  }
  std::unique_ptr<SmtpPeer> peer(new SmtpPeer());
  std::string templ = (fs::temp_directory_path() / "tandrel-smtp-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    why = "mkdtemp failed";
    return nullptr;
  }
  // Set at once, so that every later failure return removes the directory through the destructor.
  peer->dir_ = templ;
  auto ca = make_test_ca(peer->dir_ + "/ca", why);
  if (!ca) return nullptr;
  peer->ca_ = *ca;

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    why = "pipe failed";
    return nullptr;
  }
  const std::string log = peer->dir_ + "/peer.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // The child must not keep a copy of the write end, or its standard input would never reach end
  // of file when this process closes its own.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the opening of the log: it copies whatever standard output is at that moment, so
  // both streams go to the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args = {
      kPython, script.string(),      "--dir",  peer->dir_,  "--cert",     peer->ca_.server_cert,
      "--key", peer->ca_.server_key, "--user", peer->user_, "--password", peer->password_};
  // Points into the strings of `args`, which must stay unchanged until posix_spawn() returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself, and `pid` counts only when that is zero.
  const int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (rc != 0) {
    // Closed by hand, because the peer does not own the write end until `stdin_fd_` is set below.
    close(pipe_fds[1]);
    why = "cannot start the SMTP peer";
    return nullptr;
  }
  // Keeps programs started later from inheriting the write end, which would hold the pipe open
  // after the destructor closes it.
  fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
  peer->pid_ = pid;
  peer->stdin_fd_ = pipe_fds[1];

  const fs::path ports = fs::path(peer->dir_) / "ports.json";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The file's appearance is the sign that the child is up; it is checked every 50 ms for up to 15
  // seconds.
  while (!fs::exists(ports)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child is already reaped, so its pid may be reused; clearing it keeps the destructor
      // from signalling another process.
      peer->pid_ = -1;
      why = "the SMTP peer exited: " + read_file(log);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      why = "the SMTP peer did not come up: " + read_file(log);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto value = parse_json_value(read_file(ports));
  if (!value) {
    why = "unreadable ports.json";
    return nullptr;
  }
  // A key that is absent or holds no unsigned number gives port 0, and start() still succeeds.
  auto port_of = [&](std::string_view key) -> uint16_t {
    const JsonValue* v = value->find(key);
    const auto* n = v ? v->as_u64() : nullptr;
    return n ? static_cast<uint16_t>(*n) : 0;
  };
  peer->tls_port_ = port_of(kTls);
  peer->starttls_port_ = port_of(kStartTls);
  peer->plain_port_ = port_of(kPlain);
  peer->login_port_ = port_of(kLoginOnly);
  peer->echo_port_ = port_of(kEcho);
  peer->echo_login_port_ = port_of(kEchoLogin);
  peer->quit_hold_port_ = port_of(kQuitHold);
  peer->quit_cut_port_ = port_of(kQuitCut);
  return peer;
}

// Closes the child's input, sends SIGTERM and polls for up to five seconds before SIGKILL. The
// directory goes last, once the child can no longer write into it.
SmtpPeer::~SmtpPeer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// Any mode not named here, kPlain included, gets the plain port.
uint16_t SmtpPeer::port(std::string_view mode) const {
  if (mode == kTls) return tls_port_;
  if (mode == kStartTls) return starttls_port_;
  if (mode == kLoginOnly) return login_port_;
  if (mode == kEcho) return echo_port_;
  if (mode == kEchoLogin) return echo_login_port_;
  if (mode == kQuitHold) return quit_hold_port_;
  if (mode == kQuitCut) return quit_cut_port_;
  return plain_port_;
}

// Reads 1.json, 2.json and so on up to the first missing number: with 1, 2 and 4 present it
// returns two deliveries. One whose JSON does not parse is still returned, with its raw message
// but no sender or recipients.
std::vector<SmtpDelivery> SmtpPeer::deliveries(std::string_view mode) const {
  std::vector<SmtpDelivery> out;
  const fs::path folder = fs::path(dir_) / std::string(mode);
  for (int n = 1;; ++n) {
    const fs::path meta = folder / (std::to_string(n) + ".json");
    if (!fs::exists(meta)) break;
    SmtpDelivery d;
    auto value = parse_json_value(read_file(meta));
    if (value) {
      if (const JsonValue* f = value->find("mail_from"); f && f->as_string()) {
        d.mail_from = *f->as_string();
      }
      if (const JsonValue* r = value->find("rcpt_tos"); r && r->as_array()) {
        for (const auto& item : *r->as_array()) {
          if (item.as_string()) d.rcpt_tos.push_back(*item.as_string());
        }
      }
    }
    d.raw = read_file(folder / (std::to_string(n) + ".eml"));
    out.push_back(std::move(d));
  }
  return out;
}

// Counts the unbroken run from 1.quit: with 1.quit and 2.quit present the result is 2, and a
// missing folder gives 0.
size_t SmtpPeer::quits(std::string_view mode) const {
  size_t n = 0;
  const fs::path folder = fs::path(dir_) / std::string(mode);
  while (fs::exists(folder / (std::to_string(n + 1) + ".quit"))) ++n;
  return n;
}

// One entry per non-empty line, in file order; empty when the mode has no log yet.
std::vector<std::string> SmtpPeer::auth_log(std::string_view mode) const {
  std::vector<std::string> out;
  std::istringstream in(read_file(fs::path(dir_) / std::string(mode) / "auth.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace tandrel::testing

/*
 * Runs a private Dovecot from a temporary folder and lets a test change its mail behind the
 * server's back. start() writes the configuration, launches the daemon and returns once both
 * listeners answer; the destructor stops it and clears the folder. A user has to be added before
 * mail is seeded for it, since seeding expects the Maildir that add_user makes. Changes to the
 * mail store go either straight to the Maildir files, which must belong to nobody, or through
 * doveadm with the same configuration file. The inspection methods parse doveadm's text output or
 * the server's log.
 */
#include "testing/dovecot_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tandrel::testing {
namespace fs = std::filesystem;

namespace {

// Runs a program with its standard output captured (standard error discarded); the exit status
// (or -1 when it cannot run).
int run_capture(const std::vector<std::string>& args, std::string* out) {
  // Needs at least one argument, the program's name. Returns -1 when the pipe or fork fails or a
  // signal ends the child; a failed exec arrives as the ordinary status 127.
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    // execvp wants a null-terminated array of non-const pointers. They borrow the strings in args,
    // which live on in the child's copy of memory until exec replaces it.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    dup2(pipefd[1], STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    execvp(argv[0], argv.data());
    // _exit rather than exit, so the child does not run the parent's exit handlers or flush its
    // copied stdio buffers.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(pipefd[1]);
  std::string data;
  char buf[4096];
  ssize_t n;
  // The output is drained before waitpid: a child that fills the pipe would otherwise block in
  // write while the parent waits for it to end. An interrupted read gives -1 and is tried again,
  // hence the n > 0 test inside.
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) data.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = std::move(data);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding to port 0 makes the kernel choose a port, and getsockname tells which. The socket is
// closed again so that Dovecot can bind the number itself. Returns 0 on failure.
uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool port_open(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The root is changed separately because the recursive iterator yields only what lies below it. An
// iteration error ends the loop and shows in the final !ec. Giving files to another user takes
// root's rights on Linux.
bool chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  if (chown(root.c_str(), uid, gid) != 0) return false;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (chown(it->path().c_str(), uid, gid) != 0) return false;
  }
  return !ec;
}

bool make_maildir(const fs::path& dir) {
  std::error_code ec;
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub, ec);
  return !ec;
}

// Each newline is copied with the piece after it, so a missing CR can be put in before it: "a\nb"
// writes "a", then CR, then "\nb". A newline that already follows a CR gets no second one, so text
// in CRLF form comes out unchanged.
std::string to_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 20);
  // Line by line, so that a seeded message of many megabytes takes no time to write.
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
    out.append(text, from, nl - from);
    if (nl == 0 || text[nl - 1] != '\r') out.push_back('\r');
    from = nl;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// The configuration serves mail as uid nobody, so files made by the test process have to be handed
// to these ids. They are copied because getpwnam returns storage it may reuse.
bool nobody_ids(uid_t& uid, gid_t& gid) {
  passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

}  // namespace

std::unique_ptr<DovecotPeer> DovecotPeer::start(std::string& why) {
  if (access("/usr/sbin/dovecot", X_OK) != 0) {
    why = "dovecot is not installed (/usr/sbin/dovecot)";
    return nullptr;
  }
  char tmpl[] = "/tmp/tandrel-dovecot-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    why = std::string("mkdtemp failed: ") + std::strerror(errno);
    return nullptr;
  }
  // From here the peer owns the folder, so an early return below runs the destructor, which cleans
  // up. The constructor is private, which rules out make_unique.
  std::unique_ptr<DovecotPeer> peer(new DovecotPeer());
  peer->dir_ = tmpl;
  // mkdtemp creates the folder with mode 0700; Dovecot's processes run under other accounts and
  // need to pass through it.
  chmod(peer->dir_.c_str(), 0755);
  auto ca = make_test_ca(peer->dir_ + "/ca", why);
  if (!ca) return nullptr;
  peer->ca_ = *ca;
  peer->port_ = free_port();
  peer->plain_port_ = free_port();
  // The first probe socket is closed before the second opens, so both calls can yield the same
  // number.
  if (peer->port_ == 0 || peer->plain_port_ == 0 || peer->plain_port_ == peer->port_) {
    why = "no free port";
    return nullptr;
  }
  const std::string& t = peer->dir_;
  std::error_code ec;
  fs::create_directories(t + "/run", ec);
  fs::create_directories(t + "/state", ec);
  fs::create_directories(t + "/home", ec);
  chmod((t + "/home").c_str(), 0755);
  { std::ofstream(t + "/passwd").flush(); }
  chmod((t + "/passwd").c_str(), 0644);
  {
    // The block closes the file, and so flushes it, before Dovecot reads it. home=.../home/%u must
    // stay in step with the path that add_user, seed and renumber build from the user name.
    std::ofstream conf(t + "/dovecot.conf");
    conf << "base_dir = " << t << "/run\n"
         << "state_dir = " << t << "/state\n"
         << "log_path = " << t << "/dovecot.log\n"
         << "listen = 127.0.0.1\n"
         << "protocols = imap\n"
         << "ssl = required\n"
         << "ssl_cert = <" << peer->ca_.server_cert << "\n"
         << "ssl_key = <" << peer->ca_.server_key << "\n"
         << "ssl_min_protocol = TLSv1.2\n"
         << "auth_mechanisms = plain login\n"
         << "default_internal_user = dovecot\n"
         << "default_internal_group = dovecot\n"
         << "default_login_user = dovenull\n"
         << "first_valid_uid = 1\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << t
         << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" << t
         << "/home/%u\n}\n"
         << "mail_location = maildir:~/Maildir\n"
         << "namespace inbox {\n  inbox = yes\n  mailbox Sent {\n    special_use = \\Sent\n  }\n}\n"
         << "imap_id_log = *\n"
         << "service imap-login {\n  inet_listener imap {\n    port = " << peer->plain_port_
         << "\n  }\n"
         << "  inet_listener imaps {\n    port = " << peer->port_ << "\n    ssl = yes\n  }\n}\n";
  }
  if (run_capture({"/usr/sbin/dovecot", "-c", t + "/dovecot.conf"}, nullptr) != 0) {
    why = "dovecot did not start; see " + t + "/dovecot.log";
    return nullptr;
  }
  // Dovecot puts itself in the background, so a zero exit status does not yet mean it listens. Up
  // to 100 tries, 50 ms apart, give it about five seconds. The pid is required as well as the
  // ports, because the destructor needs it to stop the server.
  for (int i = 0; i < 100; ++i) {
    if (peer->master_pid_ < 0) {
      std::ifstream pid_file(t + "/run/master.pid");
      pid_t pid = -1;
      if (pid_file >> pid) peer->master_pid_ = pid;
    }
    if (peer->master_pid_ > 0 && port_open(peer->port_) && port_open(peer->plain_port_)) {
      return peer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "dovecot did not listen on port " + std::to_string(peer->port_) + "; log: " + peer->log();
  return nullptr;
}

// Whether the process still runs. The daemonised master is not our child, and where nothing reaps
// orphans (a container whose first process is not an init) it stays a zombie after it exits, which
// kill(pid, 0) still counts as alive.
static bool process_running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line reads like "812 (dovecot) S 1 ...", with the state two characters after the closing
  // parenthesis. The last parenthesis is sought because the name itself may contain some. A line
  // without that shape counts as running.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Waits up to about five seconds for the master to exit before deleting the folder it works in.
// Setting TANDREL_KEEP_DOVECOT, even to an empty value, keeps the folder with its log and mail.
DovecotPeer::~DovecotPeer() {
  if (master_pid_ > 0) {
    kill(master_pid_, SIGTERM);
    for (int i = 0; i < 100 && process_running(master_pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!dir_.empty() && std::getenv("TANDREL_KEEP_DOVECOT") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// The name and password go into a colon-separated line, so neither may hold a colon or a line end.
// The name also becomes a directory name.
bool DovecotPeer::add_user(const std::string& user, const std::string& password, SentLayout sent,
                           std::string& why) {
  uid_t uid;
  gid_t gid;
  if (!nobody_ids(uid, gid)) {
    why = "no user nobody";
    return false;
  }
  {
    std::ofstream passwd(dir_ + "/passwd", std::ios::app);
    passwd << user << ":{PLAIN}" << password << "::::::\n";
    if (!passwd) {
      why = "cannot write the passwd file";
      return false;
    }
  }
  fs::path home = fs::path(dir_) / "home" / user;
  fs::path maildir = home / "Maildir";
  bool ok = make_maildir(maildir);
  // A Maildir subfolder is a directory whose name starts with a dot. Only "Sent" has a special_use
  // entry in the configuration, so the other two names carry no flag.
  switch (sent) {
    case SentLayout::SpecialUse:
      ok = ok && make_maildir(maildir / ".Sent");
      break;
    case SentLayout::SentItems:
      ok = ok && make_maildir(maildir / ".sent items");
      break;
    case SentLayout::Chinese:
      // 已发送 in modified UTF-7, the form Dovecot keeps on disk and sends on the wire.
      ok = ok && make_maildir(maildir / ".&XfJT0ZAB-");
      break;
    case SentLayout::None:
      break;
  }
  if (!ok || !chown_tree(home, uid, gid)) {
    why = "cannot create the home of " + user;
    return false;
  }
  return true;
}

bool DovecotPeer::seed(const std::string& user, const std::string& message, std::string& why) {
  uid_t uid;
  gid_t gid;
  if (!nobody_ids(uid, gid)) {
    why = "no user nobody";
    return false;
  }
  // Written in tmp/ and renamed into new/, the Maildir way: a running Dovecot never sees half a
  // message.
  const fs::path maildir = fs::path(dir_) / "home" / user / "Maildir";
  // The count padded, so that the names sort in the order the mail came, as a server that
  // numbers a mailbox anew reads them.
  char count[16];
  // The counter also keeps names unique within one second: a third message might be
  // "1700000000.seed00000003.localhost". It is shared by the peer's users.
  std::snprintf(count, sizeof count, "%08u", ++seeded_);
  const std::string name = std::to_string(time(nullptr)) + ".seed" + count + ".localhost";
  const fs::path staged = maildir / "tmp" / name;
  std::error_code ec;
  fs::create_directories(staged.parent_path(), ec);
  {
    std::ofstream out(staged, std::ios::binary);
    out << to_crlf(message);
    if (!out) {
      why = "cannot write " + staged.string();
      return false;
    }
  }
  // Ownership changes before the rename, so the message is already readable to Dovecot when it
  // appears in new/.
  if (chown(staged.c_str(), uid, gid) != 0) {
    why = "cannot chown " + staged.string();
    return false;
  }
  fs::rename(staged, maildir / "new" / name, ec);
  if (ec) {
    why = "cannot move " + staged.string() + " into new/: " + ec.message();
    return false;
  }
  return true;
}

bool DovecotPeer::renumber(const std::string& user, std::string& why) {
  // The UID list and the indexes go; the file of the last UIDVALIDITY handed out stays, so the
  // next one is another.
  const fs::path maildir = fs::path(dir_) / "home" / user / "Maildir";
  std::error_code ec;
  // Only the top level of the Maildir is listed, so subfolders such as .Sent keep their numbering.
  for (const auto& entry : fs::directory_iterator(maildir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "dovecot-uidlist" || name.starts_with("dovecot-uidlist.") ||
        name.starts_with("dovecot.index")) {
      fs::remove(entry.path(), ec);
      if (ec) {
        why = "cannot remove " + entry.path().string() + ": " + ec.message();
        return false;
      }
    }
  }
  // A directory that cannot be opened gives no entries and leaves ec set, which is reported here.
  if (ec) {
    why = "cannot list " + maildir.string() + ": " + ec.message();
    return false;
  }
  return true;
}

std::optional<std::string> DovecotPeer::fetch(const std::string& user, const std::string& fields,
                                              const std::string& mailbox, std::string& why) const {
  std::string out;
  int rc = run_capture({"doveadm", "-c", dir_ + "/dovecot.conf", "fetch", "-u", user, fields,
                        "mailbox", mailbox, "all"},
                       &out);
  if (rc != 0) {
    why = "doveadm fetch exited with " + std::to_string(rc);
    return std::nullopt;
  }
  return out;
}

// The header search matches substrings: "seed-1" would also remove a message whose id contains
// "seed-10".
bool DovecotPeer::expunge(const std::string& user, const std::string& message_id,
                          std::string& why) {
  int rc = run_capture({"doveadm", "-c", dir_ + "/dovecot.conf", "expunge", "-u", user, "mailbox",
                        "INBOX", "header", "Message-ID", message_id},
                       nullptr);
  if (rc != 0) {
    why = "doveadm expunge exited with " + std::to_string(rc);
    return false;
  }
  return true;
}

// A message without flags still adds an empty string, so entries line up with messages. A failed
// fetch returns an empty list, just like an empty mailbox.
std::vector<std::string> DovecotPeer::flags(const std::string& user,
                                            const std::string& mailbox) const {
  std::string why;
  std::vector<std::string> out;
  auto text = fetch(user, "flags", mailbox, why);
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("flags:", 0) == 0) {
      std::string v = line.substr(6);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      out.push_back(v);
    }
  }
  return out;
}

int DovecotPeer::message_count(const std::string& user, const std::string& mailbox) const {
  std::string out;
  int rc = run_capture({"doveadm", "-c", dir_ + "/dovecot.conf", "mailbox", "status", "-u", user,
                        "messages", mailbox},
                       &out);
  if (rc != 0) return -1;
  auto pos = out.find("messages=");
  if (pos == std::string::npos) return -1;
  // Skips the nine characters of "messages="; atoi stops at the first non-digit, so "messages=3"
  // gives 3.
  return std::atoi(out.c_str() + pos + 9);
}

// Reads the file anew on each call; a log that does not exist yet gives an empty string.
std::string DovecotPeer::log() const {
  std::ifstream in(dir_ + "/dovecot.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Depends on imap_id_log = * in the configuration. Lines are returned whole, with whatever prefix
// the log puts before "ID sent:".
std::vector<std::string> DovecotPeer::id_log() const {
  std::vector<std::string> out;
  std::istringstream lines(log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("ID sent:") != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace tandrel::testing

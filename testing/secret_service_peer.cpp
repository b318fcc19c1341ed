#include "testing/secret_service_peer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "testing/process.h"

extern char** environ;

namespace tandrel::testing {

namespace {

// True once some client owns the Secret Service name on the bus.
bool secrets_owned(GDBusConnection* bus, std::string& last_error) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (!reply) {
    last_error = error ? error->message : "no reply";
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

std::optional<SecretServicePeer> SecretServicePeer::start(std::string& why) {
  for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
    if (!on_path(program)) {
      why = std::string(program) + " is not installed";
      return std::nullopt;
    }
  }
  SecretServicePeer peer;
  std::string templ = (std::filesystem::temp_directory_path() / "tandrel-keyring-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    why = "cannot create a temporary directory";
    return std::nullopt;
  }
  peer.dir_ = templ;
  // The keyring files and the daemon's control socket go under the temporary home.
  setenv("HOME", peer.dir_.c_str(), 1);
  setenv("XDG_DATA_HOME", (peer.dir_ + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", peer.dir_.c_str(), 1);
  chmod(peer.dir_.c_str(), 0700);

  const std::string socket = peer.dir_ + "/bus";
  peer.bus_address_ = "unix:path=" + socket;
  peer.bus_pid_ = spawn_quiet(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + peer.bus_address_},
      -1);
  if (peer.bus_pid_ < 0) {
    why = "dbus-daemon did not start";
    return std::nullopt;
  }
  for (int i = 0; i < 1000 && access(socket.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", peer.bus_address_.c_str(), 1);

  int pipe_fds[2];
  // Close-on-exec, so the daemon does not hold the write end open itself and wait for ever.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why = "cannot create a pipe";
    return std::nullopt;
  }
  peer.keyring_pid_ = spawn_quiet(
      {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, pipe_fds[0]);
  close(pipe_fds[0]);
  // An empty password would leave no default collection; any fixed test password will do.
  const std::string password = "tandrel-test-keyring";
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], password.data(), password.size());
  close(pipe_fds[1]);
  if (peer.keyring_pid_ < 0) {
    why = "gnome-keyring-daemon did not start";
    return std::nullopt;
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      peer.bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    why = std::string("cannot reach the private bus: ") + (error ? error->message : "");
    g_clear_error(&error);
    return std::nullopt;
  }
  // Generous: on a loaded machine the daemon can take seconds to claim its name.
  bool up = false;
  std::string last_error = "the name has no owner";
  for (int i = 0; i < 1000 && !(up = secrets_owned(bus, last_error)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_object_unref(bus);
  if (!up) {
    why = "the keyring never took the Secret Service name: " + last_error;
    return std::nullopt;
  }
  return std::optional<SecretServicePeer>(std::move(peer));
}

SecretServicePeer::SecretServicePeer(SecretServicePeer&& o) noexcept
    : dir_(std::move(o.dir_)),
      bus_address_(std::move(o.bus_address_)),
      bus_pid_(std::exchange(o.bus_pid_, -1)),
      keyring_pid_(std::exchange(o.keyring_pid_, -1)) {
  o.dir_.clear();
}

SecretServicePeer::~SecretServicePeer() {
  stop_process(keyring_pid_);
  stop_process(bus_pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace tandrel::testing

#include "testing/secret_service_peer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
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
#include "testing/session_bus.h"

extern char** environ;

namespace tandrel::testing {

namespace {

// The process id of the Secret Service name's owner on the bus, 0 while nobody owns it; none,
// with the reason, when the bus does not answer.
std::optional<uint32_t> secrets_owner_pid(GDBusConnection* bus, std::string& last_error) {
  auto call = [&](const char* method, GVariant* args, const GVariantType* type) -> GVariant* {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        type, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (!reply) last_error = error ? error->message : "no reply";
    g_clear_error(&error);
    return reply;
  };
  GVariant* owned =
      call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"));
  if (!owned) return std::nullopt;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) {
    last_error = "the name has no owner";
    return 0u;
  }
  GVariant* pid = call("GetConnectionUnixProcessID",
                       g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"));
  if (!pid) return std::nullopt;
  guint32 owner = 0;
  g_variant_get(pid, "(u)", &owner);
  g_variant_unref(pid);
  return owner;
}

}  // namespace

std::optional<SecretServicePeer> SecretServicePeer::start(std::string& why) {
  if (!on_path("gnome-keyring-daemon")) {
    why = "gnome-keyring-daemon is not installed";
    return std::nullopt;
  }
  auto bus_address = private_session_bus(why);
  if (!bus_address) return std::nullopt;
  SecretServicePeer peer;
  peer.bus_address_ = std::move(*bus_address);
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

  if (!peer.launch(kPassword, why)) return std::nullopt;
  return std::optional<SecretServicePeer>(std::move(peer));
}

bool SecretServicePeer::launch(const std::string& password, std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    why = std::string("cannot reach the private bus: ") + (error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  // The bus outlives the peers: the keyring of an earlier peer may still be leaving it. Generous
  // waits: on a loaded machine a daemon can take seconds to give up or claim its name.
  std::string last_error;
  std::optional<uint32_t> owner;
  for (int i = 0; i < 1000 && (owner = secrets_owner_pid(bus, last_error)) != 0u; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (owner != 0u) {
    g_object_unref(bus);
    why = "an earlier keyring kept the Secret Service name: " + last_error;
    return false;
  }

  int pipe_fds[2];
  // Close-on-exec, so the daemon does not hold the write end open itself and wait for ever.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    g_object_unref(bus);
    why = "cannot create a pipe";
    return false;
  }
  keyring_pid_ = spawn_quiet(
      {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, pipe_fds[0]);
  close(pipe_fds[0]);
  // An empty password would leave no default collection.
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], password.data(), password.size());
  close(pipe_fds[1]);
  if (keyring_pid_ < 0) {
    g_object_unref(bus);
    why = "gnome-keyring-daemon did not start";
    return false;
  }

  // Up once this keyring, not any other, owns the name.
  const auto ours = static_cast<uint32_t>(keyring_pid_);
  for (int i = 0; i < 1000 && (owner = secrets_owner_pid(bus, last_error)) != ours; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_object_unref(bus);
  if (owner != ours) {
    why = owner && *owner != 0u ? "another process took the Secret Service name"
                                : "the keyring never took the Secret Service name: " + last_error;
    return false;
  }
  return true;
}

bool SecretServicePeer::restart(const std::string& password, std::string& why) {
  // The cached client holds a session with the keyring that is about to end.
  secret_service_disconnect();
  stop_process(keyring_pid_);
  keyring_pid_ = -1;
  return launch(password, why);
}

SecretServicePeer::SecretServicePeer(SecretServicePeer&& o) noexcept
    : dir_(std::move(o.dir_)),
      bus_address_(std::move(o.bus_address_)),
      keyring_pid_(std::exchange(o.keyring_pid_, -1)) {
  o.dir_.clear();
}

SecretServicePeer::~SecretServicePeer() {
  // libsecret caches its Secret Service client, with a session opened with this keyring; the next
  // peer's keyring would not know that session.
  if (keyring_pid_ >= 0) secret_service_disconnect();
  stop_process(keyring_pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace tandrel::testing

// A scripted tray for tests: a StatusNotifierWatcher of ours owning org.kde.StatusNotifierWatcher
// on the process's private session bus (testing/session_bus.h), with a host registered, so that a
// program's tray icon registers with it as with a desktop's panel. It records every item that
// registers, and reads and clicks an item the way a panel does, over the bus. Stopping it gives
// the name back, as a panel that quits does: the items see their host go.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

// A registered item: the bus name it lives on and its object path.
struct StatusNotifierItemRef {
  std::string bus_name;
  std::string path;
  bool operator==(const StatusNotifierItemRef&) const = default;
};

class StatusNotifierWatcherPeer {
 public:
  // Starts the watcher on the private session bus (starting that bus first if need be) and
  // points this process's session bus at it. None, with the reason in `why`, when dbus-daemon is
  // missing or the name cannot be owned.
  static std::unique_ptr<StatusNotifierWatcherPeer> start(std::string& why);

  StatusNotifierWatcherPeer(const StatusNotifierWatcherPeer&) = delete;
  StatusNotifierWatcherPeer& operator=(const StatusNotifierWatcherPeer&) = delete;
  // Gives the name back and stops; the bus stays for the next peer.
  ~StatusNotifierWatcherPeer();

  // The items registered so far, in order of registration.
  std::vector<StatusNotifierItemRef> items() const;
  // Waits up to `timeout_ms` for the first item to register.
  std::optional<StatusNotifierItemRef> wait_for_item(int timeout_ms) const;

  // A property of the item's org.kde.StatusNotifierItem interface, as text (strings as they
  // are, other values printed); none with the reason in `why`.
  std::optional<std::string> item_property(const StatusNotifierItemRef& item,
                                           const std::string& name, std::string& why) const;
  // Calls one of the item's activation methods ("Activate", "SecondaryActivate") at (0, 0), as a
  // panel does on a click; false with the reason.
  bool activate(const StatusNotifierItemRef& item, const std::string& method,
                std::string& why) const;

  // Internal: the D-Bus handlers' entry (called on the service thread).
  struct Handler;

 private:
  StatusNotifierWatcherPeer() = default;
  void serve(std::string& why, bool& ready, std::mutex& m, std::condition_variable& cv);

  std::string bus_address_;
  std::thread thread_;
  void* context_ = nullptr;  // GMainContext of the service thread
  void* loop_ = nullptr;     // GMainLoop of the service thread
  void* bus_ = nullptr;      // GDBusConnection, also used from the caller's thread

  mutable std::mutex mutex_;
  mutable std::condition_variable registered_;
  std::vector<StatusNotifierItemRef> items_;
};

}  // namespace tandrel::testing

// A private desktop notification service for tests: a service of ours owning
// org.freedesktop.Notifications on the process's private session bus (testing/session_bus.h),
// recording every Notify call, so toasts are shown to the test and never to the user's desktop.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

// The "image-data" hint of a Notify call.
struct NotifyImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowstride = 0;
  bool has_alpha = false;
  int32_t bits_per_sample = 0;
  int32_t channels = 0;
  std::vector<uint8_t> data = {};
  bool operator==(const NotifyImage&) const = default;
};

// One Notify call as the service received it.
struct NotifyCall {
  std::string app_name;
  std::string summary;
  std::string body;
  std::string app_icon;
  int32_t expire_timeout = 0;
  // Key and caption pairs, flattened as sent.
  std::vector<std::string> actions = {};
  std::optional<NotifyImage> image = {};
  // Bookkeeping, left out of the comparison: the id the service answered with, and the unique
  // bus name of the connection that sent the call.
  uint32_t id = 0;
  std::string client = {};

  // What the toast shows and offers.
  bool operator==(const NotifyCall& other) const {
    return app_name == other.app_name && summary == other.summary && body == other.body &&
           app_icon == other.app_icon && expire_timeout == other.expire_timeout &&
           actions == other.actions && image == other.image;
  }
};

class NotificationPeer {
 public:
  // Starts the service on the private session bus (starting that bus first if need be) and points
  // this process's session bus at it (DBUS_SESSION_BUS_ADDRESS). None, with the reason in `why`,
  // when dbus-daemon is missing or the service does not come up. `capabilities` are what
  // GetCapabilities answers.
  static std::unique_ptr<NotificationPeer> start(std::string& why,
                                                 std::vector<std::string> capabilities = {"body"});

  NotificationPeer(const NotificationPeer&) = delete;
  NotificationPeer& operator=(const NotificationPeer&) = delete;
  // Stops the service; the bus stays for the next peer.
  ~NotificationPeer();

  const std::string& bus_address() const { return bus_address_; }
  // Every Notify call so far, in order of arrival.
  std::vector<NotifyCall> calls() const;
  // While set, Notify answers with the D-Bus error org.freedesktop.DBus.Error.Failed carrying
  // this message (and records nothing).
  void fail_notify_with(std::optional<std::string> message);
  // While set, Notify calls get no answer (and are not recorded); clearing it, or stopping the
  // service, answers the held calls with an error.
  void hold_notify(bool hold);
  // Says, as the service, that the user chose the action `key` of notification `id`
  // (ActionInvoked, sent to every listener as services do). False with the reason in `why`.
  bool invoke_action(uint32_t id, const std::string& key, std::string& why);
  // Says, as the service, that notification `id` closed (NotificationClosed, reason 2: dismissed
  // by the user).
  bool close_notification(uint32_t id, std::string& why);
  // Sends ActionInvoked for `id` and `key` from a connection of its own that is not the
  // service, straight to the connection named `client`: what another program on the bus could
  // do. Waits until the bus has taken it.
  bool invoke_action_as_impostor(const std::string& client, uint32_t id, const std::string& key,
                                 std::string& why);

  // Internal: the D-Bus method handler's entry (called on the service thread).
  struct Handler;

 private:
  NotificationPeer() = default;
  void serve(std::string& why, bool& ready, std::mutex& m, std::condition_variable& cv);
  // Answers the held Notify calls with an error; on the service thread.
  void release_held();

  std::string bus_address_;
  std::vector<std::string> capabilities_;
  std::thread thread_;
  void* context_ = nullptr;  // GMainContext of the service thread
  void* bus_ = nullptr;      // GDBusConnection owning the service name, while serving
  void* loop_ = nullptr;     // GMainLoop of the service thread

  mutable std::mutex mutex_;
  std::vector<NotifyCall> calls_;
  std::optional<std::string> failure_;
  bool hold_ = false;
  std::vector<void*> held_;  // GDBusMethodInvocation*, answered on the service thread
  uint32_t next_id_ = 1;
};

}  // namespace tandrel::testing

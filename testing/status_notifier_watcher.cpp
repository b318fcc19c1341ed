/*
 * Plays the desktop's tray watcher on a private session bus, so that tray items can register with
 * it and be read and driven by a test. start() makes the bus, context and loop, then blocks until
 * the serving thread owns the watcher name or reports why it cannot. From then on the serving
 * thread answers D-Bus calls through Handler and fills the item list, which the caller's threads
 * read under the same mutex. Reading a property or activating an item is a blocking call from the
 * caller's thread over the same connection. Destruction ends the loop and joins the thread before
 * the loop and context are released.
 */
#include "testing/status_notifier_watcher.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "testing/session_bus.h"

namespace tandrel::testing {

namespace {

// Both the bus name the peer owns and the interface name its signals carry.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this text before Handler sees them, so the argument types
// here must match what method_call unpacks.
constexpr const char* kWatcherIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// Takes over `error`: it is freed here, so the caller's pointer must not be used afterwards. The
// fallback serves failures that left no error.
std::string text_of(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

struct StatusNotifierWatcherPeer::Handler {
  static void method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* peer = static_cast<StatusNotifierWatcherPeer*>(user_data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      // "&s" borrows the string from `parameters`; building the item below is what copies it.
      g_variant_get(parameters, "(&s)", &service);
      // An item names itself by its object path (on the caller's connection) or by a bus name
      // (at the usual path).
      StatusNotifierItemRef item = service[0] == '/'
                                       ? StatusNotifierItemRef{sender, service}
                                       : StatusNotifierItemRef{service, "/StatusNotifierItem"};
      {
        std::lock_guard lock(peer->mutex_);
        peer->items_.push_back(item);
      }
      // Wakes wait_for_item; the item is already in the list by now.
      peer->registered_.notify_all();
      // Path and bus name are joined with nothing between: sender ":1.7" registering "/Tray" is
      // announced as ":1.7/Tray".
      const std::string announced = item.bus_name + item.path;
      g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName,
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", announced.c_str()), nullptr);
    }
    // A host registration changes nothing and gets this same empty reply; a host is reported as
    // present from the start.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError**, gpointer user_data) {
    auto* peer = static_cast<StatusNotifierWatcherPeer*>(user_data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    // Reached for the one property left, the item list, written in the same joined form as the
    // signal.
    std::lock_guard lock(peer->mutex_);
    for (const auto& item : peer->items_) {
      g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    }
    return g_variant_builder_end(&builder);
  }
};

void StatusNotifierWatcherPeer::serve(std::string& why, bool& ready, std::mutex& m,
                                      std::condition_variable& cv) {
  auto* context = static_cast<GMainContext*>(context_);
  // Must come before the object is registered: GDBus delivers its calls to the context that is the
  // thread's default at that moment, and this is the one the loop runs.
  g_main_context_push_thread_default(context);
  auto report = [&](std::string reason) {
    // Notifies with the lock held because `m`, `cv` and the other references live on start()'s
    // stack: once start() can go on they may be gone, so nothing below touches them after a
    // report.
    std::lock_guard lock(m);
    why = std::move(reason);
    ready = true;
    cv.notify_all();
  };

  GError* error = nullptr;
  // Opens a connection of its own instead of the process's shared one, so closing it at the end
  // cuts off no other user.
  auto* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  if (!bus) {
    report("cannot reach the private bus: " + text_of(error, ""));
  } else {
    // Stored before the report, so the caller's threads find it set once start() returns.
    bus_ = bus;
    node = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &Handler::method_call, &Handler::get_property, nullptr, {}};
    registration = g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0],
                                                     &vtable, this, nullptr, &error);
    GVariant* reply = nullptr;
    // The object is exported before the name is asked for, so whoever sees the name appear can
    // call it at once. If exporting failed, the request is skipped and `error` still holds that
    // reason.
    if (registration != 0) {
      reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kWatcherName, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    }
    // Stays 0 when no reply came, which the check below treats as a failure too.
    guint32 code = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
    }
    if (code != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      report(std::string("cannot own ") + kWatcherName + ": " +
             text_of(error, "not the primary owner"));
    } else {
      // An empty reason means success. It has to be sent before the loop runs, since that call
      // blocks until the destructor quits it.
      report("");
      g_main_loop_run(static_cast<GMainLoop*>(loop_));
    }
  }
  if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
  if (node) g_dbus_node_info_unref(node);
  if (bus) {
    // The items watch the name: giving it back is what tells them their host went.
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (released) g_variant_unref(released);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Runs what is still queued on the context, without waiting for more, before the thread lets go
  // of it.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

std::unique_ptr<StatusNotifierWatcherPeer> StatusNotifierWatcherPeer::start(std::string& why) {
  auto bus_address = private_session_bus(why);
  if (!bus_address) return nullptr;
  std::unique_ptr<StatusNotifierWatcherPeer> peer(new StatusNotifierWatcherPeer());
  peer->bus_address_ = std::move(*bus_address);
  // Context and loop must exist before the thread starts, because serve() reads both.
  peer->context_ = g_main_context_new();
  peer->loop_ = g_main_loop_new(static_cast<GMainContext*>(peer->context_), FALSE);
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::string reason;
  peer->thread_ = std::thread([&, p = peer.get()] { p->serve(reason, ready, m, cv); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  // Returning here destroys the peer, whose destructor joins the thread that has already given up.
  if (!reason.empty()) {
    why = reason;
    return nullptr;
  }
  // Set once the name is owned, so a client that looks up the session bus from now on finds the
  // watcher in place.
  setenv("DBUS_SESSION_BUS_ADDRESS", peer->bus_address_.c_str(), 1);
  return peer;
}

StatusNotifierWatcherPeer::~StatusNotifierWatcherPeer() {
  if (thread_.joinable()) {
    // The quit is queued on the context and so runs inside the loop; even a request made before
    // the loop has begun is not lost.
    g_main_context_invoke(
        static_cast<GMainContext*>(context_),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  if (loop_) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
  if (context_) g_main_context_unref(static_cast<GMainContext*>(context_));
}

std::vector<StatusNotifierItemRef> StatusNotifierWatcherPeer::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::optional<StatusNotifierItemRef> StatusNotifierWatcherPeer::wait_for_item(
    int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // Returns at once if an item is already there, and otherwise waits up to `timeout_ms`; the
  // result is the earliest registration.
  if (!registered_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return !items_.empty(); })) {
    return std::nullopt;
  }
  return items_.front();
}

std::optional<std::string> StatusNotifierWatcherPeer::item_property(
    const StatusNotifierItemRef& item, const std::string& name, std::string& why) const {
  GError* error = nullptr;
  // Blocks the calling thread for up to five seconds, so the item must be served from another
  // thread or process to be able to answer.
  GVariant* reply = g_dbus_connection_call_sync(
      static_cast<GDBusConnection*>(bus_), item.bus_name.c_str(), item.path.c_str(),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, name.c_str()),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    why = text_of(error, "no answer");
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  // Strings come back bare; other types are printed as GVariant text without type prefixes, so a
  // boolean gives "true" and an object path keeps its quotes, as in '/Menu'.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

bool StatusNotifierWatcherPeer::activate(const StatusNotifierItemRef& item,
                                         const std::string& method, std::string& why) const {
  GError* error = nullptr;
  // `method` must be one that takes two integers, sent here as 0 and 0. With no reply type given,
  // whatever the item returns is accepted, so true means only that it answered without an error.
  GVariant* reply = g_dbus_connection_call_sync(
      static_cast<GDBusConnection*>(bus_), item.bus_name.c_str(), item.path.c_str(), kItemInterface,
      method.c_str(), g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (!reply) {
    why = text_of(error, "no answer");
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace tandrel::testing

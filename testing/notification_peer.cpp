/*
 * Plays the desktop notification service on a private bus, using GDBus on a thread of its own.
 * start() launches that thread and blocks until serve() reports that it owns the service name or
 * why it could not. From then on D-Bus calls are handled on the service thread, while tests read
 * the records, switch failures or holding on and send signals from their own threads. mutex_
 * guards what the two sides share: the calls, the failure, the hold state and the bus pointer. The
 * destructor makes the loop quit and joins the thread, which answers held calls and gives the name
 * back on its way out.
 */
#include "testing/notification_peer.h"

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
#include <utility>

#include "testing/process.h"
#include "testing/session_bus.h"

extern char** environ;

namespace tandrel::testing {

namespace {

// GDBus checks incoming calls against this description before it calls the handler: unknown
// methods and wrong argument types are refused there. The format strings in method_call rely on
// that, so a signature changed here must change there too.
constexpr const char* kNotificationsIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>)";

}  // namespace

// Nested in the peer so that the C callback can reach its private members; user_data is the peer
// given at registration.
struct NotificationPeer::Handler {
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* peer = static_cast<NotificationPeer*>(user_data);
    const std::string name = method;
    if (name == "Notify") {
      const gchar* app_name = nullptr;
      guint32 replaces_id = 0;
      const gchar* app_icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The & strings are borrowed from parameters and live only as long as it does, so they are
      // copied into the call below. The @ values come with a reference of their own that has to be
      // dropped.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon,
                    &summary, &body, &actions, &hints, &timeout);
      // The fields are filled by position, and their order is not that of the D-Bus arguments:
      // there app_icon comes before summary, here after body.
      NotifyCall call{app_name, summary, body, app_icon, timeout};
      // The sender can be null on a connection without a message bus, and a std::string must not
      // be built from a null pointer.
      call.client = g_dbus_method_invocation_get_sender(invocation)
                        ? g_dbus_method_invocation_get_sender(invocation)
                        : "";
      GVariantIter iter;
      g_variant_iter_init(&iter, actions);
      for (const gchar* a = nullptr; g_variant_iter_next(&iter, "&s", &a);)
        call.actions.push_back(a);
      // The lookup returns a new reference, dropped after the type check whether or not the type
      // fits. A hint of another type leaves call.image empty and the call is still recorded.
      if (GVariant* image = g_variant_lookup_value(hints, "image-data", nullptr)) {
        if (g_variant_is_of_type(image, G_VARIANT_TYPE("(iiibiiay)"))) {
          NotifyImage recorded;
          // g_variant_get writes a gboolean, which is as wide as an int, so it cannot write
          // straight into the bool field.
          gboolean alpha = FALSE;
          GVariant* bytes = nullptr;
          g_variant_get(image, "(iiibii@ay)", &recorded.width, &recorded.height,
                        &recorded.rowstride, &alpha, &recorded.bits_per_sample, &recorded.channels,
                        &bytes);
          recorded.has_alpha = alpha;
          gsize size = 0;
          const auto* data =
              static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
          // The data pointer points into bytes, so the copy has to come before the unref.
          recorded.data.assign(data, data + size);
          g_variant_unref(bytes);
          call.image = std::move(recorded);
        }
        g_variant_unref(image);
      }
      // Both are released before the hold check, so its early return leaves no reference behind.
      g_variant_unref(actions);
      g_variant_unref(hints);
      std::optional<std::string> failure;
      guint32 id = 0;
      {
        std::lock_guard lock(peer->mutex_);
        // Holding wins over a set failure. The invocation is kept unanswered, which leaves the
        // caller waiting, and the parsed call is dropped; release_held() gives the answer later.
        if (peer->hold_) {
          peer->held_.push_back(invocation);
          return;
        }
        // Copied under the lock so that the reply can be sent after the lock is gone.
        failure = peer->failure_;
        if (!failure) {
          // Only recorded calls use up an id: with one success, one failure and another success,
          // the answers are 1, an error and 2.
          id = peer->next_id_++;
          call.id = id;
          peer->calls_.push_back(std::move(call));
        }
      }
      if (failure) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   failure->c_str());
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      }
    } else if (name == "GetCapabilities") {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
      // Read without the lock because start() fills the list before the thread exists and nothing
      // changes it afterwards.
      for (const auto& c : peer->capabilities_) g_variant_builder_add(&builder, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "tandrel-test-notifications", "tandrel", "1", "1.2"));
    } else {
      // The only declared method left is CloseNotification, which has no out arguments: the caller
      // gets an empty reply, and neither a record nor a NotificationClosed signal is made.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

// Body of the service thread. The reference parameters are locals of start(), so they may be
// touched only through report(), once, before start() is let go.
void NotificationPeer::serve(std::string& why, bool& ready, std::mutex& m,
                             std::condition_variable& cv) {
  auto* context = static_cast<GMainContext*>(context_);
  // GDBus delivers an object's calls to the context that is the thread default when the object is
  // registered. Without this push they would go to the global default context, which this thread
  // does not run.
  g_main_context_push_thread_default(context);
  // An empty reason means success. Notifying while still holding m keeps start() from returning,
  // and so destroying the condition variable, until notify_all is done.
  auto report = [&](std::string reason) {
    std::lock_guard lock(m);
    why = std::move(reason);
    ready = true;
    cv.notify_all();
  };

  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  if (!bus) {
    report(std::string("cannot reach the private bus: ") + (error ? error->message : ""));
    g_clear_error(&error);
  } else {
    node = g_dbus_node_info_new_for_xml(kNotificationsIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Handler::method_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name owned
    // finds the object already there.
    registration = g_dbus_connection_register_object(
        bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, &error);
    GVariant* reply = nullptr;
    if (registration != 0) {
      reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    }
    guint32 code = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
    }
    // A missing reply leaves code at 0 and takes this branch as well, as does a failed
    // registration, for which no request was made; error then holds the cause.
    if (code != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      report(std::string("cannot own org.freedesktop.Notifications: ") +
             (error ? error->message : "not the primary owner"));
      g_clear_error(&error);
    } else {
      {
        std::lock_guard lock(mutex_);
        // Published before the report, so that invoke_action() and close_notification() work as
        // soon as start() returns.
        bus_ = bus;
      }
      report("");
      g_main_loop_run(static_cast<GMainLoop*>(loop_));
      // The lock ends with this block; release_held() below takes the same mutex and would
      // deadlock if it were still held.
      std::lock_guard lock(mutex_);
      bus_ = nullptr;
    }
  }
  // Done while the connection is still open, so that callers left waiting by hold_notify() get
  // their error.
  release_held();
  if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
  if (node) g_dbus_node_info_unref(node);
  if (bus) {
    // The bus outlives this peer: give the name back before leaving, so that the next peer can
    // take it at once instead of racing the bus's notice of this connection closing.
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Let pending callbacks of the closed connection run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

std::unique_ptr<NotificationPeer> NotificationPeer::start(std::string& why,
                                                          std::vector<std::string> capabilities) {
  auto bus_address = private_session_bus(why);
  if (!bus_address) return nullptr;
  std::unique_ptr<NotificationPeer> peer(new NotificationPeer());
  peer->capabilities_ = std::move(capabilities);
  peer->bus_address_ = std::move(*bus_address);

  peer->context_ = g_main_context_new();
  peer->loop_ = g_main_loop_new(static_cast<GMainContext*>(peer->context_), FALSE);
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::string reason;
  // The references stay valid because start() waits for ready below, and serve() does not use them
  // after its report.
  peer->thread_ = std::thread([&, p = peer.get()] { p->serve(reason, ready, m, cv); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  // Can be read without m: the thread wrote it before setting ready and does not write it again.
  if (!reason.empty()) {
    why = reason;
    return nullptr;  // the destructor joins the thread, which has ended
  }
  // Set only on success, so a failed start leaves the environment variable as it was.
  setenv("DBUS_SESSION_BUS_ADDRESS", peer->bus_address_.c_str(), 1);
  return peer;
}

// The thread has to be joined before the loop and context are released, because serve() uses both
// until its end.
NotificationPeer::~NotificationPeer() {
  if (thread_.joinable()) {
    // The quit is queued on the context instead of being called from here. A direct call that came
    // before g_main_loop_run() would be lost, as running marks the loop as running again, and the
    // join would never end.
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

std::vector<NotifyCall> NotificationPeer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The flag is cleared before the release is queued, so Notify calls handled from then on are
// answered normally. The held ones get their error on the service thread, possibly after this
// method has returned.
void NotificationPeer::hold_notify(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  if (!hold) {
    g_main_context_invoke(
        static_cast<GMainContext*>(context_),
        [](gpointer self) -> gboolean {
          static_cast<NotificationPeer*>(self)->release_held();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void NotificationPeer::release_held() {
  std::vector<void*> held;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list under the lock and lets the replies go out without it. It also
    // ensures that no invocation is answered twice.
    held.swap(held_);
  }
  for (void* invocation : held) {
    // Answering consumes the reference to the invocation that the handler was given, so the
    // pointer must not be used again.
    g_dbus_method_invocation_return_dbus_error(static_cast<GDBusMethodInvocation*>(invocation),
                                               "org.freedesktop.DBus.Error.Failed", "held");
  }
}

// Applies to Notify calls handled from now on; std::nullopt restores normal answers. Calls already
// held still get the error text of release_held().
void NotificationPeer::fail_notify_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

namespace {

// Sends one signal from the given connection; a null destination broadcasts it. The flush makes
// true mean that the message has left this process, not merely that it was queued. The floating
// parameters are taken over by the emit call.
bool emit_on(GDBusConnection* bus, const char* destination, const char* member,
             GVariant* parameters, std::string& why) {
  GError* error = nullptr;
  const bool sent =
      g_dbus_connection_emit_signal(bus, destination, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", member, parameters, &error) &&
      g_dbus_connection_flush_sync(bus, nullptr, &error);
  if (!sent) why = error ? error->message : "cannot send the signal";
  g_clear_error(&error);
  return sent;
}

}  // namespace

bool NotificationPeer::invoke_action(uint32_t id, const std::string& key, std::string& why) {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A reference of our own keeps the connection object alive while sending without the lock,
    // even if serve() clears bus_ and drops its reference meanwhile.
    if (bus_) bus = G_DBUS_CONNECTION(g_object_ref(static_cast<GDBusConnection*>(bus_)));
  }
  if (!bus) {
    why = "the service is not running";
    return false;
  }
  const bool sent =
      emit_on(bus, nullptr, "ActionInvoked", g_variant_new("(us)", id, key.c_str()), why);
  g_object_unref(bus);
  return sent;
}

bool NotificationPeer::close_notification(uint32_t id, std::string& why) {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (bus_) bus = G_DBUS_CONNECTION(g_object_ref(static_cast<GDBusConnection*>(bus_)));
  }
  if (!bus) {
    why = "the service is not running";
    return false;
  }
  // For id 7 the signal carries (7, 2). No record in calls_ is needed or changed, so a test may
  // name an id that was never handed out.
  const bool sent = emit_on(bus, nullptr, "NotificationClosed", g_variant_new("(uu)", id, 2u), why);
  g_object_unref(bus);
  return sent;
}

bool NotificationPeer::invoke_action_as_impostor(const std::string& client, uint32_t id,
                                                 const std::string& key, std::string& why) {
  GError* error = nullptr;
  // A second connection has its own unique name, and the bus stamps that name on what it sends. A
  // listener that compares the sender with the service's owner can therefore tell this signal from
  // a real one.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!other) {
    why = error ? error->message : "cannot reach the bus";
    g_clear_error(&error);
    return false;
  }
  const bool sent =
      emit_on(other, client.c_str(), "ActionInvoked", g_variant_new("(us)", id, key.c_str()), why);
  // A round trip through the bus after the signal: the bus has passed the signal on by then.
  GVariant* pong = g_dbus_connection_call_sync(
      other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (pong) g_variant_unref(pong);
  // Closed only after the round trip; its result is ignored, as sent already says whether the
  // signal went out.
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
  return sent;
}

}  // namespace tandrel::testing

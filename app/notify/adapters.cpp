#include "app/notify/adapters.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "app/views/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

// The codecs of the bubble payload, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(BubbleActionDto);
TANDREL_JSON_INSTANTIATE_SHAPE(BubbleActionDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(BubbleSpecDto);
TANDREL_JSON_INSTANTIATE_SHAPE(BubbleSpecDto);

CoreResult<void> NoopBubbleSink::publish(const BubbleSpecDto&) { return {}; }

namespace {

// Text as valid UTF-8, which the bus requires; bad bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// One toast's conversation with the bus on a main context of its own, so that every step is
// asynchronous and one timer bounds them all: when it fires, the step under way is cancelled
// and finishes at once with a cancelled error.
class BoundedBusCall {
 public:
  explicit BoundedBusCall(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(limit.count(), 1)));
    g_source_set_callback(timer_, &BoundedBusCall::on_time_up, this, nullptr);
    g_source_attach(timer_, context_);
  }
  ~BoundedBusCall() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    if (bus_) {
      g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
      g_object_unref(bus_);
    }
    // Let the callbacks of the closed connection run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  BoundedBusCall(const BoundedBusCall&) = delete;
  BoundedBusCall& operator=(const BoundedBusCall&) = delete;

  bool timed_out() const { return timed_out_; }

  // Connects to the session bus; false with the error text in `error`.
  bool connect(std::string& error) {
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable_, &e);
    if (address == nullptr) return fail(e, error);
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, &BoundedBusCall::on_done, this);
    g_free(address);
    GAsyncResult* result = wait();
    bus_ = g_dbus_connection_new_for_address_finish(result, &e);
    g_object_unref(result);
    return bus_ != nullptr || fail(e, error);
  }

  // Calls a method of the notification service; the reply, or null with the error text.
  GVariant* call(const char* method, GVariant* parameters, const GVariantType* reply_type,
                 std::string& error) {
    g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", method, parameters, reply_type,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &BoundedBusCall::on_done,
                           this);
    GAsyncResult* result = wait();
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus_, result, &e);
    g_object_unref(result);
    if (reply == nullptr) fail(e, error);
    return reply;
  }

 private:
  static gboolean on_time_up(gpointer self) {
    auto* call = static_cast<BoundedBusCall*>(self);
    call->timed_out_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedBusCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  GAsyncResult* wait() {
    while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
    return std::exchange(result_, nullptr);
  }
  bool fail(GError* e, std::string& error) {
    error = timed_out_ ? "the notification service did not answer in time"
                       : (e ? e->message : "the notification service could not be reached");
    g_clear_error(&e);
    return false;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
};

// Whether the service reads the body as markup, so that plain text must be escaped to show as
// written.
bool reads_body_markup(BoundedBusCall& bus, std::string& error) {
  GVariant* reply = bus.call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), error);
  if (reply == nullptr) return false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

}  // namespace

std::optional<std::string> OsToastNotifier::unreachable() {
  BoundedBusCall bus(time_limit_);
  std::string error;
  if (!bus.connect(error)) return error;
  GVariant* reply = bus.call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), error);
  if (reply == nullptr) return error;
  g_variant_unref(reply);
  return std::nullopt;
}

DeliveryOutcome OsToastNotifier::show(const ToastRequest& request) {
  const auto failed = [](std::string message) {
    return DeliveryOutcome::failed("os_notification_failed", std::move(message));
  };
  BoundedBusCall bus(time_limit_);
  std::string error;
  if (!bus.connect(error)) return failed(std::move(error));
  const bool markup = reads_body_markup(bus, error);
  if (bus.timed_out()) return failed(std::move(error));

  const std::string app_name(kToastAppName);
  const std::string title = valid_utf8(request.title);
  std::string body = valid_utf8(request.body);
  if (markup) {
    gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  GVariant* reply = bus.call("Notify", parameters, G_VARIANT_TYPE("(u)"), error);
  if (reply == nullptr) return failed(std::move(error));
  g_variant_unref(reply);
  return DeliveryOutcome::delivered(make_prefixed_id("toast"));
}

}  // namespace tandrel

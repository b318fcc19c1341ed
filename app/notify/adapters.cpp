#include "app/notify/adapters.h"

#include <gio/gio.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/wire/codec_shapes.h"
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

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
// The action key a service runs for its "open" button and, with most services, for a click on
// the toast itself.
constexpr const char* kOpenAction = "default";
// How many shown toasts are remembered for their "open" action. A service that keeps toasts in
// a history of its own may never say they closed; the oldest are forgotten instead.
constexpr size_t kRememberedToasts = 64;

constexpr std::string_view kNoAnswerInTime = "the notification service did not answer in time";

// Text as valid UTF-8, which the bus requires; bad bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// Whether the capabilities say the service reads the body as markup, so that plain text must be
// escaped to show as written.
bool reads_body_markup(GVariant* capabilities) {
  GVariantIter* caps = nullptr;
  g_variant_get(capabilities, "(as)", &caps);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(caps);
  return markup;
}

}  // namespace

// The notifier's connection and the thread whose main context it answers on. Everything below
// "the thread's alone" is touched only on that thread, so it needs no lock.
class OsToastNotifier::Link {
 public:
  Link(std::optional<ToastIcon> icon, ToastOpenHandler on_open)
      : icon_(usable(std::move(icon))),
        on_open_(std::move(on_open)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {}

  ~Link() {
    {
      std::lock_guard lock(start_mutex_);
      if (thread_.joinable()) {
        post([loop = loop_] { g_main_loop_quit(loop); });
        thread_.join();
      }
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Runs one conversation on the link's thread and waits at most `limit` for it; the failure
  // text, or none when it went through.
  std::optional<std::string> run(std::optional<ToastRequest> request,
                                 std::chrono::milliseconds limit) {
    start_thread();
    auto job = std::make_shared<Conversation>(std::move(request));
    post([this, job] { begin(job); });
    std::unique_lock lock(job->mutex);
    if (!job->finished_cv.wait_for(lock, std::max(limit, std::chrono::milliseconds(1)),
                                   [&] { return job->finished; })) {
      lock.unlock();
      // The step under way ends at once with a cancelled error, which nobody reads.
      g_cancellable_cancel(job->cancellable);
      return std::string(kNoAnswerInTime);
    }
    return job->error;
  }

 private:
  // One conversation with the service, between the caller who waits for it and the link's thread
  // that holds it: connecting when need be, asking the capabilities and, for a toast, showing it.
  struct Conversation {
    explicit Conversation(std::optional<ToastRequest> r)
        : request(std::move(r)), cancellable(g_cancellable_new()) {}
    ~Conversation() { g_object_unref(cancellable); }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // None: only see whether the service answers.
    const std::optional<ToastRequest> request;
    // Cancelled when the caller stops waiting, or when the link ends.
    GCancellable* const cancellable;

    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::optional<std::string> error;  // none when it went through
  };

  using Job = std::shared_ptr<Conversation>;
  // What an asynchronous step hands to its callback.
  struct Step {
    Link* link;
    Job job;
  };

  static std::optional<ToastIcon> usable(std::optional<ToastIcon> icon) {
    if (!icon || icon->width == 0 || icon->height == 0 || icon->width > 1024 ||
        icon->height > 1024 || icon->rgba.size() != size_t{icon->width} * icon->height * 4) {
      return std::nullopt;
    }
    return icon;
  }

  void start_thread() {
    std::lock_guard lock(start_mutex_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { serve(); });
  }

  // Queues the job on the link's thread, never on the caller's.
  void post(std::function<void()> job) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void serve() {
    pthread_setname_np(pthread_self(), "tandrel-toasts");
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Ending: no toast is opened any more, the conversations under way end cancelled, and every
    // step's callback runs before the connection and the context go.
    stopping_ = true;
    for (const auto& [_, job] : active_) g_cancellable_cancel(job->cancellable);
    while (in_flight_ > 0) g_main_context_iteration(context_, TRUE);
    if (bus_) {
      unsubscribe();
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  // --- the steps of a conversation, on the link's thread

  void begin(const Job& job) {
    if (stopping_) return finish(job, "the notifier is closing");
    active_[job.get()] = job;
    if (bus_ && g_dbus_connection_is_closed(bus_)) forget_bus();
    if (bus_) return ask_capabilities(job);
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, job->cancellable, &e);
    if (address == nullptr) return fail(job, e);
    ++in_flight_;
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, job->cancellable, &Link::connected, new Step{this, job});
    g_free(address);
  }

  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    Link& self = *step->link;
    --self.in_flight_;
    GError* e = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &e);
    if (bus == nullptr) return self.fail(step->job, e);
    if (self.bus_ && !g_dbus_connection_is_closed(self.bus_)) {
      // Another conversation connected meanwhile: one connection is enough.
      g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
      g_object_unref(bus);
    } else {
      if (self.bus_) self.forget_bus();
      self.adopt(bus);
    }
    self.ask_capabilities(step->job);
  }

  void ask_capabilities(const Job& job) {
    if (stopping_) return finish(job, "the notifier is closing");
    ++in_flight_;
    g_dbus_connection_call(bus_, kService, kServicePath, kServiceInterface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           job->cancellable, &Link::answered_capabilities, new Step{this, job});
  }

  static void answered_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    Link& self = *step->link;
    --self.in_flight_;
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
    if (reply == nullptr) return self.fail(step->job, e);
    const bool markup = reads_body_markup(reply);
    g_variant_unref(reply);
    if (!step->job->request) return self.finish(step->job, std::nullopt);
    self.notify(step->job, markup);
  }

  void notify(const Job& job, bool markup) {
    if (stopping_) return finish(job, "the notifier is closing");
    const ToastRequest& request = *job->request;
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
    if (on_open_) {
      g_variant_builder_add(&actions, "s", kOpenAction);
      g_variant_builder_add(&actions, "s", std::string(kToastOpenLabel).c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    if (icon_) {
      GVariant* pixels =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_->rgba.data(), icon_->rgba.size(), 1);
      g_variant_builder_add(
          &hints, "{sv}", "image-data",
          g_variant_new("(iiibii@ay)", static_cast<gint32>(icon_->width),
                        static_cast<gint32>(icon_->height), static_cast<gint32>(icon_->width * 4),
                        TRUE, 8, 4, pixels));
    }
    GDBusMessage* message =
        g_dbus_message_new_method_call(kService, kServicePath, kServiceInterface, "Notify");
    g_dbus_message_set_body(
        message, g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                               body.c_str(), &actions, &hints, -1));
    ++in_flight_;
    // Sent as a message rather than a call so that the answer names the service that showed the
    // toast: only that service may later say it was opened or closed.
    g_dbus_connection_send_message_with_reply(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1,
                                              nullptr, job->cancellable, &Link::shown,
                                              new Step{this, job});
    g_object_unref(message);
  }

  static void shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    Link& self = *step->link;
    --self.in_flight_;
    auto* bus = G_DBUS_CONNECTION(source);
    GError* e = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(bus, result, &e);
    if (reply == nullptr) return self.fail(step->job, e);
    if (g_dbus_message_to_gerror(reply, &e)) {
      g_object_unref(reply);
      return self.fail(step->job, e);
    }
    GVariant* body = g_dbus_message_get_body(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      g_object_unref(reply);
      return self.finish(step->job, "the notification service gave an unreadable answer");
    }
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    const gchar* service = g_dbus_message_get_sender(reply);
    if (self.on_open_ && service != nullptr && bus == self.bus_) {
      self.remember(id, service, *step->job->request);
    }
    g_object_unref(reply);
    self.finish(step->job, std::nullopt);
  }

  void finish(const Job& job, std::optional<std::string> error) {
    active_.erase(job.get());
    std::lock_guard lock(job->mutex);
    job->error = std::move(error);
    job->finished = true;
    job->finished_cv.notify_all();
  }

  void fail(const Job& job, GError* e) {
    std::string text = e ? e->message : "the notification service could not be reached";
    g_clear_error(&e);
    finish(job, std::move(text));
  }

  // --- the connection and what it hears

  void adopt(GDBusConnection* bus) {
    bus_ = bus;
    if (!on_open_) return;
    // The bus routes these only from the owner of the service's name; each is still checked
    // against the service that showed the toast, since a message sent to this connection by
    // name would reach it from anyone.
    for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, kService, kServiceInterface, member, kServicePath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Link::heard, this, nullptr));
    }
  }

  void unsubscribe() {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    subscriptions_.clear();
  }

  // The connection closed (the bus went away): the toasts it showed went with their service.
  void forget_bus() {
    unsubscribe();
    g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
    shown_.clear();
  }

  void remember(uint32_t id, std::string service, ToastRequest request) {
    shown_.insert_or_assign(id, Shown{std::move(service), std::move(request)});
    while (shown_.size() > kRememberedToasts) shown_.erase(shown_.begin());
  }

  static void heard(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                    const gchar* member, GVariant* parameters, gpointer data) {
    Link& self = *static_cast<Link*>(data);
    if (self.stopping_ || bus != self.bus_ || sender == nullptr) return;
    const std::string_view name = member;
    guint32 id = 0;
    std::string action;
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      action = key;
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
    } else {
      return;
    }
    // Another program's toast, or a message that does not come from the service that showed it.
    const auto it = self.shown_.find(id);
    if (it == self.shown_.end() || it->second.service != sender) return;
    if (name == "NotificationClosed") {
      self.shown_.erase(it);
    } else if (action == kOpenAction) {
      const ToastRequest request = it->second.request;
      self.on_open_(request);
    }
  }

  const std::optional<ToastIcon> icon_;
  const ToastOpenHandler on_open_;
  std::mutex start_mutex_;
  std::thread thread_;
  GMainContext* const context_;
  GMainLoop* const loop_;

  // The thread's alone.
  struct Shown {
    std::string service;  // the unique bus name of the service that showed the toast
    ToastRequest request;
  };
  bool stopping_ = false;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> subscriptions_;
  size_t in_flight_ = 0;  // asynchronous steps whose callback has not run yet
  std::map<Conversation*, Job> active_;
  std::map<uint32_t, Shown> shown_;  // by the service's notification id
};

OsToastNotifier::OsToastNotifier(std::chrono::milliseconds time_limit,
                                 std::optional<ToastIcon> icon, ToastOpenHandler on_open)
    : time_limit_(time_limit), link_(std::make_unique<Link>(std::move(icon), std::move(on_open))) {}

OsToastNotifier::~OsToastNotifier() = default;

std::optional<std::string> OsToastNotifier::unreachable() {
  return link_->run(std::nullopt, time_limit_);
}

DeliveryOutcome OsToastNotifier::show(const ToastRequest& request) {
  if (auto error = link_->run(request, time_limit_)) {
    return DeliveryOutcome::failed("os_notification_failed", std::move(*error));
  }
  return DeliveryOutcome::delivered(make_prefixed_id("toast"));
}

}  // namespace tandrel

/*
 * Drives the main page from outside it, as a user or the page itself would: scripts and bridge
 * frames run in its web view, and clicks and the close request are built as GDK events and
 * delivered directly. Nearly all of it first looks up the main window's entry, so each call acts
 * on the window that exists at that moment. Script and snapshot results arrive later in a
 * callback, which owns its heap-allocated state until it has answered. The web context carries
 * what applies beyond one view: accepted certificates and WebDriver sessions.
 */
#include "desktop/shell/gtk/gtk_page_driver.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <utility>

#include "desktop/shell/core/window_rules.h"
#include "desktop/shell/gtk/gtk_support.h"

namespace tandrel::desktop {
namespace {

// The driver's call, made as the page makes it: through the bridge object, whose postMessage
// also hands back the reply it delivers. A reply that is not text comes back as a text that says
// what it was, so a driver that fails on it can tell a wrong reply from a call the web engine lost.
constexpr const char* kDriverCall =
    R"JS(const reply = await window.__TANDREL_INTERNALS__.postMessage(frame);
if (typeof reply === 'string') return reply;
return `the bridge answered no text but ${String(reply)} (${typeof reply})`;)JS";
// The same frame posted by a frame inside the page (an empty one of the page's own origin, which
// reaches the view's script interface but not the top frame's key), as a mail preview would.
constexpr const char* kInnerFrameCall = R"JS(const inner = document.createElement('iframe');
inner.hidden = true;
document.body.appendChild(inner);
try {
  return await inner.contentWindow.webkit.messageHandlers.tandrel.postMessage(frame);
} finally {
  inner.remove();
})JS";

}  // namespace

GtkMainPageDriver::GtkMainPageDriver(std::shared_ptr<GtkWindows> windows, std::shared_ptr<GtkUi> ui,
                                     WebKitWebContext* web_context, GtkDriverActions actions)
    : windows_(std::move(windows)),
      ui_(std::move(ui)),
      web_context_(WEBKIT_WEB_CONTEXT(g_object_ref(web_context))),
      actions_(std::move(actions)) {}

// The constructor took its own reference to the context, so the context is still alive here. It
// may also outlive the driver, so the handlers registered with this object as their data must go
// first; otherwise a later "automation-started" would call into a destroyed driver.
GtkMainPageDriver::~GtkMainPageDriver() {
  g_signal_handlers_disconnect_by_data(web_context_, this);
  g_object_unref(web_context_);
}

void GtkMainPageDriver::call(std::string frame, std::function<void(std::string)> done) {
  run_script(kDriverCall, std::move(frame), std::move(done));
}

void GtkMainPageDriver::call_from_inner_frame(std::string frame,
                                              std::function<void(std::string)> done) {
  run_script(kInnerFrameCall, std::move(frame), std::move(done));
}

void GtkMainPageDriver::evaluate(std::string script, std::function<void(std::string)> done) {
  run_script(script.c_str(), std::string(), std::move(done));
}

// Searched afresh on each call, so no entry pointer is kept while windows come and go. Null means
// there is no main window; a found entry may still have no view, which callers test separately.
GtkWindowEntry* GtkMainPageDriver::main_entry() {
  for (GtkWindowEntry* e : windows_->entries()) {
    if (e->label == kMainWindow) return e;
  }
  return nullptr;
}

// Shared path of call, call_from_inner_frame and evaluate. The script is the body of an async
// function, so it may await and its return value becomes the reply. Without a main page, done runs
// before this returns; otherwise it runs later from the main loop.
void GtkMainPageDriver::run_script(const char* script, std::string frame,
                                   std::function<void(std::string)> done) {
  GtkWindowEntry* main = main_entry();
  if (!main || !main->view) {
    done("script failed: no main page");
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Passed as a named argument, not spliced into the source, so quotes, backslashes or line breaks
  // in a frame need no escaping. The scripts read it as the variable frame.
  g_variant_dict_insert(&args, "frame", "s", frame.c_str());
  // Moved to the heap because the C callback can carry only a pointer and runs after this function
  // has returned. The callback's unique_ptr takes it back and frees it on both the failure and the
  // success path.
  auto* held = new std::function<void(std::string)>(std::move(done));
  // A length of -1 means the script is null-terminated. The null world name selects the page's own
  // script world, where the bridge object set up for the page is visible.
  webkit_web_view_call_async_javascript_function(
      main->view, script, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(
            static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*done)("script failed: " + gerror_text(error));
          return;
        }
        // Converts whatever value came back, not just strings: a script that returns nothing
        // yields "undefined", and the number 3 yields "3".
        gchar* text = jsc_value_to_string(value);
        std::string reply = text ? text : "";
        g_free(text);
        g_object_unref(value);
        (*done)(std::move(reply));
      },
      held);
}

void GtkMainPageDriver::close_main_window() {
  for (GtkWindowEntry* e : windows_->entries()) {
    if (e->label != kMainWindow || !e->window) continue;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(e->window));
    // A widget has no GDK window until it is realized, and a delete event needs one to be routed
    // to its widget.
    if (!native) continue;
    // The event the window manager's close button makes, delivered at once.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops the event's reference to its window, so the event needs one of its own.
    event->any.window = GDK_WINDOW(g_object_ref(native));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Sends a motion, a press and a release straight to the view's widget, so the real pointer does
// not move. Does nothing while the view has no GDK window.
void GtkMainPageDriver::click(double x, double y) {
  GtkWindowEntry* main = main_entry();
  GtkWidget* view = main && main->view ? GTK_WIDGET(main->view) : nullptr;
  GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
  if (!window) return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  int root_x = 0;
  int root_y = 0;
  // Root coordinates come from whole pixels while the event keeps the fraction: a click at 120.6,
  // 40.2 takes its root position from 120, 40.
  gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  // The events a pointer makes, stamped with the current time, so that clicks apart in time are
  // not taken for a double click.
  const auto time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // Clears the whole public part of the event, its type included, so the type is set again and
      // the send flag and devices are filled in only after this.
      event->motion = GdkEventMotion{};
      event->motion.type = type;
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.time = time;
      event->motion.x = x;
      event->motion.y = y;
      event->motion.x_root = root_x;
      event->motion.y_root = root_y;
    } else {
      event->button = GdkEventButton{};
      event->button.type = type;
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = time;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = root_x;
      event->button.y_root = root_y;
      event->button.button = 1;
      // The state field describes the buttons just before the event, so the first button counts as
      // held on release but not on press.
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    event->any.send_event = TRUE;
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
}

ShellResult GtkMainPageDriver::trust_certificate(const std::string& host,
                                                 const std::filesystem::path& pem) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), &error);
  if (!certificate) {
    return unexpected(fmt::format("cannot read {}: {}", pem.string(), gerror_text(error)));
  }
  // Registered on the context, so it holds for every view that shares it, but only for this
  // certificate with this host.
  webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate, host.c_str());
  g_object_unref(certificate);
  return {};
}

bool GtkMainPageDriver::main_window_visible() {
  auto visible = windows_->is_visible(kMainWindow);
  // A failed lookup counts as not visible.
  return visible && *visible;
}

void GtkMainPageDriver::snapshot(std::filesystem::path png, std::function<void(ShellResult)> done) {
  GtkWindowEntry* main = main_entry();
  if (!main || !main->view) {
    done(unexpected(std::string("no main page")));
    return;
  }
  struct Pending {
    std::filesystem::path png;
    std::function<void(ShellResult)> done;
  };
  webkit_web_view_get_snapshot(
      main->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          pending->done(unexpected("snapshot failed: " + gerror_text(error)));
          return;
        }
        const cairo_status_t status =
            cairo_surface_write_to_png(surface, pending->png.string().c_str());
        // Released before the status is examined, so a failed write frees the surface too.
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          pending->done(unexpected(fmt::format("cannot write {}: {}", pending->png.string(),
                                               cairo_status_to_string(status))));
          return;
        }
        pending->done({});
      },
      new Pending{std::move(png), std::move(done)});
}

void GtkMainPageDriver::end_page_process(std::function<void()> loaded) {
  GtkWindowEntry* main = main_entry();
  if (!main || !main->view) return;
  // Stored before the process is ended, so the callback is already in place when the resulting
  // reload finishes.
  main->on_next_load = std::move(loaded);
  webkit_web_view_terminate_web_process(main->view);
}

// The context accepts no automation session until this has run, so it has to come before a
// WebDriver client connects.
void GtkMainPageDriver::allow_webdriver_sessions() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started",
                   G_CALLBACK(&GtkMainPageDriver::on_automation_started), this);
}

void GtkMainPageDriver::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                              gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tandrel");
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info, so the local one is dropped here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkMainPageDriver::on_automation_view),
                   self);
}

// Answers each request of the session for a view, so a repeated request gets the same main view
// while that window stands.
WebKitWebView* GtkMainPageDriver::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the windows that are there; it opens none of its own. Its first window
  // is the main one.
  GtkWindowEntry* main = static_cast<GtkMainPageDriver*>(self)->main_entry();
  return main ? main->view : nullptr;
}

}  // namespace tandrel::desktop

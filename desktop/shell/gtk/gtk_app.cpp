#include "desktop/shell/gtk/gtk_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/agent/background_tick.h"
#include "app/cloud/cloud_config.h"
#include "core/json/value.h"
#include "desktop/app_core_start.h"
#include "desktop/assets/web_assets.h"
#include "desktop/commands/cloud_commands.h"
#include "desktop/context/app_context.h"
#include "desktop/shell/core/bubble_publisher.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/instance_channel.h"
#include "desktop/shell/core/mail_frame.h"
#include "desktop/shell/core/page_bridge.h"
#include "desktop/shell/core/random_token.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/shell_url_opener.h"
#include "desktop/shell/core/startup.h"
#include "desktop/shell/core/tray_blinker.h"
#include "desktop/shell/core/window_rules.h"
#include "desktop/shell/gtk/app_scheme.h"
#include "desktop/shell/gtk/gtk_page_driver.h"
#include "desktop/shell/gtk/gtk_save_dialog.h"
#include "desktop/shell/gtk/gtk_support.h"
#include "desktop/shell/gtk/gtk_tray.h"
#include "desktop/shell/gtk/gtk_ui.h"
#include "desktop/shell/gtk/gtk_window_frame.h"
#include "desktop/shell/gtk/gtk_windows.h"

namespace tandrel::desktop {
namespace {

constexpr std::string_view kBubbleTitle = "坦德尔提醒";
constexpr const char* kMessageHandler = "tandrel";

// Defined before the page's own scripts run, in the top frame of app pages only. Answers come
// back as the reply of the message that carried the call; events arrive through onmessage,
// called by the shell. The run's key, which only this script holds, marks the top frame's
// messages (the first "{}" is the key, as a JSON string). The second says whether the window
// cannot show through (true or false): without a compositor it is drawn in its page's colour.
constexpr std::string_view kBridgeScript = R"JS((() => {{
  const handler = window.webkit.messageHandlers.tandrel;
  const key = {};
  const internals = {{
    opaqueWindow: {},
    onmessage: null,
    postMessage(text) {{
      return handler.postMessage(key + ':' + String(text)).then(
        (reply) => {{
          if (typeof reply === 'string' && typeof internals.onmessage === 'function') {{
            internals.onmessage(reply);
          }}
          return reply;
        }},
        (err) => console.error('[shell] bridge call failed', err));
    }},
  }};
  Object.defineProperty(window, '__TANDREL_INTERNALS__', {{ value: internals }});
}})();)JS";

// The entries of the page's context menu that are kept: copying, pasting, selecting, the input
// method's, spelling and media entries. Going back, forward, stopping, reloading, and opening or
// downloading a link, an image or a frame are a browser's, and would do nothing or lose the
// screen here; the inspector is there only where the build has developer tools.
bool kept_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
#ifdef NDEBUG
      return false;
#else
      return true;
#endif
    default:
      return false;
  }
}

// The label the engine gave its own entry, in the user's language.
std::string menu_item_label(WebKitContextMenuItem* item) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const gchar* label = action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return label ? label : "";
}

// An entry that puts `text` on the clipboard, under the label of the engine's entry it replaces.
WebKitContextMenuItem* copy_text_item(WebKitContextMenuItem* replaced, std::string text) {
  GSimpleAction* action = g_simple_action_new("copy-mail-link", nullptr);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        const auto* text = static_cast<const std::string*>(data);
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                               static_cast<gint>(text->size()));
      }),
      new std::string(std::move(text)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(
      G_ACTION(action), menu_item_label(replaced).c_str(), nullptr);
  g_object_unref(action);
  return item;
}

// The input module the toolkit gives text fields, by its id ("xim", "ibus",
// "gtk-im-context-simple"): its choice from GTK_IM_MODULE, the desktop's setting, else the locale.
std::string text_input_module() {
  GtkIMContext* probe = gtk_im_multicontext_new();
  // The module is chosen on first use.
  gtk_im_context_reset(probe);
  const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(probe));
  std::string module = id ? id : "";
  g_object_unref(probe);
  return module;
}

// The web view's data and cache folders, inside the data directory.
struct WebviewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

WebviewFolders webview_folders(const std::filesystem::path& data_dir) {
  return {.data = data_dir / "webview" / "data", .cache = data_dir / "webview" / "cache"};
}

class GtkApp final {
 public:
  explicit GtkApp(GtkRunOptions options) : options_(std::move(options)) {}

  int run();

 private:
  // Claims the data directory, builds the shell's parts and windows, starts the application core
  // and loads the pages once their bridges exist; on the UI thread before the loop runs.
  ShellResult start();
  // The steps of start, in their order.
  ShellResult claim_data_dir(const WebviewFolders& webview);
  ShellResult make_shell_parts();
  ShellHandle shell_handle() const;
  void open_web_context(const WebviewFolders& webview);
  ShellResult make_page_driver();
  ShellResult make_windows();
  ShellResult start_core();
  PageWindowActions window_actions(GtkWindowEntry* entry);
  PageBridge::Sender page_sender(GtkWindowEntry* entry);
  void attach_bridges();
  void load_pages();
  void stop();
  void exit_app(int status) {
    exit_status_ = status;
    if (!exiting_.exchange(true)) gtk_main_quit();
  }
  void on_tray_menu(const std::string& id) {
    handle_tray_menu_event(*app_.state, *windows_, id, [this](int status) { exit_app(status); });
  }
  ShellResult create_window(GtkWindowEntry& entry, bool is_bubble);
  // The product icon at the sizes window lists and switchers ask for; empty when the embedded
  // icon cannot be read (the windows then keep the toolkit's default).
  GList* window_icons();
  // The product icon as the desktop's notifications carry it (64 pixels square); none when the
  // embedded icon cannot be read.
  std::optional<IconImage> notification_icon();
  GtkWindowEntry* main_entry() {
    for (GtkWindowEntry* e : windows_->entries()) {
      if (e->label == kMainWindow) return e;
    }
    return nullptr;
  }
  // The main window leaves the task bar only while a tray host shows the icon that brings it
  // back. A window put away in the tray when the host goes (a panel that crashed or restarts)
  // comes back minimised into the task bar, since nothing else could show it again. On the UI
  // thread.
  void keep_in_task_bar(bool keep) {
    GtkWindowEntry* main = main_entry();
    if (!main || !main->window) return;
    if (main_frame_)
      main_frame_->set_skip_task_bar_when_hidden(context_->main_window.skip_taskbar && !keep);
    // A window on its way to the tray (minimised first, then to be hidden) stays minimised in
    // the task bar instead.
    if (keep) drop_pending_hide(main->window);
    if (keep && !exiting_.load() && !gtk_widget_get_visible(GTK_WIDGET(main->window))) {
      // Iconified before it is mapped, it maps straight into the task bar without taking the
      // focus from what the user is doing.
      gtk_window_iconify(main->window);
      gtk_widget_show(GTK_WIDGET(main->window));
    }
  }

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer entry);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer entry);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer);
  static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                               gpointer);
  static void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer entry);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer entry);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer entry);
  static gboolean on_map_changed(GtkWidget*, GdkEvent* event, gpointer entry);
  static void on_destroy(GtkWidget*, gpointer entry);
  static gboolean on_signal(gpointer self);

  GtkRunOptions options_;
  std::shared_ptr<const AppContext> context_;
  std::optional<DataDirLock> lock_;
  std::shared_ptr<EventBus> events_;
  std::shared_ptr<GtkUi> ui_;
  std::shared_ptr<GtkWindows> windows_;
  std::shared_ptr<GtkTray> tray_;
  std::shared_ptr<UrlOpener> urls_;
  std::shared_ptr<GtkSaveDialog> save_dialog_;
  std::shared_ptr<BubblePublisher> bubbles_;
  AppCore app_;
  std::unique_ptr<ShowRequestListener> second_starts_;
  std::shared_ptr<const CommandPermissions> permissions_;
  // The mail frames' documents the main page handed over, served once each by serve_scheme.
  std::shared_ptr<MailFrameDocuments> mail_frames_ = std::make_shared<MailFrameDocuments>();
  WebKitWebContext* web_context_ = nullptr;
  // The key of the top frames' bridge scripts.
  std::string page_key_;
  std::atomic<bool> exiting_{false};
  int exit_status_ = 0;
  GList* window_icons_ = nullptr;
  bool window_icons_read_ = false;
  std::unique_ptr<GtkWindowFrame> main_frame_;
  // What a program embedding the back end drives the main page through.
  std::unique_ptr<GtkMainPageDriver> driver_;
};

// Only GtkApp's callbacks see it; one program runs one app.
GtkApp* g_app = nullptr;

ShellResult GtkApp::start() {
  const WebviewFolders webview = webview_folders(options_.data_dir);
  if (auto claimed = claim_data_dir(webview); !claimed) return claimed;
  if (auto made = make_shell_parts(); !made) return made;
  open_web_context(webview);
  if (auto driven = make_page_driver(); !driven) return driven;
  if (auto made = make_windows(); !made) return made;
  if (auto started = start_core(); !started) return started;
  attach_bridges();
  load_pages();
  return {};
}

ShellResult GtkApp::claim_data_dir(const WebviewFolders& webview) {
  // The web view's data and cache folders are made here, so that they are private from the
  // start like the rest of the data directory; what the web engine makes inside them later lies
  // within them.
  for (const auto& folder : {webview.data, webview.cache}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return unexpected(data_refusal_text(
          fmt::format("cannot create the data directory {}: {}", folder.string(), ec.message()),
          options_.data_dir));
    }
  }
  if (auto prepared = prepare_data_dir(options_.data_dir); !prepared) return prepared;
  auto lock = acquire_data_dir(options_.data_dir);
  if (!lock) return unexpected(std::move(lock).error());
  lock_.emplace(std::move(*lock));
  return {};
}

ShellResult GtkApp::make_shell_parts() {
  permissions_ = std::shared_ptr<const CommandPermissions>(context_, &context_->permissions);
  auto key = random_token();
  if (!key) return unexpected(std::move(key).error());
  page_key_ = std::move(*key);
  events_ = std::make_shared<EventBus>();
  ui_ = std::make_shared<GtkUi>();
  windows_ = std::make_shared<GtkWindows>(ui_);
  tray_ = std::make_shared<GtkTray>(
      ui_, [this](std::string id) { on_tray_menu(id); },
      [this](bool host) { keep_in_task_bar(!host); });
  urls_ = std::make_shared<XdgUrlOpener>();
  save_dialog_ = std::make_shared<GtkSaveDialog>(ui_, [this]() -> GtkWindow* {
    GtkWindowEntry* main = main_entry();
    return main ? main->window : nullptr;
  });
  bubbles_ = std::make_shared<BubblePublisher>(bubble_payload_json);
  bubbles_->attach(shell_handle());
  return {};
}

ShellHandle GtkApp::shell_handle() const {
  return {.events = events_,
          .ui = ui_,
          .windows = windows_,
          .tray = tray_,
          .urls = urls_,
          .save_dialog = save_dialog_};
}

void GtkApp::open_web_context(const WebviewFolders& webview) {
  // The pages' own origin: the embedded assets, secure (so the page gets the APIs of a secure
  // context) and never the network.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webview.data.c_str(), "base-cache-directory", webview.cache.c_str(),
      /*end of properties*/ nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                         &GtkApp::serve_scheme, this,
                                         /*user_data_destroy_func=*/nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
}

ShellResult GtkApp::make_page_driver() {
  driver_ = std::make_unique<GtkMainPageDriver>(
      windows_, ui_, web_context_,
      GtkDriverActions{.quit = [this](int status) { exit_app(status); },
                       .choose_tray_item = [this](const std::string& id) { on_tray_menu(id); }});
  if (options_.automation) {
#ifdef NDEBUG
    return unexpected(std::string("this build cannot be driven by automation"));
#else
    driver_->allow_webdriver_sessions();
#endif
  }
  return {};
}

ShellResult GtkApp::make_windows() {
  if (auto made = create_window(windows_->add(std::string(kMainWindow)), false); !made) {
    return made;
  }
  if (auto made = create_window(windows_->add(std::string(kBubbleWindow)), true); !made) {
    return made;
  }
  // From here a second start brings the main window back; it is shown on the UI thread once the
  // loop runs (and a page not loaded yet shows it anyway when it has loaded).
  auto listener = ShowRequestListener::start(options_.data_dir, [ui = ui_, windows = windows_] {
    return ui->post([windows] { show_main_window(*windows); }).has_value();
  });
  if (listener) {
    second_starts_ = std::move(*listener);
  } else {
    fmt::print(stderr, "tandrel: a second start cannot show this window: {}\n", listener.error());
  }
  return {};
}

ShellResult GtkApp::start_core() {
  const std::optional<IconImage> window_icon =
      context_->default_icon.empty()
          ? std::nullopt
          : std::optional<IconImage>(
                IconImage{{context_->default_icon.begin(), context_->default_icon.end()},
                          context_->default_icon_width,
                          context_->default_icon_height});
  return start_app_core({.shell = shell_handle(),
                         .bubbles = bubbles_,
                         .data_dir = options_.data_dir,
                         .credentials = options_.credentials,
                         .tick_observer = TickObserver{},
                         .tray_image = normal_tray_image(window_icon),
                         .toast_icon = notification_icon(),
                         .tray_blinks = true},
                        app_);
}

PageWindowActions GtkApp::window_actions(GtkWindowEntry* entry) {
  // Only the main page previews mail; its frames' documents come from the app's scheme.
  decltype(PageWindowActions::publish_mail_frame) publish_mail_frame;
  if (entry->label == kMainWindow) {
    publish_mail_frame = [frames = mail_frames_](std::string html, bool remote_images) {
      return frames->publish(std::move(html), remote_images);
    };
  }
  return {
      .start_dragging = [this, entry]() -> ShellResult {
        return to_result(on_ui<std::monostate>(*ui_, [entry]() -> ShellValue<std::monostate> {
          if (!entry->window) return unexpected(std::string("window is gone"));
          GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(entry->window));
          GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
          int x = 0;
          int y = 0;
          if (pointer) gdk_device_get_position(pointer, /*screen=*/nullptr, &x, &y);
          gtk_window_begin_move_drag(entry->window, 1, x, y, GDK_CURRENT_TIME);
          return std::monostate{};
        }));
      },
      .toggle_maximize = [this, entry]() -> ShellResult {
        return to_result(on_ui<std::monostate>(*ui_, [entry]() -> ShellValue<std::monostate> {
          if (!entry->window) return unexpected(std::string("window is gone"));
          if (gtk_window_is_maximized(entry->window)) {
            gtk_window_unmaximize(entry->window);
          } else {
            gtk_window_maximize(entry->window);
          }
          return std::monostate{};
        }));
      },
      .tray_host = [tray = tray_] { return tray->has_host(); },
      .publish_mail_frame = std::move(publish_mail_frame),
  };
}

PageBridge::Sender GtkApp::page_sender(GtkWindowEntry* entry) {
  return [ui = ui_, entry](std::string frame) {
    // Events reach the page through its onmessage, evaluated on the UI thread.
    (void)ui->post([entry, frame = std::move(frame)] {
      if (!entry->view) return;
      const std::string script = fmt::format(
          "window.__TANDREL_INTERNALS__ && "
          "typeof window.__TANDREL_INTERNALS__.onmessage === 'function' && "
          "window.__TANDREL_INTERNALS__.onmessage({});",
          JsonValue(frame).dump());
      webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, /*world_name=*/nullptr,
                                          /*source_uri=*/nullptr, /*cancellable=*/nullptr,
                                          /*callback=*/nullptr, /*user_data=*/nullptr);
    });
  };
}

void GtkApp::attach_bridges() {
  for (GtkWindowEntry* entry : windows_->entries()) {
    entry->bridge = PageBridge::create(entry->label, app_.core, events_, permissions_,
                                       window_actions(entry), page_sender(entry));
  }
}

// The pages load once their bridges exist, so no call of theirs finds the shell half-built.
void GtkApp::load_pages() {
  for (GtkWindowEntry* entry : windows_->entries()) {
    const std::string page =
        entry->label == kMainWindow ? context_->main_window.page : "index.html?window=bubble";
    webkit_web_view_load_uri(entry->view, fmt::format("{}/{}", kAppOrigin, page).c_str());
  }
}

GList* GtkApp::window_icons() {
  if (window_icons_read_) return window_icons_;
  window_icons_read_ = true;
  for (std::string_view key : asset_keys()) {
    if (!key.starts_with("/assets/tandrel-icon-") || !key.ends_with(".png")) continue;
    auto png = find_asset(key);
    if (!png) break;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool read = loader &&
                      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                              png->size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (full) {
      for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        window_icons_ = g_list_append(
            window_icons_, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
      }
    }
    if (loader) g_object_unref(loader);
    break;
  }
  return window_icons_;
}

std::optional<IconImage> GtkApp::notification_icon() {
  for (GList* item = window_icons(); item != nullptr; item = item->next) {
    auto* pixbuf = GDK_PIXBUF(item->data);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (width != 64 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) continue;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    IconImage icon{{}, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    icon.rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        const guchar* p = row + static_cast<ptrdiff_t>(x) * channels;
        icon.rgba.insert(icon.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
      }
    }
    return icon;
  }
  return std::nullopt;
}

ShellResult GtkApp::create_window(GtkWindowEntry& entry, bool is_bubble) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  // Its own icon in window lists and switchers, not the toolkit's generic one.
  if (GList* icons = window_icons()) gtk_window_set_icon_list(window, icons);
  const MainWindowSettings& main = context_->main_window;
  if (is_bubble) {
    gtk_window_set_title(window, std::string(kBubbleTitle).c_str());
    gtk_window_set_default_size(window, static_cast<int>(kBubbleWidth),
                                static_cast<int>(kBubbleInitialHeight));
    GdkGeometry hints{};
    hints.min_width = hints.max_width = static_cast<int>(kBubbleWidth);
    hints.min_height = static_cast<int>(kBubbleMinHeight);
    hints.max_height = static_cast<int>(kBubbleMaxHeight);
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_focus_on_map(window, FALSE);
  } else {
    // Its size and place are the frame's (gtk_window_frame.h), once the view is in it.
    gtk_window_set_title(window, main.title.c_str());
    gtk_window_set_decorated(window, main.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window, main.resizable ? TRUE : FALSE);
  }
  const bool transparent = is_bubble || main.transparent;
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  // Without a compositor nothing shows through a window: what would be clear is the window's
  // own background, a light rectangle around the page's rounded cards.
  const bool see_through = transparent && rgba && gdk_screen_is_composited(screen);
  if (see_through) {
    gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* app_pages[] = {"tandrel://app/*", nullptr};
  const std::string source = fmt::format(fmt::runtime(kBridgeScript), JsonValue(page_key_).dump(),
                                         transparent && !see_through ? "true" : "false");
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content,
                   fmt::format("script-message-with-reply-received::{}", kMessageHandler).c_str(),
                   G_CALLBACK(&GtkApp::on_script_message), &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (see_through) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (is_bubble) {
    // The bubble cards' own colour, which the page then draws edge to edge.
    const GdkRGBA card{28.0 / 255, 28.0 / 255, 32.0 / 255, 1};
    webkit_web_view_set_background_color(view, &card);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&GtkApp::on_context_menu), nullptr);
  // After the engine has put the dragged link's data together.
  g_signal_connect_after(view, "drag-data-get", G_CALLBACK(&GtkApp::on_drag_data_get), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), &entry);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkApp::on_page_process_ended),
                   &entry);
  g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkApp::on_delete), &entry);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(&GtkApp::on_focus_in), &entry);
  g_signal_connect(widget, "map-event", G_CALLBACK(&GtkApp::on_map_changed), &entry);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(&GtkApp::on_map_changed), &entry);
  g_signal_connect(widget, "destroy", G_CALLBACK(&GtkApp::on_destroy), &entry);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (!is_bubble) {
    main_frame_ = std::make_unique<GtkWindowFrame>(
        window, GTK_WIDGET(view),
        BoxSize{static_cast<int>(main.inner_size.width), static_cast<int>(main.inner_size.height)},
        BoxSize{static_cast<int>(main.min_inner_size.width),
                static_cast<int>(main.min_inner_size.height)});
    // Out of the task bar while hidden only when a tray host shows the icon that brings it back
    // (keep_in_task_bar follows the host).
    main_frame_->set_skip_task_bar_when_hidden(main.skip_taskbar && tray_ && tray_->has_host());
  }
  entry.window = window;
  entry.view = view;
  return {};
}

void GtkApp::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [request](const std::string& text) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!uri || !is_app_url(uri)) return fail("not an app address");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = answer_app_scheme(path ? path : "/", *app->mail_frames_,
                                  app->context_->security.content_security_policy);
  if (!answer) return fail(answer.error());
  GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The type is set on the response (a frame's document whose type is only among the headers
  // does not load) and among the headers too, which replace it (a stylesheet without one is
  // refused).
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkApp::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  if (!g_app || !entry->bridge || !entry->view || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "the shell is not ready");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  const auto [frame, top_frame] = unwrap_page_message(message, g_app->page_key_);
  const char* page = webkit_web_view_get_uri(entry->view);
  const PageSource source{page && is_app_url(page), top_frame};
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto ui = g_app->ui_;
  // The answer is the reply of this message, given on the UI thread. An answer that never comes
  // (the program ending first) leaves the page's promise pending, which nobody waits for then.
  entry->bridge->receive(frame, source, [ui, context, reply](std::string answer) {
    (void)ui->post([context, reply, answer = std::move(answer)] {
      JSCValue* result = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* app = static_cast<GtkApp*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // No page gets a second window: a new-window request only ever opens outside.
  const NavigationVerdict verdict =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && is_app_url(target)
          ? NavigationVerdict::kRefuse
          : classify_navigation(target, webkit_navigation_action_is_user_gesture(action));
  if (verdict == NavigationVerdict::kAllow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::kOpenExternally) {
    if (auto opened = app->urls_->open(target); !opened) {
      fmt::print(stderr, "[shell] cannot open {}: {}\n", target, opened.error());
    }
  }
  return TRUE;
}

gboolean GtkApp::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                 WebKitHitTestResult* hit, gpointer) {
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  // A link of a mail's frame points at its marker; the entry copies the address itself.
  const std::optional<std::string> address =
      link ? mail_link_address(link) : std::optional<std::string>();
  const bool marker = link && is_mail_link_marker(link);
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  guint position = 0;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (!kept_menu_action(action) ||
        (marker && !address && action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (address && action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD) {
      WebKitContextMenuItem* copy = copy_text_item(item, *address);
      webkit_context_menu_remove(menu, item);
      webkit_context_menu_insert(menu, copy, static_cast<gint>(position));
    }
    ++position;
  }
  g_list_free(items);
  // No separator at either end or twice in a row once entries are gone.
  bool separator_before = true;
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
    const bool last = l->next == nullptr;
    if (separator && (separator_before || last)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    separator_before = separator;
  }
  g_list_free(items);
  if (GList* rest = webkit_context_menu_get_items(menu); rest != nullptr) {
    GList* last = g_list_last(rest);
    if (webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data))) {
      webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
    }
  }
  // Nothing left to offer: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void GtkApp::on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                              gpointer) {
  gint length = 0;
  const guchar* raw = gtk_selection_data_get_data_with_length(data, &length);
  if (!raw || length <= 0 || gtk_selection_data_get_format(data) != 8) return;
  const std::string_view text(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool html = target && std::string_view(target) == "text/html";
  g_free(target);
  const std::string revealed = reveal_mail_links(text, html);
  if (revealed == text) return;
  gtk_selection_data_set(data, gtk_selection_data_get_data_type(data), 8,
                         reinterpret_cast<const guchar*>(revealed.data()),
                         static_cast<gint>(revealed.size()));
}

void GtkApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  // A new document starts without listeners of its own.
  if (event == WEBKIT_LOAD_COMMITTED && entry->bridge) entry->bridge->reset_listeners();
  if (event == WEBKIT_LOAD_FINISHED && entry->on_next_load) {
    auto loaded = std::exchange(entry->on_next_load, nullptr);
    loaded();
  }
  if (event != WEBKIT_LOAD_FINISHED || entry->label != kMainWindow || entry->loaded_once) return;
  entry->loaded_once = true;
  if (!g_app) return;
  // The main window comes up once its page is there, so no empty frame shows first.
  show_main_window(*g_app->windows_);
  if (g_app->options_.on_main_page_loaded) g_app->options_.on_main_page_loaded(*g_app->driver_);
}

// A window whose page process ended (it crashed, or went over its memory limit) would stay blank
// or frozen: its page is loaded again, and the state it shows is the back end's. A page that ends
// again soon after is left as it is, so that a page that cannot run is not loaded without end.
void GtkApp::on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  const std::string_view why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                   ? "went over its memory limit"
                                   : "was ended";
  constexpr auto kReloadAgainAfter = std::chrono::seconds(30);
  const auto now = std::chrono::steady_clock::now();
  if (entry->reloaded_after_page_end && now - *entry->reloaded_after_page_end < kReloadAgainAfter) {
    fmt::print(stderr, "tandrel: the page of the {} window {} again; it is not loaded again\n",
               entry->label, why);
    return;
  }
  entry->reloaded_after_page_end = now;
  fmt::print(stderr, "tandrel: the page of the {} window {}; loading it again\n", entry->label,
             why);
  webkit_web_view_reload(view);
}

gboolean GtkApp::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  if (!g_app || !g_app->app_.state) return FALSE;
  return handle_close_request(*g_app->app_.state, *g_app->windows_, entry->label,
                              g_app->tray_->has_host())
             ? FALSE
             : TRUE;
}

gboolean GtkApp::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  if (g_app && g_app->app_.state) handle_focus_gained(*g_app->app_.state, entry->label);
  return FALSE;
}

gboolean GtkApp::on_map_changed(GtkWidget*, GdkEvent* event, gpointer data) {
  static_cast<GtkWindowEntry*>(data)->mapped = event->type == GDK_MAP;
  return FALSE;
}

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  entry->window = nullptr;
  entry->view = nullptr;
}

gboolean GtkApp::on_signal(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (app->app_.state) {
    app->on_tray_menu(std::string(kTrayQuit));
  } else {
    app->exit_app(0);
  }
  return G_SOURCE_CONTINUE;
}

int GtkApp::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print(stderr, "tandrel: cannot open a display for the desktop shell\n");
    return 1;
  }
  // Without a compositor the engine's own way of handing its frames to the window leaves a part
  // of the view that another window uncovered (a notification that closed over it) blank until
  // the page draws again; its plainer way paints it again at once. That plainer way stops drawing
  // the window for good once a text field has the toolkit's XIM input module (its choice in a
  // Chinese, Japanese, Korean or Thai locale with no input method framework), so under XIM the
  // engine's own way stays. A choice the user made stays.
  if (GdkScreen* screen = gdk_screen_get_default();
      screen && !gdk_screen_is_composited(screen) && text_input_module() != "xim") {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  auto context = load_app_context(app_config(), stderr);
  if (!context) return context.error();
  context_ = std::move(*context);
  g_app = this;
  const guint sigint = g_unix_signal_add(SIGINT, &GtkApp::on_signal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, &GtkApp::on_signal, this);
  int status = 0;
  if (auto started = start(); !started && started.error() == kShownByRunningText) {
    // The running program brought its window back; nothing more is asked of this start.
    fmt::print("{}\n", started.error());
  } else if (!started) {
    fmt::print(stderr, "tandrel: {}\n", started.error());
    status = 1;
  } else {
    gtk_main();
    status = exit_status_;
  }
  g_source_remove(sigint);
  g_source_remove(sigterm);
  stop();
  g_app = nullptr;
  return status;
}

void GtkApp::stop() {
  // No second start is answered once the windows start to go.
  if (second_starts_) second_starts_->stop();
  if (app_.state) app_.state->quit.store(true);
  if (app_.state && app_.state->blinker) app_.state->blinker->set_blinking(false);
  // From here no job reaches a window: waiting commands get the loop's end as their answer.
  if (ui_) ui_->end();
  if (save_dialog_) save_dialog_->close();
  if (app_.worker) app_.worker->stop();
  // A sign-in wait may hold a command for minutes; the commands are waited for next.
  if (app_.state && app_.state->cloud) cancel_sign_in_waits(app_.state->cloud->config);
  if (app_.core) app_.core->stop();
  main_frame_.reset();
  if (windows_) {
    for (GtkWindowEntry* entry : windows_->entries()) {
      entry->bridge.reset();
      if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
    }
  }
  // The blink thread and the commands' handles may keep the tray object itself a while longer.
  if (tray_) tray_->close();
  app_.worker.reset();
  app_.core.reset();
  if (app_.state) app_.state->services.reset();
  driver_.reset();
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
  g_list_free_full(window_icons_, g_object_unref);
  window_icons_ = nullptr;
  if (lock_) lock_->release();
}

}  // namespace

int run_gtk_app(GtkRunOptions options) {
  GtkApp app(std::move(options));
  return app.run();
}

}  // namespace tandrel::desktop

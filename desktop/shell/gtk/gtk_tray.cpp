/*
 * Shows an application indicator whose menu and icon are set from any thread. build() and
 * set_icon() do their work through on_ui() and wait for it, so their lambdas capture the arguments
 * by reference. Both get a file path from icon_file(), which writes an image the first time it is
 * seen. Signals come back on the UI thread through activated() and connection_changed(), with the
 * tray itself as their data.
 */
#include "desktop/shell/gtk/gtk_tray.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>
#include <variant>

#include "desktop/shell/gtk/gtk_support.h"

namespace tandrel::desktop {

void GtkTray::close() {
  // Disconnected before the unref, as another holder could keep the indicator alive and let it
  // signal a tray that has finished with it.
  if (indicator_) g_signal_handlers_disconnect_by_data(indicator_, this);
  if (indicator_) g_object_unref(indicator_);
  indicator_ = nullptr;
  std::error_code ec;
  if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ec);
  icon_dir_.clear();
  closed_ = true;
}

ShellResult GtkTray::build(std::string_view id, const IconImage& icon,
                           const std::vector<TrayMenuItem>& menu, std::string_view tooltip) {
  return to_result(on_ui<std::monostate>(*ui_, [&]() -> ShellValue<std::monostate> {
    // indicator_ is set only after the icon file is written, so a build that fails on its image
    // can be tried again.
    if (indicator_ || closed_) return unexpected(std::string("the tray icon exists"));
    auto name = icon_file(icon);
    if (!name) return unexpected(std::move(name).error());
    id_ = std::string(id);
    // Named by absolute file, not through an icon theme folder: without a tray host the
    // indicator's fallback walks past the end of the theme search path it extended.
    indicator_ = app_indicator_new(fmt::format("tandrel-{}", id).c_str(), name->c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    GtkWidget* gtk_menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const auto& item : menu) {
      // An empty id marks a separator. Other entries carry their own copy of the id, freed with
      // the widget, since the menu vector need not outlive this call.
      GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new()
                                         : gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.id.empty()) {
        g_object_set_data_full(G_OBJECT(entry), "tandrel-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(&GtkTray::activated), this);
        // Separators are passed over: for the ids "", "show" and "quit", the middle click goes to
        // "show".
        if (!first) first = entry;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
    }
    gtk_widget_show_all(gtk_menu);
    app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
    if (first) app_indicator_set_secondary_activate_target(indicator_, first);
    app_indicator_set_title(indicator_, std::string(tooltip).c_str());
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(&GtkTray::connection_changed), this);
    // A new indicator starts passive, which means hidden. It is made active last, once its menu,
    // title and handler are in place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return std::monostate{};
  }));
}

ShellResult GtkTray::set_icon(std::string_view id, const IconImage& icon) {
  return to_result(on_ui<std::monostate>(*ui_, [&]() -> ShellValue<std::monostate> {
    if (!indicator_ || id != id_) {
      return unexpected(fmt::format("tray icon not found: {}", id));
    }
    auto name = icon_file(icon);
    if (!name) return unexpected(std::move(name).error());
    app_indicator_set_icon_full(indicator_, name->c_str(), "");
    return std::monostate{};
  }));
}

void GtkTray::connection_changed(AppIndicator*, gboolean connected, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  // Stored before the callback, so that has_host() already gives the new state when on_host_ asks.
  tray->host_.store(connected != FALSE);
  if (tray->on_host_) tray->on_host_(connected != FALSE);
}

void GtkTray::activated(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tandrel-id"));
  if (id) static_cast<GtkTray*>(self)->on_menu_(id);
}

ShellValue<std::string> GtkTray::icon_file(const IconImage& icon) {
  // Four bytes per pixel are needed, so a 32 by 32 image must bring at least 4096. The cast makes
  // the product a size_t one.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < static_cast<size_t>(icon.width) * icon.height * 4) {
    return unexpected(std::string("icon image size does not match its pixels"));
  }
  if (icon_dir_.empty()) {
    const std::string base = fmt::format("{}/tandrel-tray-XXXXXX", g_get_user_runtime_dir());
    std::string templ = base;
    // g_mkdtemp fills in the X characters in place, which is why it gets a copy and base is kept
    // for the error text.
    if (!g_mkdtemp(templ.data())) {
      return unexpected(fmt::format("cannot create the tray icon folder {}", base));
    }
    icon_dir_ = templ;
  }
  // FNV-1a over the pixels and the size names the image.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](uint8_t b) { hash = (hash ^ b) * 1099511628211ull; };
  for (uint8_t b : icon.rgba) mix(b);
  // The width tells apart images with equal bytes but another shape: 16 by 64 and 32 by 32 both
  // have 4096 bytes.
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(icon.width >> shift));
  const std::string path = (icon_dir_ / fmt::format("tandrel-tray-{:016x}.png", hash)).string();
  if (written_.contains(path)) return path;
  // The pixbuf borrows the pixels of icon without copying them, so it is saved and released before
  // this call returns. Rows are packed, hence a stride of four times the width.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return unexpected(fmt::format("cannot write {}: {}", path, gerror_text(error)));
  // Noted only after a successful save, so a failed write is tried again at the next call.
  written_.insert(path);
  return path;
}

}  // namespace tandrel::desktop

// The desktop back end's tray icon as a status notifier item. The protocol reports no left click,
// so the menu (and the middle click, bound to its first item) stands in for it. Its images are
// files: each image is written once as a PNG into a private folder and named by its path. The
// icon is known to be shown only while the indicator is registered with a status notifier host;
// where none runs (or only an old-style tray the indicator may fall back to) the shell treats the
// tray as absent: closing the main window then minimises it instead of hiding it, and the window
// is kept in the task bar, where it can be found again.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/core/shell.h"
#include "desktop/shell/gtk/gtk_ui.h"

namespace tandrel::desktop {

class GtkTray final : public Tray {
 public:
  // `on_menu` gets the id of each menu item chosen, `on_host` whether a tray host shows the icon
  // each time that changes; both on the UI thread.
  GtkTray(std::shared_ptr<GtkUi> ui, std::function<void(std::string)> on_menu,
          std::function<void(bool)> on_host = nullptr)
      : ui_(std::move(ui)), on_menu_(std::move(on_menu)), on_host_(std::move(on_host)) {}
  // Removes the icon and its files; on the UI thread, at the end. Later calls fail.
  void close();

  ShellResult build(std::string_view id, const IconImage& icon,
                    const std::vector<TrayMenuItem>& menu, std::string_view tooltip) override;

  // Whether a tray host shows the icon now. Any thread.
  bool has_host() const { return host_.load(); }

  ShellResult set_icon(std::string_view id, const IconImage& icon) override;

 private:
  static void connection_changed(AppIndicator*, gboolean connected, gpointer self);
  static void activated(GtkMenuItem* item, gpointer self);

  // The icon's file (absolute path) in the private folder, written on first use.
  ShellValue<std::string> icon_file(const IconImage& icon);

  std::shared_ptr<GtkUi> ui_;
  std::function<void(std::string)> on_menu_;
  std::function<void(bool)> on_host_;
  AppIndicator* indicator_ = nullptr;
  std::string id_;
  std::filesystem::path icon_dir_;
  std::set<std::string> written_;
  bool closed_ = false;
  std::atomic<bool> host_{false};
};

}  // namespace tandrel::desktop

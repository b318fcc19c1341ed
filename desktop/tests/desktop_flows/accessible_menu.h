// A program's context menu as a screen reader reads it: through the desktop's accessibility bus
// (AT-SPI), the entries of the menu on the screen, with their names and where they are, so that
// a flow can see what a menu offers and click an entry where the user would.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel::desktop::flows {

struct MenuEntry {
  std::string name;
  // "menu item", "menu" (a submenu), "separator", ...
  std::string role;
  // On the screen.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The entries of the popup menu that the application named `app` shows, waiting up to `seconds`
// for one to show; none when no menu shows by then.
std::optional<std::vector<MenuEntry>> shown_menu(const std::string& app, double seconds);

}  // namespace tandrel::desktop::flows

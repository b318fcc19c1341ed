// A program's context menu as a screen reader reads it: through the desktop's accessibility bus
// (AT-SPI), the entries of the menu on the screen, with their names and where they are, so that
// a flow can see what a menu offers and click an entry where the user would. The reading is done
// by a program of its own (atspi_menu_reader), so that a bus that does not answer fails a flow
// rather than ending the test program.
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
// for one to show; none when no menu shows by then, and none with the reason in `why` when the
// accessibility bus cannot be read.
std::optional<std::vector<MenuEntry>> shown_menu(const std::string& app, double seconds,
                                                 std::string* why = nullptr);

}  // namespace tandrel::desktop::flows

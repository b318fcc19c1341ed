#include "desktop/tests/desktop_flows/accessible_menu.h"

#include <atspi/atspi.h>

#include <mutex>

#include "desktop/tests/desktop_flows/x_desktop.h"

namespace tandrel::desktop::flows {
namespace {

std::string text_of(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool showing(AtspiAccessible* accessible) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states) g_object_unref(states);
  return shown;
}

// The showing popup menu among the application's windows' own children; the windows' deeper
// parts (the page's whole tree) are not walked.
AtspiAccessible* popup_menu(AtspiAccessible* app) {
  const gint windows = atspi_accessible_get_child_count(app, nullptr);
  for (gint i = 0; i < windows; ++i) {
    AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
    if (!window) continue;
    const gint children = atspi_accessible_get_child_count(window, nullptr);
    for (gint j = 0; j < children; ++j) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(window, j, nullptr);
      if (!child) continue;
      if (atspi_accessible_get_role(child, nullptr) == ATSPI_ROLE_MENU && showing(child)) {
        g_object_unref(window);
        return child;
      }
      g_object_unref(child);
    }
    g_object_unref(window);
  }
  return nullptr;
}

std::optional<std::vector<MenuEntry>> read_menu(const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<std::vector<MenuEntry>> entries;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps && !entries; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (text_of(atspi_accessible_get_name(app, nullptr)) == name) {
      if (AtspiAccessible* menu = popup_menu(app)) {
        entries.emplace();
        const gint count = atspi_accessible_get_child_count(menu, nullptr);
        for (gint j = 0; j < count; ++j) {
          AtspiAccessible* item = atspi_accessible_get_child_at_index(menu, j, nullptr);
          if (!item) continue;
          MenuEntry entry;
          entry.name = text_of(atspi_accessible_get_name(item, nullptr));
          entry.role = text_of(atspi_accessible_get_role_name(item, nullptr));
          if (AtspiComponent* component = atspi_accessible_get_component_iface(item)) {
            if (AtspiRect* box =
                    atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
              entry.x = box->x;
              entry.y = box->y;
              entry.width = box->width;
              entry.height = box->height;
              g_free(box);
            }
            g_object_unref(component);
          }
          entries->push_back(std::move(entry));
          g_object_unref(item);
        }
        g_object_unref(menu);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return entries;
}

}  // namespace

std::optional<std::vector<MenuEntry>> shown_menu(const std::string& app, double seconds) {
  static std::once_flag started;
  std::call_once(started, [] { atspi_init(); });
  std::optional<std::vector<MenuEntry>> entries;
  eventually([&] { return (entries = read_menu(app)).has_value(); }, seconds);
  return entries;
}

}  // namespace tandrel::desktop::flows

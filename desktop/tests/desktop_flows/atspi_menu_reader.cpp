// atspi_menu_reader APP SECONDS: prints the entries of the popup menu that the application named
// APP shows, read off the desktop's accessibility bus as a screen reader reads them, one line an
// entry: "entry", its role, x, y, width and height on the screen and its name, split by tabs.
// Exits 0 once a menu shows (its entries printed), 1 when none shows within SECONDS, 2 when the
// accessibility bus cannot be reached (the reason on standard error). A program of its own: the
// accessibility library ends the process that uses it when the bus does not answer in time.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string role;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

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
// parts (a page's whole tree) are not walked.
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

std::optional<std::vector<Entry>> read_menu(const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<std::vector<Entry>> entries;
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
          Entry entry;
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

// The bus's address as a screen reader finds it, asked of the session bus, which starts the
// accessibility bus when nothing has yet.
std::optional<std::string> bus_address(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    why = error ? error->message : "no session bus";
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    why = error ? error->message : "no answer from org.a11y.Bus";
    g_clear_error(&error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = address;
  g_variant_unref(reply);
  if (!out) why = "org.a11y.Bus named no address";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: atspi_menu_reader APP SECONDS\n");
    return 2;
  }
  const std::string app = argv[1];
  const double seconds = std::atof(argv[2]);
  std::string why;
  const auto address = bus_address(why);
  if (!address) {
    std::fprintf(stderr, "no accessibility bus: %s\n", why.c_str());
    return 2;
  }
  setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
  if (atspi_init() < 0) {
    std::fprintf(stderr, "the accessibility library did not start\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    if (const auto entries = read_menu(app)) {
      for (const Entry& e : *entries) {
        std::printf("entry\t%s\t%d\t%d\t%d\t%d\t%s\n", e.role.c_str(), e.x, e.y, e.width, e.height,
                    e.name.c_str());
      }
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Focus projects: saved, listed and archived.
#include <string>

#include "app/focus/focus_service.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

// Command names come from the sig types, so a body is tied to its name and argument types in one
// place.
void register_focus_commands(CommandTable& table) {
  using command_support::add_sync;
  using Text = std::string;
  // The input is read as one argument before the body runs, so a failed read saves nothing.
  add_sync<sig::SaveFocusProject>(table, [](FocusService& s, const FocusProjectInputDto& input) {
    return s.save_focus_project(input);
  });
  add_sync<sig::ListFocusProjects>(table, [](FocusService& s) { return s.list_focus_projects(); });
  add_sync<sig::ArchiveFocusProject>(
      table, [](FocusService& s, const Text& id) { return s.archive_focus_project(id); });
}

}  // namespace tandrel::desktop

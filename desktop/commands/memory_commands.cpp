// The memory: manual notes, todos, archiving and the review of memory candidates.
#include <string>

#include "app/memory/memory_service.h"
#include "app/wire/memory_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

// Each handler hands its arguments to MemoryService unchanged and returns the service's answer as
// it is. All are registered with add_sync, so a service call that became slow would hold the
// command thread; work that waits on a model belongs under add_async, as in the thread and rule
// groups.
void register_memory_commands(CommandTable& table) {
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::AddMemoryNote>(table, [](MemoryService& m, const MemoryDraftDto& draft) {
    return m.add_memory_note(draft);
  });
  add_sync<sig::ToggleTodo>(table,
                            [](MemoryService& m, const Text& id) { return m.toggle_todo(id); });
  add_sync<sig::ArchiveMemoryItem>(
      table, [](MemoryService& m, const Text& id) { return m.archive_memory_item(id); });
  add_sync<sig::ListPendingMemoryCandidates>(
      table, [](MemoryService& m) { return m.list_pending_memory_candidates(); });
  // Whether the id names a candidate still pending is left to the service.
  add_sync<sig::ApproveMemoryCandidate>(
      table, [](MemoryService& m, const Text& id) { return m.approve_memory_candidate(id); });
  add_sync<sig::RejectMemoryCandidate>(
      table, [](MemoryService& m, const Text& id) { return m.reject_memory_candidate(id); });
}

}  // namespace tandrel::desktop

// Thread lines: the list, its refresh and one line's retry, which wait on the model and so run
// asynchronously, and the user's feedback on a line.
#include <optional>
#include <string>

#include "app/threads/thread_service.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_thread_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::ListThreadLines>(table, [](ThreadService& t) { return t.list_thread_lines(); });
  add_async<sig::RefreshThreadLines>(table, "主线刷新任务执行失败：{}",
                                     [](ThreadService& t) { return t.refresh_thread_lines(); });
  add_async<sig::RetryThreadLine>(
      table, "主线重试任务执行失败：{}",
      [](ThreadService& t, const Text& id) { return t.retry_thread_line(id); });
  add_sync<sig::ReportThreadLineFeedback>(
      table, [](ThreadService& t, const Text& id, const std::optional<Text>& reason) {
        return t.report_thread_line_feedback(id, reason);
      });
}

}  // namespace tandrel::desktop

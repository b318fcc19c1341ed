// The transport-neutral core of the shell: every call from a page, whatever carried it, enters
// here by name with its JSON arguments and gets exactly one answer. Synchronous commands run one
// at a time, in order of arrival, on a command thread of their own (so a slow one never holds
// the UI loop); asynchronous ones run on a small pool beside them. Commands that talk to a mail
// server (syncs, bodies, attachments, sending) run on mailbox threads of their own, so that a
// server that answers slowly or not at all never keeps the page from its answers; and on the
// lane of threads of the server they wait for (one per account, one per account's sending, one
// for the commands that reach every account), so that it never keeps another account's
// commands or a send from theirs either. The commands that only change windows run on a window
// thread of their own: a service command may be waiting for a window to show (a bubble
// delivery), which must not wait for it in turn.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "desktop/shell/core/command_table.h"
#include "desktop/shell/core/mailbox_lanes.h"
#include "desktop/shell/core/shell.h"
#include "desktop/shell/core/worker_pool.h"

namespace tandrel::desktop {

// Receives the one answer of a call, on a command thread or a pool thread.
using CommandAnswer = std::function<void(CommandOutcome)>;

inline constexpr size_t kAsyncCommandThreads = 4;
// Per lane of the mailbox threads.
inline constexpr size_t kMailboxThreads = 4;

// The answer of a call the core did not run because it was stopping.
inline constexpr std::string_view kStoppedBeforeRunText =
    "坦德尔正在退出，这一步没有执行：请等坦德尔重新运行后再做一次";

class ShellCore {
 public:
  ShellCore(CommandTable table, std::shared_ptr<AppState> state, ShellHandle app,
            size_t async_threads = kAsyncCommandThreads, size_t mailbox_threads = kMailboxThreads);
  // Stops (see stop).
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Hands the call to its command and returns at once. False for a name the table does not
  // hold: nothing runs and nothing is answered. Otherwise `answer` is called exactly once, later,
  // with the command's outcome; a handler that throws gives the command's join text (or, for a
  // command without one, "Command {} failed: {}"). An error text has every secret the service
  // knows replaced by "***". A call dropped unrun because the core stops (made while stopping,
  // or still queued then) is answered with kStoppedBeforeRunText. With `drain`, a
  // command whose answer can leave in pieces hands them to it while it runs, and its outcome
  // holds what is left (CommandEnv::answer_drain).
  bool dispatch(std::string name, JsonValue args, std::string window, CommandAnswer answer,
                std::shared_ptr<const JsonDrain> drain = nullptr);
  // dispatch, answering an unknown name with "Command {} not found" (the name as sent).
  void invoke(std::string name, JsonValue args, std::string window, CommandAnswer answer,
              std::shared_ptr<const JsonDrain> drain = nullptr);

  // Runs a job of the shell's own that talks to every account's mail server (the start-up body
  // refetch) on the mailbox threads of the commands that reach every account; false when
  // stopping.
  bool run_mailbox_job(std::function<void()> job);
  // Runs a job of the shell's own that reaches no mail server (the start-up read of the mail
  // heads) on the threads of the asynchronous commands; false when stopping.
  bool run_job(std::function<void()> job);

  // Refuses new calls, waits for the running ones and drops the queued ones (each answered with
  // kStoppedBeforeRunText). Idempotent.
  void stop();

  const CommandTable& table() const { return table_; }
  const ShellHandle& app() const { return app_; }
  const std::shared_ptr<AppState>& state() const { return state_; }

 private:
  const CommandTable table_;
  const std::shared_ptr<AppState> state_;
  const ShellHandle app_;
  WorkerPool command_thread_;
  WorkerPool window_thread_;
  WorkerPool pool_;
  // Finds the lane of each mailbox command (which may read the store) off the caller's thread.
  WorkerPool lane_router_;
  MailboxLanes mailbox_lanes_;
};

}  // namespace tandrel::desktop

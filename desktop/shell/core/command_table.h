// The one table of commands the pages may call: for each name its kind, its handler and, for an
// asynchronous one, the text its call is rejected with when its job cannot complete.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/compose/app_services.h"
#include "core/json/writer.h"
#include "core/util/expected.h"
#include "desktop/shell/core/shell.h"
#include "desktop/shell/core/shell_command_args.h"

namespace tandrel::desktop {

class BubblePublisher;
struct CloudState;
class StartupGate;
class TrayBlinker;

// The state every command that needs a service reads; the services are those the composition
// root (app/compose/app_services.h) built, and the shell's end resets them together.
struct AppState {
  AppServices services;
  // The run's cloud configuration (desktop/commands/cloud_commands.h); null until setup has
  // registered it, and the cloud commands answer with the state-not-managed text meanwhile.
  std::shared_ptr<const CloudState> cloud;
  // Set only by the tray menu's quit item.
  std::atomic<bool> quit{false};
  // Opened by the first answered snapshot (desktop/shell/core/startup_gate.h); null where the
  // start leaves nothing waiting for it.
  std::shared_ptr<StartupGate> startup_gate;
  // The tray icon's blinker (desktop/shell/core/tray_blinker.h); null where the shell has none.
  std::shared_ptr<TrayBlinker> blinker;
  // The service's bubble sink (desktop/shell/core/bubble_publisher.h), told by the bubble page
  // which bubbles it shows; null where the shell has none.
  std::shared_ptr<BubblePublisher> bubbles;
};

// A command's answer: the JSON text of its value, or its error text (sent as a JSON string).
using CommandOutcome = Expected<std::string, std::string>;

// What a handler is given for one call. Everything is borrowed for the length of the call; an
// asynchronous handler runs on a pool thread while `state` is held by the dispatcher.
struct CommandEnv {
  const CommandArgs& args;
  const std::shared_ptr<AppState>& state;
  const ShellHandle& app;
  // The label of the calling window.
  std::string_view window;
  // Where a long answer may leave in pieces while it is written (JsonDrain), when the shell's
  // transport sends it so; the outcome then holds only what is left after them. Null: the
  // answer is kept whole.
  const JsonDrain* answer_drain = nullptr;
};

enum class CommandKind { Sync, Async };

// Whose mail server a mailbox command waits for, and so which lane of the mailbox threads it
// runs in: the account its "id" names, the account of the mail event its "eventId" names, the
// sending of the account of the outgoing message its "id" names, or every account.
enum class MailboxLane { Account, EventAccount, Sending, Everyone };

using CommandHandler = std::function<CommandOutcome(const CommandEnv&)>;

struct CommandSpec {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  CommandHandler handler;
  // Asynchronous commands: the rejection when the job throws, "{}" holding the failure's
  // description. Empty: the command has none of its own.
  std::string join_text = {};
  // The command talks to a mail server: it runs on the shell's mailbox threads, whatever its
  // kind, so that a slow server never holds the threads that answer the page; and in the lane
  // of the server it talks to, so that it never holds another account's commands either.
  bool mailbox_io = false;
  MailboxLane mailbox_lane = MailboxLane::Everyone;
  // The command only changes windows and the tray (a synchronous one): it runs on the shell's
  // window thread, in order of arrival, so that it never waits behind a service command (one
  // that may itself be waiting for a window to show).
  bool window_only = false;
  // The command answers with the snapshot: its answer, the first page's first read, opens the
  // state's start-up gate.
  bool reads_snapshot = false;
};

class CommandTable {
 public:
  // Adds the command; false (the table unchanged) when the name is already taken.
  bool add(CommandSpec spec);
  // The command of exactly this name (bytes compared, case-sensitive), or null.
  const CommandSpec* find(std::string_view name) const;
  // Every command in the order added.
  const std::vector<CommandSpec>& commands() const { return specs_; }

 private:
  std::vector<CommandSpec> specs_;
  std::map<std::string, size_t, std::less<>> by_name_;
};

}  // namespace tandrel::desktop

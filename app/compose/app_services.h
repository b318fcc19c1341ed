// The composition root: builds the shared context and, over it, the application service and the
// feature services split out of it, once per run. Both shell back ends (through start_app_core),
// the benches and the tests open the services here; nothing else in app/ includes this header,
// so a feature never reaches the others through it. It lives in app/ rather than desktop/ because
// the app tests and the benches build the same services without any shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace tandrel {

class AiService;
class BubbleSink;
class CredentialStore;
class FocusService;
class MemoryService;
class NotifyService;
class Service;
class SettingsService;
struct ServiceContext;
class ViewService;
class WakeupService;

// The version a service reports when none is given.
inline constexpr std::string_view kDefaultAppVersion = "0.2.1";

struct ServiceOptions {
  // None: an in-memory database.
  std::optional<std::filesystem::path> database_path;
  // None: kDefaultAppVersion.
  std::optional<std::string> app_version;
  // A given store is used unchanged and makes the service use the doing-nothing delivery
  // adapters. None (null): the keychain with a database path, else an empty memory store.
  std::shared_ptr<CredentialStore> credential_store;
  // None (null): NoopBubbleSink.
  std::shared_ptr<BubbleSink> bubble_sink;
};

// Every service of one run. Each holds the context; `settings` also holds `notify`, whose channel
// rows follow the settings; `focus` holds `wakeups` through its ports, as a save places or
// cancels the project's wake-ups; `service` holds `notify`, `settings`, `memory`, `ai`, `wakeups`
// and `focus`, for the operations still on it that deliver reminders, reach the settings, review
// memory candidates or run the aggregator, show the AI chain or summarise the inbox, place or
// cancel wake-ups, and save or list focus projects; `views` holds `notify` and `service`, as the
// snapshot reads what the others list.
struct AppServices {
  std::shared_ptr<ServiceContext> context;
  std::shared_ptr<Service> service;
  std::shared_ptr<NotifyService> notify;
  std::shared_ptr<SettingsService> settings;
  std::shared_ptr<ViewService> views;
  std::shared_ptr<MemoryService> memory;
  std::shared_ptr<AiService> ai;
  std::shared_ptr<WakeupService> wakeups;
  std::shared_ptr<FocusService> focus;

  // The service of one type, picked by the type of a null pointer: a command body names the
  // service it needs by its first parameter's type, and the command table looks it up here.
  const std::shared_ptr<Service>& of(Service*) const { return service; }
  const std::shared_ptr<NotifyService>& of(NotifyService*) const { return notify; }
  const std::shared_ptr<SettingsService>& of(SettingsService*) const { return settings; }
  const std::shared_ptr<ViewService>& of(ViewService*) const { return views; }
  const std::shared_ptr<MemoryService>& of(MemoryService*) const { return memory; }
  const std::shared_ptr<AiService>& of(AiService*) const { return ai; }
  const std::shared_ptr<WakeupService>& of(WakeupService*) const { return wakeups; }
  const std::shared_ptr<FocusService>& of(FocusService*) const { return focus; }

  // Lets go of every service (the shell's end); a job still running keeps its own share.
  void reset() { *this = AppServices{}; }

  // Builds the services: opens the store (in memory without a path), clears a store that holds
  // only demonstration mailboxes, builds the AI runtime from the environment and the core
  // context, seeds the user settings from the first mailbox account, chooses the adapters, moves
  // plain IMAP and SMTP passwords into the credential store, loads the stored settings and secrets
  // and refreshes the group-robot channel. A store, environment or client failure is returned as
  // AppError::Core; what the stored entries cannot give is only noted in the audit log.
  static AppResult<AppServices> open(ServiceOptions options);
};

}  // namespace tandrel

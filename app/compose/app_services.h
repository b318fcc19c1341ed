// The composition root: builds the shared context and, over it, every feature service, once per
// run. Both shell back ends (through start_app_core),
// the benches and the tests open the services here; nothing else in app/ includes this header,
// so a feature never reaches the others through it. It lives in app/ rather than desktop/ because
// the app tests and the benches build the same services without any shell.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace tandrel {

class AgentService;
class AiService;
class AskService;
class AssignmentService;
class BubbleSink;
class ChatService;
class CloudService;
class CredentialStore;
class DecisionService;
class FocusService;
class MailService;
class MemoryService;
class NotifyService;
class RuleService;
class SettingsService;
struct ServiceContext;
class ThreadService;
struct ToastIcon;
struct ToastRequest;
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
  // What the desktop's toasts carry when they reach the desktop (see OsToastNotifier): the
  // product icon (none: no image), and what the "open" action does (none: toasts have no such
  // action). Called on the notifier's thread with the request of the toast that was opened.
  std::shared_ptr<const ToastIcon> toast_icon;
  std::function<void(const ToastRequest&)> toast_opened;
};

// Every service of one run. Each holds the context and owns its feature's state. A feature service
// calls another only through the ports it is built with, bound in AppServices::open to the
// service that owns the operation; what each one reaches is listed beside its member. Every port
// points at a service built before the one that calls it, so no share cycle forms; the agent is
// built last. Below every service sits the settings store (app/settings/settings_store.h), which
// every setting and secret is written through: the notify ports and the settings and cloud
// services reach it. The settings and cloud services are lent the AI runtime, and the features
// that route model tasks are handed its read face; the AI service owns it.
struct AppServices {
  std::shared_ptr<ServiceContext> context;
  // Owns the channel state (the robot's settings, the switches, the cloud switch) and the senders.
  // Ports: the settings store's refusal, its secret writes and its blob write.
  std::shared_ptr<NotifyService> notify;
  // Owns the live settings and the settings store; lent the AI runtime. Ports: the AI keys and
  // section as stored (ai), the robot's settings, its channel row, the switches and the cloud
  // switch (notify).
  std::shared_ptr<SettingsService> settings;
  // Ports: the channel list and the cloud switch (notify), which asks are listed (asks), the
  // settings view, its unreadable notice and the settings-load state (settings), the AI status
  // and run rows (ai).
  std::shared_ptr<ViewService> views;
  std::shared_ptr<MemoryService> memory;
  // Owns the AI runtime. Ports: the decision extraction after an AI pass (decisions), the delivery
  // (notify), the candidate asks (asks).
  std::shared_ptr<AiService> ai;
  std::shared_ptr<WakeupService> wakeups;
  // Ports: the project's wake-ups (wakeups).
  std::shared_ptr<FocusService> focus;
  // Ports: the user settings (their read face), a channel row and the bubble window (notify).
  std::shared_ptr<AskService> asks;
  // Lent the settings store, the live settings and the AI runtime. Ports: the settings blob
  // (settings), the approval ask (asks).
  std::shared_ptr<CloudService> cloud;
  // Ports: the candidate asks (asks).
  std::shared_ptr<RuleService> rules;
  // Ports: the deadline wake-ups and their cancelling (wakeups).
  std::shared_ptr<DecisionService> decisions;
  // Ports: the retry wake-up (wakeups), the contact proposals after a refresh (memory), the
  // candidate asks (asks).
  std::shared_ptr<ThreadService> threads;
  // Owns its senders. Ports: the decision extraction (decisions), the AI batch (ai), the reminder
  // delivery (notify), the candidate asks (asks), the first-scan rule suggestions (rules), the
  // thread-line refresh (threads), the mailbox passwords and the user settings (settings).
  std::shared_ptr<MailService> mail;
  // Ports: the assignment asks and the candidate asks (asks), the assignment wake-ups and their
  // cancelling (wakeups), the follow-up draft (mail).
  std::shared_ptr<AssignmentService> assignments;
  // Ports: what the chat tools call of focus, asks, wakeups, threads, settings, decisions, ai,
  // rules, assignments and mail.
  std::shared_ptr<ChatService> chat;
  // Owns the tick time. Ports: what the tick, the wake-ups, the ask answers and the bubble
  // responses call or read of mail, ai, asks, assignments, chat, cloud, decisions, memory, notify,
  // rules, settings, threads and wakeups.
  std::shared_ptr<AgentService> agent;

  // The service of one type, picked by the type of a null pointer: a command body names the
  // service it needs by its first parameter's type, and the command table looks it up here.
  const std::shared_ptr<NotifyService>& of(NotifyService*) const { return notify; }
  const std::shared_ptr<SettingsService>& of(SettingsService*) const { return settings; }
  const std::shared_ptr<ViewService>& of(ViewService*) const { return views; }
  const std::shared_ptr<MemoryService>& of(MemoryService*) const { return memory; }
  const std::shared_ptr<AiService>& of(AiService*) const { return ai; }
  const std::shared_ptr<AskService>& of(AskService*) const { return asks; }
  const std::shared_ptr<CloudService>& of(CloudService*) const { return cloud; }
  const std::shared_ptr<RuleService>& of(RuleService*) const { return rules; }
  const std::shared_ptr<DecisionService>& of(DecisionService*) const { return decisions; }
  const std::shared_ptr<ThreadService>& of(ThreadService*) const { return threads; }
  const std::shared_ptr<WakeupService>& of(WakeupService*) const { return wakeups; }
  const std::shared_ptr<FocusService>& of(FocusService*) const { return focus; }
  const std::shared_ptr<MailService>& of(MailService*) const { return mail; }
  const std::shared_ptr<AssignmentService>& of(AssignmentService*) const { return assignments; }
  const std::shared_ptr<ChatService>& of(ChatService*) const { return chat; }
  const std::shared_ptr<AgentService>& of(AgentService*) const { return agent; }

  // Lets go of every service (the shell's end); a job still running keeps its own share.
  void reset() { *this = AppServices{}; }

  // Runs the start-up maintenance and makes the features' state (opens the store, in memory
  // without a path; clears a store that holds only demonstration mailboxes; builds the AI runtime
  // from the environment and the core engine over it; seeds the user settings from the first
  // mailbox account; chooses the adapters; moves plain IMAP and SMTP passwords into the credential
  // store), then wires the services, then loads the stored settings and secrets and refreshes the
  // group-robot channel. A store, environment or client failure is returned as AppError::Core;
  // what the stored entries cannot give is only noted in the audit log.
  static AppResult<AppServices> open(ServiceOptions options);
};

}  // namespace tandrel

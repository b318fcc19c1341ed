#include "app/compose/app_services.h"

#include <functional>
#include <utility>

#include "app/agent/agent_service.h"
#include "app/ai/ai_service.h"
#include "app/ai/ai_status.h"
#include "app/ai/routed_classifier.h"
#include "app/asks/ask_service.h"
#include "app/assignments/assignment_service.h"
#include "app/audit_note.h"
#include "app/chat/chat_service.h"
#include "app/cloud/cloud_service.h"
#include "app/credentials/credential_store.h"
#include "app/decisions/decision_service.h"
#include "app/focus/focus_service.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/mailbox_sync.h"
#include "app/mail/reply_drafting.h"
#include "app/mail/smtp_sending.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/transport_adapters.h"
#include "app/memory/memory_service.h"
#include "app/notify/adapters.h"
#include "app/notify/channel_state.h"
#include "app/notify/notify_service.h"
#include "app/rules/rule_service.h"
#include "app/service_context.h"
#include "app/settings/live_settings.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/stored/user_settings_defaults.h"
#include "app/threads/thread_service.h"
#include "app/views/view_service.h"
#include "app/wakeups/wakeup_service.h"
#include "app/wire/core_views.h"
#include "app/wire/rule_views.h"
#include "core/model/openai_config.h"
#include "core/records/agent_ask.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Binds a port to an operation of a service built before the one that calls it. The port holds
// that service by share: calls only go to services built earlier, so no share cycle forms.
// The port's own std::function type fixes the signature, so one form serves plain and const
// operations alike.
template <class S, class Op>
auto bind_op(std::shared_ptr<S> service, Op op) {
  return [service = std::move(service), op](auto&&... args) -> decltype(auto) {
    return std::invoke(op, *service, std::forward<decltype(args)>(args)...);
  };
}

// Demonstration data is recognised by the two seeded ids, or by a credential reference naming a
// demonstration entry. Only texts in the reference form are examined: a plain password that
// happens to contain "demo" must never get a real store emptied.
bool is_demo_mailbox(const MailboxAccount& account) {
  if (account.id == "mailbox-personal" || account.id == "mailbox-demo") return true;
  if (!account.credential_ref) return false;
  const auto ref = trim_unicode_whitespace(*account.credential_ref);
  return ref.starts_with(kCredentialRefPrefix) && ref.find("demo") != std::string_view::npos;
}

AiRuntime runtime_from_env(const std::optional<OpenAiConfig>& config) {
  if (!config) return AiRuntime::local_heuristic();
  AiRuntime r;
  r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
  r.base_url = r.capable_base_url = r.fast_base_url = config->base_url;
  r.text_model = r.capable_model = r.fast_model = config->model;
  r.vision_base_url = config->vision_base_url;
  r.vision_model = config->vision_model;
  r.capable_api_key = config->api_key;
  r.fast_api_key = config->api_key;
  r.api_key_masked = r.capable_api_key_masked = r.fast_api_key_masked = config->masked_api_key();
  r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = true;
  // A vision endpoint on another host gets no key from the text key (see the configuration).
  if (!config->vision_api_key.empty()) {
    r.vision_api_key = config->vision_api_key;
    r.vision_api_key_masked = config->masked_vision_api_key();
    r.vision_api_key_set = true;
  } else {
    r.vision_api_key_masked = "未配置";
  }
  r.enabled = r.image_recognition_enabled = true;
  return r;
}

// A password an account still keeps in the clear, and the notes of its move.
struct PlainPassword {
  CredentialKind kind;
  std::optional<std::string> MailboxAccount::*field;
  std::string_view moved_action;
  std::string_view failed_action;
};

constexpr PlainPassword kPlainPasswords[] = {
    {CredentialKind::Imap, &MailboxAccount::credential_ref, "迁移邮箱凭据到钥匙串",
     "邮箱凭据迁移失败"},
    {CredentialKind::Smtp, &MailboxAccount::smtp_credential_ref, "迁移 SMTP 凭据到钥匙串",
     "SMTP 凭据迁移失败"},
};

// Writes each plain IMAP and SMTP password (trimmed) to the credential store and keeps its
// reference instead. A refused write is only noted: the account keeps that password and the
// next start tries again. True when any password moved.
AppResult<bool> move_plain_passwords(SqliteStore& db, CredentialStore& credentials) {
  auto accounts = db.list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  bool any = false;
  for (auto& account : *accounts) {
    std::vector<std::string_view> moved;
    for (const PlainPassword& plain : kPlainPasswords) {
      std::optional<std::string>& field = account.*plain.field;
      if (!field) continue;
      auto password = trim_to_option(*field);
      if (!password || password->starts_with(kCredentialRefPrefix)) continue;
      // Known to the redaction even while it stays in the clear.
      db.secrets()->add(*password);
      const auto key = CredentialKey::make(plain.kind, account.id);
      if (auto w = credentials.write(key, *password); !w) {
        if (auto n = record_audit_note(db, "note", plain.failed_action, w.error().to_string(),
                                       account.id);
            !n) {
          return unexpected(std::move(n).error());
        }
        continue;
      }
      field = key.to_ref();
      moved.push_back(plain.moved_action);
    }
    if (moved.empty()) continue;
    account.updated_at = now_utc();
    if (auto r = db.upsert_mailbox_account(account); !r) {
      return unexpected(core_error(std::move(r).error()));
    }
    for (std::string_view action : moved) {
      if (auto n = record_audit_note(db, "note", action, account.email, account.id); !n) {
        return unexpected(std::move(n).error());
      }
    }
    any = true;
  }
  return any;
}

// Opens the store (in memory without a path: tests and previews). A store whose mailboxes are
// all demonstration ones is wiped, so that sample data is never carried into the first real
// account. Store failures as AppError::Core.
AppResult<std::shared_ptr<SqliteStore>> open_store(
    const std::optional<std::filesystem::path>& database_path) {
  auto opened = database_path ? SqliteStore::open(*database_path) : SqliteStore::open_in_memory();
  if (!opened) return unexpected(core_error(std::move(opened).error()));
  std::shared_ptr<SqliteStore> store = std::move(*opened);
  auto accounts = store->list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  bool all_demo = !accounts->empty();
  for (const auto& a : *accounts) all_demo = all_demo && is_demo_mailbox(a);
  if (all_demo) {
    if (auto r = store->reset_all_data(); !r) return unexpected(core_error(std::move(r).error()));
  }
  return store;
}

// Until settings are loaded, the first account in e-mail order stands for the user's mailbox.
AppResult<UserSettings> first_account_settings(SqliteStore& db) {
  UserSettings settings;
  auto accounts = db.list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  if (!accounts->empty()) {
    const auto& first = accounts->front();
    settings.email = first.email;
    settings.imap_host = first.imap_host.value_or("");
    settings.imap_port = first.imap_port.value_or(UserSettingsDefaults::imap_port);
    settings.body_cache_policy = first.body_cache_policy;
  }
  return settings;
}

// Toasts and webhooks reach outside only in real mode; otherwise they are do-nothing stand-ins.
// The bubble sink is the one given, else a doing-nothing one. A webhook client that cannot be
// built is returned as AppError::Core.
AppResult<NotifyService::Senders> notify_senders_for(const ServiceOptions& options,
                                                     bool real_mode) {
  NotifyService::Senders senders;
  if (real_mode) {
    senders.toast_notifier = std::make_shared<OsToastNotifier>(
        kToastTimeLimit,
        options.toast_icon ? std::optional<ToastIcon>(*options.toast_icon) : std::nullopt,
        options.toast_opened);
  } else {
    senders.toast_notifier = std::make_shared<NoopToastNotifier>();
  }
  senders.bubble_sink =
      options.bubble_sink ? options.bubble_sink : std::make_shared<NoopBubbleSink>();
  if (real_mode) {
    auto client = build_webhook_client();
    if (!client) return unexpected(core_error(std::move(client).error()));
    senders.webhook_sender = std::make_shared<HttpWebhookSender>(std::move(*client));
  } else {
    senders.webhook_sender = std::make_shared<NoopWebhookSender>();
  }
  return senders;
}

// Plain mailbox passwords move into the credential store. Once any has moved, the file is rebuilt
// so the replaced rows' bytes do not stay in its free pages; a failed rebuild is only noted, the
// passwords are in the credential store either way. Then a message left in "sending" by a
// process that stopped mid-send, which would stay locked forever, is failed. Store and note
// failures are returned.
AppResult<void> tidy_store(SqliteStore& db, CredentialStore& credentials) {
  auto moved = move_plain_passwords(db, credentials);
  if (!moved) return unexpected(std::move(moved).error());
  if (*moved) {
    if (auto v = db.vacuum(); !v) {
      if (auto n = record_audit_note(db, "note", "清理数据库空闲页失败", v.error().to_string(),
                                     "storage");
          !n) {
        return unexpected(std::move(n).error());
      }
    }
  }
  if (auto r = fail_interrupted_sends(db); !r) return unexpected(std::move(r).error());
  return {};
}

// What the start-up leaves for the wiring: the shared context and each feature's own state, made
// before any service because the core engine and its privacy gate already read some of it.
struct StartUp {
  std::shared_ptr<ServiceContext> context;
  // The AI service's; the core's classifier routes every mail over it.
  SharedAiRuntime ai_runtime;
  // The settings service's; the privacy gate reads the privacy level from it.
  std::shared_ptr<LiveSettings> live_settings;
  // The notify service's, with its senders.
  std::shared_ptr<ChannelState> channel_state;
  NotifyService::Senders notify_senders;
  // The mail service's.
  MailService::Senders mail_senders;
  // When this run started, for the snapshot's uptime.
  UtcTime started_at;
};

// The start-up maintenance and the making of the state, everything that runs once before any
// service exists: opens the store (in memory without a path), clears a store that holds only
// demonstration mailboxes, builds the AI runtime from the environment and the core engine over
// it, seeds the user settings from the first mailbox account, chooses the credential store and
// the senders, moves plain IMAP and SMTP passwords into the credential store and fails the sends
// a stopped process left unfinished. A store, environment or client failure is returned.
AppResult<StartUp> start_up(const ServiceOptions& options) {
  const bool real_mode = options.database_path.has_value() && !options.credential_store;

  auto store = open_store(options.database_path);
  if (!store) return unexpected(std::move(store).error());

  // The AI runtime starts from the environment; stored settings are laid over it at the end.
  auto env = read_openai_env_config();
  if (!env) return unexpected(core_error(std::move(env).error()));
  auto runtime = std::make_shared<RwLock<AiRuntime>>(runtime_from_env(*env));

  // The classifier shares the service's runtime, so a settings change reaches the pipeline too.
  CoreOptions core_options;
  core_options.harness_budget_ms = 60000;
  core_options.max_reminder_attempts = 3;
  core_options.reminder_channel = ReminderChannel::System;
  core_options.remind_protected_mail = true;
  auto core = CoreEngine::create(
      std::move(*store), std::make_shared<RoutedClassifier>(AiRuntimeView(runtime)), core_options);
  if (!core) return unexpected(core_error(std::move(core).error()));

  auto settings = first_account_settings(*(*core)->store());
  if (!settings) return unexpected(std::move(settings).error());

  // The shared context and the features' own state. Toasts, webhooks and the Sent copy reach
  // outside only in real mode (a database file and no injected credential store); otherwise they
  // are do-nothing stand-ins.
  auto context = std::make_shared<ServiceContext>();
  context->core = std::move(*core);
  auto live_settings = std::make_shared<LiveSettings>();
  live_settings->user_settings.write([&](UserSettings& s) { s = std::move(*settings); });
  // The privacy gate reads the live setting, so a change holds for the next model task.
  context->core->set_mail_privacy_source([weak = std::weak_ptr<LiveSettings>(live_settings)] {
    const auto self = weak.lock();
    if (!self) return MailPrivacyMode::Standard;
    return self->user_settings.read(
        [](const UserSettings& s) { return mail_privacy_mode(s.privacy_level); });
  });
  context->credentials =
      options.credential_store ? options.credential_store : new_credential_store(real_mode);
  // Every secret the service learns is known to the store's redaction of error texts.
  const auto& secrets = context->core->store()->secrets();
  context->credentials->report_secrets_to(secrets);
  if (*env) {
    secrets->add((*env)->api_key);
    secrets->add((*env)->vision_api_key);
  }
  auto notify_senders = notify_senders_for(options, real_mode);
  if (!notify_senders) return unexpected(std::move(notify_senders).error());
  const UtcTime started_at = now_utc();
  auto channel_state = std::make_shared<ChannelState>();
  channel_state->channels.write(
      [](std::vector<ChannelEntry>& c) { c = notification_channel_catalog(false); });
  MailService::Senders mail_senders;
  mail_senders.mail_sender = std::make_shared<SmtpMailSender>();
  if (real_mode) {
    mail_senders.sent_archiver = std::make_shared<ImapSentArchiver>();
  } else {
    mail_senders.sent_archiver = std::make_shared<NoopSentArchiver>();
  }
  context->app_version = options.app_version.value_or(std::string(kDefaultAppVersion));

  if (auto r = tidy_store(*context->core->store(), *context->credentials); !r) {
    return unexpected(std::move(r).error());
  }

  return StartUp{.context = std::move(context),
                 .ai_runtime = std::move(runtime),
                 .live_settings = std::move(live_settings),
                 .channel_state = std::move(channel_state),
                 .notify_senders = std::move(*notify_senders),
                 .mail_senders = std::move(mail_senders),
                 .started_at = started_at};
}

// Every setting and secret is written through the settings store; the blob it writes reads the AI
// section and the local switches through the faces of their owners' state.
std::shared_ptr<SettingsStore> make_settings_store(const StartUp& start,
                                                   const AiRuntimeView& ai_view) {
  const std::shared_ptr<ServiceContext>& context = start.context;
  return std::make_shared<SettingsStore>(
      context->credentials, start.live_settings,
      SettingsStore::Sections{
          .ai = [runtime = ai_view] { return runtime.read(ai_settings_section); },
          .channels_off =
              [state = start.channel_state] {
                return channels_switched_off(state->channels.copy());
              },
      });
}

// The lower services: the notify, ask, memory, wakeup, focus, rule and decision services.
void wire_lower_services(AppServices& services, StartUp& start, const AiRuntimeView& ai_view,
                         const std::shared_ptr<SettingsStore>& settings_store) {
  const std::shared_ptr<ServiceContext>& context = start.context;
  // The lower services first: each is handed to the ones built after it.
  services.notify = std::make_shared<NotifyService>(
      context, start.channel_state, std::move(start.notify_senders),
      NotifyService::Ports{
          .check_settings_writable = bind_op(settings_store, &SettingsStore::check_writable),
          .store_secret = bind_op(settings_store, &SettingsStore::store_secret),
          .remove_secret = bind_op(settings_store, &SettingsStore::remove_secret),
          .persist_settings = bind_op(settings_store, &SettingsStore::persist_blob),
      });
  services.asks = std::make_shared<AskService>(
      context, AskService::Ports{
                   // Built before the settings service: the user settings through their read face.
                   .user_settings =
                       [settings = start.live_settings] { return settings->user_settings.copy(); },
                   .channel_on = bind_op(services.notify, &NotifyService::channel_on),
                   .publish_bubble = bind_op(services.notify, &NotifyService::publish_bubble),
               });
  services.memory = std::make_shared<MemoryService>(
      context, MemoryService::Ports{.derive_candidate_asks = bind_op(
                                        services.asks, &AskService::derive_candidate_asks)});
  services.wakeups = std::make_shared<WakeupService>(context);
  services.focus = std::make_shared<FocusService>(
      context,
      FocusService::Ports{
          .schedule_focus_due_wakeup =
              bind_op(services.wakeups, &WakeupService::schedule_focus_due_wakeup),
          .cancel_target_wakeups = bind_op(services.wakeups, &WakeupService::cancel_target_wakeups),
      });
  services.rules = std::make_shared<RuleService>(
      context, ai_view,
      RuleService::Ports{.derive_candidate_asks =
                             bind_op(services.asks, &AskService::derive_candidate_asks)});
  services.decisions = std::make_shared<DecisionService>(
      context, ai_view,
      DecisionService::Ports{
          .schedule_decision_deadline_wakeups =
              bind_op(services.wakeups, &WakeupService::schedule_decision_deadline_wakeups),
          .cancel_target_wakeups = bind_op(services.wakeups, &WakeupService::cancel_target_wakeups),
      });
}

// The AI service, then the settings and cloud services over it.
void wire_ai_and_settings(AppServices& services, StartUp& start,
                          const std::shared_ptr<SettingsStore>& settings_store) {
  const std::shared_ptr<ServiceContext>& context = start.context;
  // After the decisions and notify services its processing binds.
  services.ai = std::make_shared<AiService>(
      context, start.ai_runtime,
      AiService::Ports{
          .extract_decision = bind_op(services.decisions, &DecisionService::extract_decision),
          .dispatch_notifications =
              bind_op(services.notify, &NotifyService::dispatch_notifications),
          .derive_candidate_asks = bind_op(services.asks, &AskService::derive_candidate_asks),
          .store_secret = bind_op(settings_store, &SettingsStore::store_secret),
      });
  // After the AI and notify services whose state it loads, shows and saves.
  services.settings = std::make_shared<SettingsService>(
      context, settings_store, start.live_settings,
      SettingsService::Ports{.ai = services.ai, .notify = services.notify});
  services.cloud = std::make_shared<CloudService>(
      context, settings_store,
      CloudService::Ports{
          .read_settings_blob = bind_op(services.settings, &SettingsService::read_settings_blob),
          .post_agent_ask = bind_op(services.asks, &AskService::post_agent_ask),
          .hold_ai_keys = bind_op(services.ai, &AiService::hold_ai_keys),
          .take_pulled_ai_section = bind_op(services.ai, &AiService::take_pulled_section),
          .take_approved_ai_section = bind_op(services.ai, &AiService::take_approved_section),
          .take_user_settings = bind_op(services.settings, &SettingsService::take_user_settings),
      });
}

// The mail side: the thread, mail and assignment services.
void wire_mail_services(AppServices& services, StartUp& start, const AiRuntimeView& ai_view) {
  const std::shared_ptr<ServiceContext>& context = start.context;
  services.threads = std::make_shared<ThreadService>(
      context, ai_view,
      ThreadService::Ports{
          .schedule_thread_auto_retry =
              bind_op(services.wakeups, &WakeupService::schedule_thread_auto_retry),
          .propose_contact_memory_candidates =
              bind_op(services.memory, &MemoryService::propose_contact_memory_candidates),
          .derive_candidate_asks = bind_op(services.asks, &AskService::derive_candidate_asks),
      });
  services.mail = std::make_shared<MailService>(
      context, ai_view, std::move(start.mail_senders),
      MailService::Ports{
          .extract_decision = bind_op(services.decisions, &DecisionService::extract_decision),
          .auto_process_pending_with_ai =
              bind_op(services.ai, &AiService::auto_process_pending_with_ai),
          .dispatch_notifications =
              bind_op(services.notify, &NotifyService::dispatch_notifications),
          .suggest_first_scan_rules =
              bind_op(services.rules, &RuleService::suggest_first_scan_rules),
          .derive_candidate_asks = bind_op(services.asks, &AskService::derive_candidate_asks),
          .refresh_thread_lines = bind_op(services.threads, &ThreadService::refresh_thread_lines),
          .store_imap_password = bind_op(services.settings, &SettingsService::store_imap_password),
          .store_smtp_password = bind_op(services.settings, &SettingsService::store_smtp_password),
          .user_settings = bind_op(services.settings, &SettingsService::user_settings),
      });
  services.assignments = std::make_shared<AssignmentService>(
      context, ai_view,
      AssignmentService::Ports{
          .post_agent_ask = bind_op(services.asks, &AskService::post_agent_ask),
          .post_unmet_assignment_ask =
              bind_op(services.asks, &AskService::post_unmet_assignment_ask),
          .derive_candidate_asks = bind_op(services.asks, &AskService::derive_candidate_asks),
          .schedule_assignment_wakeup =
              bind_op(services.wakeups, &WakeupService::schedule_assignment_wakeup),
          .cancel_target_wakeups = bind_op(services.wakeups, &WakeupService::cancel_target_wakeups),
          .generate_reply_draft = bind_op(services.mail, &MailService::generate_reply_draft),
      });
}

// The chat service, then the view service over what the others show.
void wire_chat_and_views(AppServices& services, const StartUp& start,
                         const AiRuntimeView& ai_view) {
  const std::shared_ptr<ServiceContext>& context = start.context;
  services.chat = std::make_shared<ChatService>(
      context, ai_view,
      ChatService::Ports{
          .save_focus_project = bind_op(services.focus, &FocusService::save_focus_project),
          .archive_focus_project = bind_op(services.focus, &FocusService::archive_focus_project),
          .derive_candidate_asks = bind_op(services.asks, &AskService::derive_candidate_asks),
          .post_agent_ask = bind_op(services.asks, &AskService::post_agent_ask),
          .dismiss_agent_ask = bind_op(services.asks, &AskService::dismiss_agent_ask),
          .schedule_chat_thread_rescan =
              bind_op(services.wakeups, &WakeupService::schedule_chat_thread_rescan),
          .refresh_thread_lines = bind_op(services.threads, &ThreadService::refresh_thread_lines),
          .update_user_preference =
              bind_op(services.settings, &SettingsService::update_user_preference),
          .set_decision_item_status =
              bind_op(services.decisions, &DecisionService::set_decision_item_status),
          .extract_decision = bind_op(services.decisions, &DecisionService::extract_decision),
          .build_recent_inbox_summary =
              bind_op(services.ai, &AiService::build_recent_inbox_summary),
          .parse_rule_utterance = bind_op(services.rules, &RuleService::parse_rule_utterance),
          .save_user_assignment =
              bind_op(services.assignments, &AssignmentService::save_user_assignment),
          .review_user_assignment =
              bind_op(services.assignments, &AssignmentService::review_user_assignment),
          .parse_assignment_candidate =
              bind_op(services.assignments, &AssignmentService::parse_assignment_candidate),
          .create_assignment_candidate =
              bind_op(services.assignments, &AssignmentService::create_assignment_candidate),
          .save_outgoing_draft = bind_op(services.mail, &MailService::save_outgoing_draft),
          .compose_reply = bind_op(services.mail, &MailService::compose_reply),
          .save_composed_reply = bind_op(services.mail, &MailService::save_composed_reply),
          .count_events_pending_ai = bind_op(services.ai, &AiService::count_events_pending_ai),
      });
  // After the services whose views the snapshot takes.
  services.views = std::make_shared<ViewService>(
      context, start.started_at,
      ViewService::Ports{
          .settings_view = bind_op(services.settings, &SettingsService::settings_view),
          .settings_unreadable_notice =
              bind_op(services.settings, &SettingsService::settings_unreadable_notice),
          .settings_load_issue = bind_op(services.settings, &SettingsService::settings_load_issue),
          .cloud_on = bind_op(services.notify, &NotifyService::cloud_on),
          .channel_rows = bind_op(services.notify, &NotifyService::list_channels),
          .ai_runtime_status_counted = bind_op(services.ai, &AiService::ai_runtime_status_counted),
          .recent_harness_runs_over = bind_op(services.ai, &AiService::recent_harness_runs_over),
          .is_ask_listed = bind_op(services.asks, &AskService::is_ask_listed),
      });
}

// The agent service, over every feature it calls.
void wire_agent(AppServices& services) {
  const std::shared_ptr<ServiceContext>& context = services.context;
  // The top, last: it calls every feature below it.
  services.agent = std::make_shared<AgentService>(
      context,
      AgentService::Ports{
          .sync_watched_mailboxes = bind_op(services.mail, &MailService::sync_watched_mailboxes),
          .auto_process_pending_with_ai =
              bind_op(services.ai, &AiService::auto_process_pending_with_ai),
          .ai_enabled = bind_op(services.ai, &AiService::ai_enabled),
          .derive_candidate_asks = bind_op(services.asks, &AskService::derive_candidate_asks),
          .post_agent_ask = bind_op(services.asks, &AskService::post_agent_ask),
          .recent_ignored_count = bind_op(services.asks, &AskService::recent_ignored_count),
          .show_ask_bubbles = bind_op(services.asks, &AskService::show_ask_bubbles),
          .approve_assignment_candidate =
              bind_op(services.assignments, &AssignmentService::approve_assignment_candidate),
          .reject_assignment_candidate =
              bind_op(services.assignments, &AssignmentService::reject_assignment_candidate),
          .check_assignment = bind_op(services.assignments, &AssignmentService::check_assignment),
          .notify_assignment_check_failure =
              bind_op(services.assignments, &AssignmentService::notify_assignment_check_failure),
          .grant_body_access_once = bind_op(services.chat, &ChatService::grant_body_access_once),
          .replay_thread_refresh_to_chat =
              bind_op(services.chat, &ChatService::replay_thread_refresh_to_chat),
          .approve_cloud_changes = bind_op(services.cloud, &CloudService::approve_cloud_changes),
          .reject_cloud_changes = bind_op(services.cloud, &CloudService::reject_cloud_changes),
          .set_decision_item_status =
              bind_op(services.decisions, &DecisionService::set_decision_item_status),
          .approve_memory_candidate =
              bind_op(services.memory, &MemoryService::approve_memory_candidate),
          .reject_memory_candidate =
              bind_op(services.memory, &MemoryService::reject_memory_candidate),
          .run_notify_response_aggregator =
              bind_op(services.memory, &MemoryService::run_notify_response_aggregator),
          .dispatch_notifications =
              bind_op(services.notify, &NotifyService::dispatch_notifications),
          .approve_rule_candidate = bind_op(services.rules, &RuleService::approve_rule_candidate),
          .reject_rule_candidate = bind_op(services.rules, &RuleService::reject_rule_candidate),
          .suggest_first_scan_rules =
              bind_op(services.rules, &RuleService::suggest_first_scan_rules),
          .retry_unreadable_settings =
              bind_op(services.settings, &SettingsService::retry_unreadable_settings),
          .user_settings = bind_op(services.settings, &SettingsService::user_settings),
          .refresh_thread_lines = bind_op(services.threads, &ThreadService::refresh_thread_lines),
          .schedule_wakeup = bind_op(services.wakeups, &WakeupService::schedule_wakeup),
          .fill_backstop_wakeups = bind_op(services.wakeups, &WakeupService::fill_backstop_wakeups),
          .sweep_backstop_24h = bind_op(services.wakeups, &WakeupService::sweep_backstop_24h),
      });
}

// The wiring: builds every service over what the start-up left, the lower ones first, each handed
// the state it owns or is lent and its ports bound to services built before it, so each step
// below binds only to what the steps before it built. Only memory changes here.
AppServices wire_services(StartUp start) {
  AppServices services;
  services.context = start.context;
  // The AI runtime's read face, for the features that route model tasks; the AI service alone is
  // handed the runtime itself.
  const AiRuntimeView ai_view(start.ai_runtime);
  const std::shared_ptr<SettingsStore> settings_store = make_settings_store(start, ai_view);
  wire_lower_services(services, start, ai_view, settings_store);
  wire_ai_and_settings(services, start, settings_store);
  wire_mail_services(services, start, ai_view);
  wire_chat_and_views(services, start, ai_view);
  wire_agent(services);
  return services;
}

// The start-up's last step, once the settings service exists: the stored settings and secrets go
// over the defaults above, and the robot's channel row follows the webhook settings they bring.
// Never fails; what the stored entries cannot give is noted in the audit log.
void load_stored_settings(const AppServices& services) {
  services.settings->load_persisted_settings();
}

}  // namespace

AppResult<AppServices> AppServices::open(ServiceOptions options) {
  auto start = start_up(options);
  if (!start) return unexpected(std::move(start).error());
  AppServices services = wire_services(std::move(*start));
  load_stored_settings(services);
  return services;
}

}  // namespace tandrel

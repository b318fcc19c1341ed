// Shared pieces of the service tests: a clean AI environment, both model tiers on one scripted
// server, a mailbox draft, credential stores that refuse, the audit notes a service wrote, and
// the candidates left without an approval ask.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/compose/app_services.h"
#include "app/tests/test_seams.h"
#include "app/credentials/credential_store.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/transport_adapters.h"
#include "app/notify/adapters.h"
#include "app/notify/channel_state.h"
#include "app/service_context.h"
#include "app/settings/live_settings.h"
#include "core/time/utc_time.h"

namespace tandrel::testing_support {

// Every variable the AI environment reads; tests start without any of them.
inline void clear_ai_env() {
  for (const char* name :
       {"TANDREL_OPENAI_API_KEY", "OPENAI_API_KEY", "TANDREL_OPENAI_MODEL", "OPENAI_MODEL",
        "TANDREL_OPENAI_VISION_MODEL", "OPENAI_VISION_MODEL", "TANDREL_OPENAI_BASE_URL",
        "OPENAI_BASE_URL", "TANDREL_OPENAI_VISION_BASE_URL", "OPENAI_VISION_BASE_URL",
        "TANDREL_OPENAI_VISION_API_KEY", "OPENAI_VISION_API_KEY", "TANDREL_OPENAI_TIMEOUT_SECONDS",
        "TANDREL_OPENAI_MAX_BODY_CHARS", "TANDREL_OPENAI_MAX_IMAGES"}) {
    unsetenv(name);
  }
}

// One run's services as the tests reach them: every feature service of a fresh composition root
// by the name of its folder, and the shared state (the context's and the features' own) by the
// names of its fields. It holds the whole run, so a test that keeps it keeps every service.
struct TestApp {
  // Out of line (service_test_support.cpp): the state it reaches is held by the services, and
  // every test that includes this header would otherwise compile every service header too.
  explicit TestApp(AppServices opened);
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  const std::shared_ptr<ServiceContext>& context() const { return services.context; }
  AgentService& agent() const { return *services.agent; }
  AiService& ai() const { return *services.ai; }
  AskService& asks() const { return *services.asks; }
  AssignmentService& assignments() const { return *services.assignments; }
  ChatService& chat() const { return *services.chat; }
  CloudService& cloud() const { return *services.cloud; }
  DecisionService& decisions() const { return *services.decisions; }
  FocusService& focus() const { return *services.focus; }
  MailService& mail() const { return *services.mail; }
  MemoryService& memory() const { return *services.memory; }
  NotifyService& notify() const { return *services.notify; }
  RuleService& rules() const { return *services.rules; }
  SettingsService& settings() const { return *services.settings; }
  ThreadService& threads() const { return *services.threads; }
  ViewService& views() const { return *services.views; }
  WakeupService& wakeups() const { return *services.wakeups; }

  AppServices services;
  std::shared_ptr<CoreEngine>& core;
  RwLock<UserSettings>& user_settings;
  const SharedAiRuntime& ai_runtime;
  RwLock<std::vector<ChannelEntry>>& channels;
  std::shared_ptr<CredentialStore>& credentials;
  std::shared_ptr<ToastNotifier>& toast_notifier;
  std::shared_ptr<BubbleSink>& bubble_sink;
  std::shared_ptr<WebhookSender>& webhook_sender;
  RwLock<WebhookSettings>& webhook_settings;
  RwLock<bool>& cloud_on;
  std::shared_ptr<MailSender>& mail_sender;
  std::shared_ptr<SentArchiver>& sent_archiver;
  RwLock<std::optional<UtcTime>>& last_tick_at;
  std::string& app_version;
};

// Points both model tiers at the scripted model server at `base_url` (capable "gpt-4o" with key
// "sk-capable", fast "gpt-4o-mini" with "sk-fast") and turns the AI on.
inline void point_tiers_at(const SharedAiRuntime& runtime, const std::string& base_url) {
  runtime->write([&](AiRuntime& r) {
    r.capable_provider = r.fast_provider = "openai_compatible";
    r.capable_base_url = r.fast_base_url = base_url;
    r.capable_model = "gpt-4o";
    r.fast_model = "gpt-4o-mini";
    r.capable_api_key = "sk-capable";
    r.fast_api_key = "sk-fast";
    r.capable_api_key_set = r.fast_api_key_set = true;
    r.enabled = true;
  });
}
inline void point_tiers_at(TestApp& service, const std::string& base_url) {
  point_tiers_at(service.ai_runtime, base_url);
}

// A password account of me@corp.com on 127.0.0.1:993 that caches whole bodies; nothing connects
// to it.
inline MailboxDraftDto local_mailbox_draft() {
  MailboxDraftDto account;
  account.provider = "custom";
  account.email = "me@corp.com";
  account.imap_host = "127.0.0.1";
  account.imap_port = 993;
  account.auth_type = "password";
  account.body_cache_policy = "full";
  return account;
}

// A memory store whose writes and/or reads fail with an Adapter error.
class FailingCredentialStore final : public CredentialStore {
 public:
  FailingCredentialStore(bool fail_writes, bool fail_reads)
      : fail_writes_(fail_writes), fail_reads_(fail_reads) {}
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    if (fail_writes_) return unexpected(CoreError::Adapter("keychain write failed: refused"));
    return inner_.write(key, secret);
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    if (fail_reads_) return unexpected(CoreError::Adapter("keychain read failed: locked"));
    return inner_.read(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override { return inner_.remove(key); }

 private:
  bool fail_writes_;
  bool fail_reads_;
  MemoryCredentialStore inner_;
};

// Secrets in a map without any size limit, for the service's own limits.
class UnlimitedCredentialStore final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    secrets_[key.to_ref()] = std::string(secret);
    return {};
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    auto it = secrets_.find(key.to_ref());
    if (it == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  CoreResult<void> remove(const CredentialKey& key) override {
    secrets_.erase(key.to_ref());
    return {};
  }

 private:
  std::map<std::string, std::string> secrets_;
};

struct Note {
  std::string action;
  std::string emphasis;
  std::string target;
  bool operator==(const Note&) const = default;
};

inline void PrintTo(const Note& n, std::ostream* os) {
  *os << "{" << n.action << " | " << n.emphasis << " | " << n.target << "}";
}

inline std::string member(const JsonValue& metadata, std::string_view key) {
  const JsonValue* v = metadata.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string("<absent>");
}

// Every audit note of the service's store, oldest first.
inline std::vector<Note> audit_notes(TestApp& service) {
  std::vector<Note> out;
  auto rows = service.core->store()->list_audit_logs(1000);
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
  if (!rows) return out;
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
    if (member(it->metadata, "category") != "note") continue;
    out.push_back(Note{member(it->metadata, "action"), member(it->metadata, "emphasis"),
                       member(it->metadata, "target")});
  }
  return out;
}

// A classification reply of the scripted model that proposes one contact to remember.
inline std::string triage_reply_proposing(std::string_view title) {
  return R"({"importance":"normal","score":0.5,"reason":"报价进展","action_items":[],)"
         R"("memory_candidates":[{"kind":"contact","title":")" +
         std::string(title) +
         R"(","summary":"报价联系人","proposed_action":"remember","confidence":0.8}],)"
         R"("reminder":null,"used_memory_ids":[],"focus_project_ids":[]})";
}

// The ids of the pending memory, rule and assignment candidates of the service's store that
// have no open approval ask. Every writer of a candidate or an ask leaves none behind: a read
// makes no ask.
std::vector<std::string> candidates_without_ask(TestApp& service);

// The services of a fresh composition root (app/compose/app_services.h).
inline AppResult<std::shared_ptr<TestApp>> open_app_service(ServiceOptions options) {
  auto opened = AppServices::open(std::move(options));
  if (!opened) return unexpected(std::move(opened).error());
  return std::make_shared<TestApp>(std::move(*opened));
}

// Every service of a fresh composition root over the given credential store; none after a
// failure (which is reported).
inline AppServices open_services_with(std::shared_ptr<CredentialStore> store) {
  ServiceOptions options;
  options.credential_store = std::move(store);
  auto opened = AppServices::open(std::move(options));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
  return opened ? *opened : AppServices{};
}

// The same as a test handle; null after a failure.
inline std::shared_ptr<TestApp> open_with(std::shared_ptr<CredentialStore> store) {
  AppServices opened = open_services_with(std::move(store));
  if (!opened.context) return nullptr;
  return std::make_shared<TestApp>(std::move(opened));
}

// A service over a fresh store in a clean AI environment; the services go before the test's own
// members (an injected clock, for one), as they were opened after them.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_ai_env();
    service = open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service);
    services = service->services;
  }
  void TearDown() override {
    service.reset();
    services.reset();
  }

  SqliteStore& store() { return *service->core->store(); }
  // The views feature's service of the same composition root.
  ViewService& views() { return *services.views; }

  AppServices services;
  std::shared_ptr<TestApp> service;
};

inline void put(CredentialStore& store, CredentialKind kind, std::string_view secret,
                std::string account = "default") {
  auto r = store.write(CredentialKey::make(kind, std::move(account)), secret);
  ASSERT_TRUE(r) << r.error().to_string();
}

}  // namespace tandrel::testing_support

namespace tandrel {
// The tests outside the support namespace name the handle as they named the services before.
using testing_support::TestApp;
}  // namespace tandrel

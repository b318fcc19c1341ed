// The fixture of the command tests: the real command table over a service on a SQLite file in a
// temporary directory and this run's cloud state, with every event the commands send recorded
// in order beside the answers.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/compose/app_services.h"
#include "app/tests/test_seams.h"
#include "app/credentials/credential_store.h"
#include "app/tests/service_test_support.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "desktop/commands/cloud_commands.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop::testing_support {

struct SentEvent {
  std::string name;
  std::string payload;
};

// An argument or operation failure the table expects, as the page receives it.
struct FailureCase {
  std::string command;
  std::string args;
  std::string error;
};

// The parsed JSON text; an empty object (and a reported failure) when it does not parse.
inline JsonValue json_args(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue::object();
}

// The two whole answers a page can receive: a value's JSON text or a refusal's text.
inline CommandOutcome accepted(std::string json) { return CommandOutcome(std::move(json)); }
inline CommandOutcome refused(std::string text) {
  return CommandOutcome(unexpected(std::move(text)));
}

// "ok {json}" or "refused {text}", for readable failures.
inline std::string describe(const CommandOutcome& out) {
  return out ? "ok " + *out : "refused " + out.error();
}

// One call of a table: the command, its argument object as JSON text and the whole answer.
struct CommandCase {
  std::string name;
  std::string args;
  CommandOutcome expected;
};

// What the command tests reach of one run's services beside its commands: the store, the
// credential store, the AI runtime and the mail service. It names no service's header (the
// runtime comes through ai_runtime_of), so a change to a feature's header rebuilds no batch of
// these tests that does not use it.
struct CommandTestServices {
  explicit CommandTestServices(const AppServices& services)
      : core(services.context->core),
        credentials(services.context->credentials),
        ai_runtime(ai_runtime_of(services)),
        mail_service(services.mail) {}

  MailService& mail() const { return *mail_service; }

  std::shared_ptr<CoreEngine> core;
  std::shared_ptr<CredentialStore> credentials;
  SharedAiRuntime ai_runtime;
  std::shared_ptr<MailService> mail_service;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_loopback_environment();
    ServiceOptions options;
    options.database_path = dir_.path() / "tandrel.sqlite3";
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto opened = AppServices::open(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service_ = std::make_shared<CommandTestServices>(*opened);
    state_ = std::make_shared<AppState>();
    state_->services = *opened;
    state_->cloud = load_cloud_state(dir_.path(), false);
    bus_ = std::make_shared<EventBus>();
    bus_->subscribe([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::string(payload)});
      log_.push_back(std::string(name) + " " + std::string(payload));
    });
    dialog_ = std::make_shared<VirtualSaveDialog>();
    core_ = std::make_shared<ShellCore>(build_command_table(), state_,
                                        ShellHandle{.events = bus_, .save_dialog = dialog_});
  }

  void TearDown() override {
    if (core_) core_->stop();
    core_.reset();
    if (state_) state_->services.reset();
    state_.reset();
    service_.reset();
  }

  // The command's outcome for arguments given as JSON text.
  CommandOutcome run(std::string name, std::string_view args = "{}") {
    return call(*core_, std::move(name), json_args(args));
  }

  // The answer's JSON text of a call that must succeed; empty after a failure (which is
  // reported).
  std::string value_of(std::string name, std::string_view args = "{}") {
    auto out = answer_of(std::move(name), args);
    return out ? *out : std::string();
  }

  // The answer of a call that must succeed, parsed; null after a failure (which is reported).
  JsonValue ok(std::string name, std::string_view args = "{}") {
    auto out = answer_of(std::move(name), args);
    if (!out) return JsonValue();
    auto parsed = parse_json_value(*out);
    EXPECT_TRUE(parsed) << *out;
    return parsed ? *parsed : JsonValue();
  }

  // Runs every case and compares its whole answer exactly.
  void expect_cases(const std::vector<CommandCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(describe(run(c.name, c.args)), describe(c.expected)) << c.name << " " << c.args;
    }
  }

  // Runs every case and compares its error text exactly.
  void expect_failures(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(describe(run(c.command, c.args)), describe(refused(c.error)))
          << c.command << " " << c.args;
    }
  }

  // Runs the call and puts "answer" in the event log when its answer arrives, so a test sees
  // which events came before it.
  CommandOutcome run_logged(std::string name, std::string_view args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandOutcome> got;
    core_->invoke(std::move(name), json_args(args), "main", [&](CommandOutcome out) {
      {
        std::lock_guard lock(mutex_);
        log_.push_back("answer");
      }
      std::lock_guard lock(m);
      got = std::move(out);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return got.has_value(); });
    return std::move(*got);
  }

  // Every event sent so far, in order.
  std::vector<SentEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The event log since the last take ("{name} {payload}" per event, "answer" per logged
  // answer), cleared.
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

  TempDir dir_;
  std::shared_ptr<CommandTestServices> service_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EventBus> bus_;
  std::shared_ptr<VirtualSaveDialog> dialog_;
  std::shared_ptr<ShellCore> core_;

 private:
  // The answer's text, or none after a failure, which is reported with the call.
  std::optional<std::string> answer_of(std::string name, std::string_view args) {
    const std::string shown = name + " " + std::string(args);
    auto out = run(std::move(name), args);
    EXPECT_TRUE(out) << shown << ": " << (out ? "" : out.error());
    if (!out) return std::nullopt;
    return std::move(*out);
  }

  std::mutex mutex_;
  std::vector<SentEvent> events_;
  std::vector<std::string> log_;
};

// The keys of an object answer, in order.
inline std::vector<std::string> keys_of(const JsonValue& value) {
  std::vector<std::string> out;
  if (const auto* object = value.as_object()) {
    for (const auto& [key, member] : *object) out.push_back(key);
  }
  return out;
}

}  // namespace tandrel::desktop::testing_support

// A shell core over a real service on a fresh SQLite file, with every event the commands send
// recorded in order beside the answers, for the tests of the command groups.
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

#include "app/credentials/credential_store.h"
#include "app/service.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "desktop/commands/cloud_commands.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/events.h"
#include "desktop/shell/shell_core.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop::testing_support {

inline JsonValue json_args(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue::object();
}

inline CommandOutcome ok(std::string json) { return CommandOutcome(std::move(json)); }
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

class ServiceShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_loopback_environment();
    ServiceOptions options;
    options.database_path = dir_.path() / "tandrel.sqlite3";
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto opened = Service::open(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service_ = *opened;
    state_ = std::make_shared<AppState>();
    state_->service = service_;
    state_->cloud = load_cloud_state(dir_.path(), false);
    bus_ = std::make_shared<EventBus>();
    bus_->subscribe([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(std::string(name) + " " + std::string(payload));
    });
    core_ = std::make_unique<ShellCore>(build_command_table(), state_, ShellHandle{.events = bus_});
  }
  void TearDown() override {
    if (core_) core_->stop();
    core_.reset();
    state_.reset();
    service_.reset();
  }

  CommandOutcome run(std::string name, std::string_view args = "{}") {
    return call(*core_, std::move(name), json_args(args));
  }

  // The outcome's value, failing the test on a rejection.
  std::string value_of(std::string name, std::string_view args = "{}") {
    const std::string shown = name;
    auto out = run(std::move(name), args);
    EXPECT_TRUE(out) << shown << ": " << (out ? "" : out.error());
    return out ? *out : std::string();
  }

  void expect_cases(const std::vector<CommandCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(describe(run(c.name, c.args)), describe(c.expected)) << c.name << " " << c.args;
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
        std::lock_guard lock(log_mutex_);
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

  // The event log so far ("{name} {payload}" per event, "answer" per logged answer), cleared.
  std::vector<std::string> take_log() {
    std::lock_guard lock(log_mutex_);
    return std::exchange(log_, {});
  }

  TempDir dir_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EventBus> bus_;
  std::unique_ptr<ShellCore> core_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace tandrel::desktop::testing_support

// The fixture of the command tests: the real command table over a service on a SQLite file in a
// temporary directory, with every event the commands send recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/credential_store.h"
#include "app/service.h"
#include "core/json/text_reader.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/events.h"
#include "desktop/shell/shell_core.h"
#include "desktop/shell/virtual_shell.h"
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

class CommandTest : public ::testing::Test {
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
    bus_ = std::make_shared<EventBus>();
    bus_->subscribe([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::string(payload)});
    });
    dialog_ = std::make_shared<VirtualSaveDialog>();
    core_ = std::make_shared<ShellCore>(build_command_table(), state_,
                                        ShellHandle{.events = bus_, .save_dialog = dialog_});
  }

  void TearDown() override {
    if (core_) core_->stop();
    core_.reset();
    if (state_) state_->service.reset();
    service_.reset();
  }

  // The command's outcome for arguments given as JSON text.
  CommandOutcome run(std::string name, std::string_view args = "{}") {
    auto parsed = parse_json_value(args);
    EXPECT_TRUE(parsed) << args;
    return call(*core_, std::move(name), parsed ? *parsed : JsonValue::object());
  }

  // The answer of a call that must succeed, parsed; null after a failure (which is reported).
  JsonValue ok(std::string name, std::string_view args = "{}") {
    const std::string shown = name + " " + std::string(args);
    auto out = run(std::move(name), args);
    EXPECT_TRUE(out) << shown << ": " << (out ? "" : out.error());
    if (!out) return JsonValue();
    auto parsed = parse_json_value(*out);
    EXPECT_TRUE(parsed) << *out;
    return parsed ? *parsed : JsonValue();
  }

  // Runs every case and compares its error text exactly.
  void expect_failures(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) {
      auto out = run(c.command, c.args);
      ASSERT_FALSE(out) << c.command << " " << c.args << " answered " << *out;
      EXPECT_EQ(out.error(), c.error) << c.command << " " << c.args;
    }
  }

  std::vector<SentEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  TempDir dir_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EventBus> bus_;
  std::shared_ptr<VirtualSaveDialog> dialog_;
  std::shared_ptr<ShellCore> core_;

 private:
  std::mutex mutex_;
  std::vector<SentEvent> events_;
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

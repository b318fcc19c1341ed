/*
 * Follows a command from its name through argument reading and thread choice to the outcome its
 * caller gets, first with small made-up commands, then with the registered table. The fixture's
 * handlers share a recorder and a gate with the test body, so a test can see order and threads or
 * hold a command in mid-run. Tests of single answers use the blocking call helper; those about
 * threading use invoke directly, because they need several commands in flight. Many error texts
 * are spelled out in full, so rewording one in the shell means changing it here too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/json/text_reader.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/shell_url_opener.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::call;

// Uses EXPECT because ASSERT returns without a value and needs a void function. Text that does not
// parse marks the test failed and yields a default JsonValue instead of dereferencing nothing.
JsonValue parse(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// A gate that a command waits on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    // Stays true from here on, so a wait that begins after open returns at once and the order of
    // the two calls does not matter.
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a spurious wakeup and a gate opened before the wait began.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The two vectors grow together under the mutex, so order[i] and threads[i] describe the same run.
// The handler writes them and the test body reads them from another thread, so both take the lock.
struct Recorder {
  std::mutex mutex;
  std::vector<uint64_t> order;
  std::vector<std::thread::id> threads;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandTable table;
    // A successful outcome is JSON text, not the bare value: for the argument a the answer is "a"
    // with its quotes. A reader's error is passed on unchanged as the command's error.
    table.add({"cmd_echo_text", CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                 auto text = env.args.text("text");
                 if (!text) return unexpected(std::move(text).error());
                 return JsonValue(*text).dump();
               }});
    table.add({"cmd_limit", CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                 auto limit = env.args.optional_unsigned_integer("limit");
                 if (!limit) return unexpected(std::move(limit).error());
                 // A missing or null limit becomes 20; a given 0 stays 0.
                 return std::to_string(limit->value_or(20));
               }});
    table.add({"cmd_record", CommandKind::Sync, [this](const CommandEnv& env) -> CommandOutcome {
                 auto n = env.args.unsigned_integer("n");
                 if (!n) return unexpected(std::move(n).error());
                 std::lock_guard lock(recorder_.mutex);
                 recorder_.order.push_back(*n);
                 recorder_.threads.push_back(std::this_thread::get_id());
                 return std::string("null");
               }});
    // Occupies the thread it runs on until the gate opens, so a test that invokes it must open the
    // gate before it waits for the answer.
    table.add({"cmd_wait", CommandKind::Sync, [this](const CommandEnv&) -> CommandOutcome {
                 gate_.wait();
                 return std::string("\"released\"");
               }});
    // The last field is the join text, whose {} takes the message of an exception: boom gives
    // 快照任务执行失败：boom. A failed argument read is returned rather than thrown, so it does not go
    // through this text.
    table.add({"cmd_job", CommandKind::Async,
               [](const CommandEnv& env) -> CommandOutcome {
                 auto fail = env.args.boolean("fail");
                 if (!fail) return unexpected(std::move(fail).error());
                 if (*fail) throw std::runtime_error("boom");
                 return std::string("\"done\"");
               },
               "快照任务执行失败：{}"});
    table.add({"cmd_throw_sync", CommandKind::Sync,
               [](const CommandEnv&) -> CommandOutcome { throw std::runtime_error("broken"); }});
    // The state is default-constructed and the handle empty, so the commands in this table must
    // manage without windows, a URL opener or managed state.
    core_ =
        std::make_unique<ShellCore>(std::move(table), std::make_shared<AppState>(), ShellHandle{});
  }

  Recorder recorder_;
  Gate gate_;
  // Declared last and so destroyed first, while the recorder and gate that its handlers reach
  // through `this` still exist.
  std::unique_ptr<ShellCore> core_;
};

TEST_F(DispatcherTest, NamesMatchExactlyOrAreNotFound) {
  EXPECT_TRUE(call(*core_, "cmd_echo_text", parse(R"({"text":" a "})")));
  // Each name misses in one way: letter case, a leading space, a missing prefix, a trailing space,
  // nothing at all.
  for (const char* name : {"cmd_Echo_text", " cmd_echo_text", "echo_text", "cmd_echo_text ", ""}) {
    auto out = call(*core_, name, parse(R"({"text":"a"})"));
    ASSERT_FALSE(out) << name;
    // For the empty name the expected text has two spaces in a row, between Command and not found.
    EXPECT_EQ(out.error(), fmt::format("Command {} not found", name));
  }
  // Unlike invoke, which answers an unknown name with an error, dispatch returns false and must
  // leave the callback uncalled.
  EXPECT_FALSE(core_->dispatch("cmd_Snapshot", JsonValue::object(), "main", [](CommandOutcome) {
    FAIL() << "an unknown name is not answered";
  }));
}

TEST_F(DispatcherTest, ArgumentsAreReadWithoutCoercion) {
  struct Case {
    const char* command;
    const char* args;
    CommandOutcome expected;
  };
  // A missing required key and a null one give different errors, while for the optional limit both
  // mean the default. An array in place of the arguments object reads as having no keys. -1 is an
  // invalid value, being an integer outside the range of u64, whereas 2.5 and "20" are invalid
  // types: neither is rounded or converted.
  const std::vector<Case> cases = {
      {"cmd_echo_text", R"({"text":"  kept  ","other":1})", std::string(R"("  kept  ")")},
      {"cmd_echo_text", R"({"text":""})", std::string(R"("")")},
      {"cmd_echo_text", R"({})",
       unexpected(std::string("invalid args `text` for command `cmd_echo_text`: command "
                              "cmd_echo_text missing required key text"))},
      {"cmd_echo_text", R"({"text":null})",
       unexpected(std::string("invalid args `text` for command `cmd_echo_text`: invalid type: "
                              "null, expected a string"))},
      {"cmd_echo_text", R"([])",
       unexpected(std::string("invalid args `text` for command `cmd_echo_text`: command "
                              "cmd_echo_text missing required key text"))},
      {"cmd_limit", R"({})", std::string("20")},
      {"cmd_limit", R"({"limit":null})", std::string("20")},
      {"cmd_limit", R"({"limit":0})", std::string("0")},
      {"cmd_limit", R"({"limit":500})", std::string("500")},
      {"cmd_limit", R"({"limit":-1})",
       unexpected(std::string("invalid args `limit` for command `cmd_limit`: invalid value: "
                              "integer `-1`, expected u64"))},
      {"cmd_limit", R"({"limit":2.5})",
       unexpected(std::string("invalid args `limit` for command `cmd_limit`: invalid type: "
                              "floating point `2.5`, expected u64"))},
      {"cmd_limit", R"({"limit":"20"})",
       unexpected(std::string("invalid args `limit` for command `cmd_limit`: invalid type: "
                              "string \"20\", expected u64"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(*core_, c.command, parse(c.args)), c.expected) << c.command << " " << c.args;
  }
}

TEST_F(DispatcherTest, ThrowingJobGivesItsJoinTextAndTheNextCallWorks) {
  EXPECT_EQ(call(*core_, "cmd_job", parse(R"({"fail":true})")),
            CommandOutcome(unexpected(std::string("快照任务执行失败：boom"))));
  EXPECT_EQ(call(*core_, "cmd_job", parse(R"({"fail":false})")), CommandOutcome("\"done\""));
  // An argument error of an asynchronous command is the reader's text, not the join text.
  EXPECT_EQ(call(*core_, "cmd_job", JsonValue::object()),
            CommandOutcome(unexpected(std::string(
                "invalid args `fail` for command `cmd_job`: command cmd_job missing required key "
                "fail"))));
  EXPECT_EQ(call(*core_, "cmd_throw_sync"),
            CommandOutcome(unexpected(std::string("Command cmd_throw_sync failed: broken"))));
  // This command is synchronous like the one that just threw, so its answer shows that the
  // exception did not take the command thread down.
  EXPECT_EQ(call(*core_, "cmd_echo_text", parse(R"({"text":"x"})")), CommandOutcome("\"x\""));
}

TEST_F(DispatcherTest, SyncCommandsRunInOrderOnOneCommandThread) {
  constexpr uint64_t kCalls = 50;
  std::mutex mutex;
  std::condition_variable cv;
  size_t answered = 0;
  // All calls come from this one thread, which gives them a defined order to be compared with.
  for (uint64_t i = 0; i < kCalls; ++i) {
    JsonValue args = JsonValue::object();
    args.set("n", i);
    core_->invoke("cmd_record", std::move(args), "main", [&](CommandOutcome) {
      std::lock_guard lock(mutex);
      ++answered;
      // Notified while the lock is held, so the last callback has finished with `cv` before the
      // waiting test can go on and destroy it.
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    // Each handler records before it is answered, so 50 answers mean that the recorder holds all
    // 50 entries.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered == kCalls; }));
  }
  std::lock_guard lock(recorder_.mutex);
  std::vector<uint64_t> expected(kCalls);
  for (uint64_t i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(recorder_.order, expected);
  for (const auto& id : recorder_.threads) {
    EXPECT_EQ(id, recorder_.threads.front());
    // The shared thread must also not be the caller's: running the commands inline inside invoke
    // would pass the check above but fail here.
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(DispatcherTest, AsyncCommandsAnswerWhileASyncCommandHoldsItsThread) {
  std::promise<CommandOutcome> waited;
  auto waited_future = waited.get_future();
  core_->invoke("cmd_wait", JsonValue::object(), "main",
                [&](CommandOutcome o) { waited.set_value(std::move(o)); });
  // Has to be answered while cmd_wait is still held by the gate; if both kinds shared one thread,
  // this call would wait behind it.
  EXPECT_EQ(call(*core_, "cmd_job", parse(R"({"fail":false})")), CommandOutcome("\"done\""));
  // A wait of zero seconds only polls: the synchronous command must still be unanswered at this
  // point.
  EXPECT_EQ(waited_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Must come before the get below, which has no time limit and would otherwise block for good.
  gate_.open();
  EXPECT_EQ(waited_future.get(), CommandOutcome("\"released\""));
}

TEST(CommandTableTest, RepeatedNameIsRefused) {
  CommandTable table;
  EXPECT_TRUE(table.add({"cmd_a", CommandKind::Sync, {}}));
  // The second entry differs in kind, so the lookup below can tell that the first was kept and not
  // overwritten. The handlers are empty because none is run.
  EXPECT_FALSE(table.add({"cmd_a", CommandKind::Async, {}}));
  ASSERT_EQ(table.commands().size(), 1u);
  EXPECT_EQ(table.find("cmd_a")->kind, CommandKind::Sync);
}

TEST(CommandListTest, RegisteredCommandsHaveTheirKindsAndJoinTexts) {
  const CommandTable table = build_command_table();
  struct Expected {
    const char* name;
    CommandKind kind;
    const char* join_text;
  };
  const std::vector<Expected> expected = {
      {"cmd_ai_runtime_status", CommandKind::Sync, ""},
      {"cmd_list_recent_harness_runs", CommandKind::Sync, ""},
      {"cmd_open_devtools", CommandKind::Sync, ""},
      {"cmd_open_external_url", CommandKind::Sync, ""},
      {"cmd_snapshot", CommandKind::Async, "快照任务执行失败：{}"},
      {"cmd_settings", CommandKind::Sync, ""},
      {"cmd_update_settings", CommandKind::Sync, ""},
  };
  // The whole table (names, count, kinds) is pinned in command_table_test.cpp; these are the first
  // commands the shell answered, checked here beside the dispatcher they exercise.
  for (const auto& e : expected) {
    const CommandSpec* spec = table.find(e.name);
    // ASSERT rather than EXPECT, since the lines below dereference the pointer; the first missing
    // command ends the test.
    ASSERT_NE(spec, nullptr) << e.name;
    EXPECT_EQ(spec->kind, e.kind) << e.name;
    EXPECT_EQ(spec->join_text, e.join_text) << e.name;
    // Of the names listed here, cmd_snapshot and cmd_settings sit on the lower bound with 12
    // characters, and the longest, cmd_list_recent_harness_runs, has 28.
    EXPECT_GE(spec->name.size(), 12u);
    EXPECT_LE(spec->name.size(), 34u);
  }
}

TEST(CommandListTest, OpenDevtoolsOnlyInDebugBuilds) {
  // The test keeps its own share of the windows so that it can look at their state after the
  // command. The window must exist beforehand, as state("main") is dereferenced below.
  auto windows = std::make_shared<VirtualWindows>();
  windows->create("main", {.visible = true});
  ShellCore core(build_command_table(), std::make_shared<AppState>(),
                 ShellHandle{.windows = windows});
  const auto out = call(core, "cmd_open_devtools", JsonValue::object(), "main");
#ifdef NDEBUG
  // The refusal has to leave the window untouched as well as give the text. NDEBUG is evaluated
  // for this file, so the test and the command must be built with the same setting.
  EXPECT_EQ(out, CommandOutcome(unexpected(std::string(kDevtoolsDisabled))));
  EXPECT_FALSE(windows->state("main")->devtools_open);
#else
  EXPECT_EQ(out, CommandOutcome("null"));
  EXPECT_TRUE(windows->state("main")->devtools_open);
#endif
  EXPECT_TRUE(std::string_view(kDevtoolsDisabled).starts_with("devtools 未启用："));
}

TEST(CommandListTest, UrlOpenerRefusalsAndAMissingStateAreAnswers) {
  // The opener is the real one, but both calls to it below are refusals, one for the scheme and
  // one for the missing argument, so the test expects no address to be opened.
  ShellCore core(build_command_table(), std::make_shared<AppState>(),
                 ShellHandle{.urls = std::make_shared<XdgUrlOpener>()});
  EXPECT_EQ(
      call(core, "cmd_open_external_url", *parse_json_value(R"({"url":"file:///etc/passwd"})")),
      CommandOutcome(
          unexpected(std::string("unsupported url: only http, https and mailto can be opened"))));
  EXPECT_EQ(call(core, "cmd_open_external_url"),
            CommandOutcome(unexpected(
                std::string("invalid args `url` for command `cmd_open_external_url`: command "
                            "cmd_open_external_url missing required key url"))));
  // The default-constructed AppState lacks what cmd_settings needs; the caller gets that as an
  // ordinary error outcome.
  EXPECT_EQ(call(core, "cmd_settings"),
            CommandOutcome(unexpected(
                std::string("state not managed for key `state` of command `cmd_settings`"))));
}

}  // namespace
}  // namespace tandrel::desktop

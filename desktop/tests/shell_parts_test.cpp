#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/shell/core/bubble_publisher.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_url_opener.h"
#include "desktop/shell/core/startup_gate.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop {
namespace {

TEST(UrlOpenerTest, OnlyWebAndMailAddressesAreOpenable) {
  for (const char* url :
       {"https://example.com/path?q=1#f", "http://127.0.0.1:8080/", "HTTPS://EXAMPLE.COM",
        "mailto:someone@example.com", "https://example.com/a b",
        "mailto:a@example.com?subject=hi&body=x", "https://example.com/?attach=x"}) {
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help",
        "ftp://example.com", "https:/example.com", "", "http", "https://example.com/\nx",
        "data:text/html,hi", "smb://host/share",
        // A mail program would attach a local file the address names.
        "mailto:?attach=/etc/passwd", "mailto:a@example.com?subject=x&attachment=~/.ssh/id_rsa",
        "MAILTO:a@example.com?ATTACH=x", "mailto:a@example.com?%61ttach=x",
        "mailto:a@example.com?body=x&&Attachments=y"}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
  }
}

TEST(UrlOpenerTest, HandsTheUrlAsOneArgumentWithoutAShell) {
  testing_support::TempDir dir;
  const auto script = dir.path() / "opener";
  const auto out = dir.path() / "args";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << "'\n";
  }
  chmod(script.c_str(), 0700);
  XdgUrlOpener opener(script.string());

  // Shell syntax in the text stays text: no command runs, nothing is split.
  const std::string url = "https://example.com/?a=1&b=$(touch pwned);x";
  auto pid = opener.spawn(url);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  EXPECT_EQ(opener.open("file:///etc/passwd"),
            ShellResult(unexpected(
                std::string("unsupported url: only http, https and mailto can be opened"))));
  EXPECT_EQ(opener.open("mailto:boss@example.com?attach=/etc/passwd"),
            ShellResult(
                unexpected(std::string("unsupported url: a mailto address may not attach files"))));
  const std::string missing_program = (dir.path() / "no-such-program").string();
  XdgUrlOpener missing(missing_program);
  EXPECT_EQ(missing.open("https://example.com"),
            ShellResult(unexpected("spawn " + missing_program + ": No such file or directory")));
  // The web and mail schemes the shell opens beyond the sign-in's http(s).
  auto mail = opener.spawn("mailto:someone@example.com");
  ASSERT_TRUE(mail) << mail.error();
  ASSERT_EQ(waitpid(*mail, &status, 0), *mail);
  std::ifstream mail_in(out);
  std::stringstream mail_got;
  mail_got << mail_in.rdbuf();
  EXPECT_EQ(mail_got.str(), "1\nmailto:someone@example.com\n");
}

BubbleSpecDto bubble(std::string id) {
  BubbleSpecDto b;
  b.reminder_id = "reminder_" + id;
  b.bubble_id = std::move(id);
  b.subject = "s";
  return b;
}

Expected<std::string, std::string> id_writer(const BubbleSpecDto& b) {
  if (b.bubble_id == "unwritable") return unexpected(std::string("no"));
  return fmt::format(R"({{"bubbleId":"{}"}})", b.bubble_id);
}

// A publish returns at once. The publisher's own thread says when the bubble is on the screen
// (the page reported it and the bubble window shows), or that it did not come in time, and then
// tells the pages that the delivery ended; two bubbles are two sends, neither merged nor dropped.
TEST(BubblePublisherTest, PublishReturnsAtOnceAndTellsWhenTheBubbleIsOnScreen) {
  auto bus = std::make_shared<EventBus>();
  auto ui = std::make_shared<ThreadUiLoop>();
  auto windows = std::make_shared<VirtualWindows>();
  windows->create("bubble", {});
  BubblePublisher publisher(id_writer,
                            {std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
                             std::chrono::milliseconds(5)});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  std::vector<std::string> ended;
  std::map<std::string, std::string> told;
  const auto tell = [&](std::string id) {
    return [&, id](CoreResult<void> r) {
      std::lock_guard lock(mutex);
      told[id] = r ? "shown" : r.error().to_string();
      changed.notify_all();
    };
  };
  // The page: it reports every bubble but "b2", and the shell then shows the window.
  bus->subscribe([&](std::string_view name, std::string_view payload) {
    if (name == "mail_changed") {
      std::lock_guard lock(mutex);
      // Told after the delivery's end was told to the one waiting for it.
      ended.push_back(fmt::format("{} {}", payload, told.size()));
      changed.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex);
      seen.push_back(fmt::format("{} {}", name, payload));
    }
    const std::string id(payload.substr(13, payload.size() - 15));
    if (id == "b2") return;
    (void)windows->show("bubble");
    publisher.note_shown({id});
  });

  EXPECT_EQ(publisher.publish(bubble("b0")).error().to_string(),
            "adapter error: bubble publisher is not attached to the application");
  publisher.attach(ShellHandle{.events = bus, .ui = ui, .windows = windows});
  ASSERT_TRUE(publisher.publish_watched(bubble("b2"), tell("b2")));
  {
    // Back before the page could have taken it, let alone the limit passed.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(told.empty());
  }
  ASSERT_TRUE(publisher.publish_watched(bubble("b1"), tell("b1")));
  ASSERT_TRUE(publisher.publish(bubble("b1")));
  EXPECT_EQ(publisher.publish(bubble("unwritable")).error().to_string(),
            "adapter error: emit bubble_show failed: no");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended.size() == 2; }));
    EXPECT_EQ(told,
              (std::map<std::string, std::string>{
                  {"b1", "shown"}, {"b2", "adapter error: 气泡未能显示：2 秒内没有页面收下它"}}));
    EXPECT_EQ(seen, (std::vector<std::string>{R"(bubble_show {"bubbleId":"b2"})",
                                              R"(bubble_show {"bubbleId":"b1"})",
                                              R"(bubble_show {"bubbleId":"b1"})"}));
    EXPECT_EQ(ended, (std::vector<std::string>{
                         R"({"mailboxId":"","error":null,"cause":"delivery","eventId":null} 1)",
                         R"({"mailboxId":"","error":null,"cause":"delivery","eventId":null} 2)"}));
  }
  // A report of a bubble nobody waits for is dropped.
  publisher.note_shown({"b9"});
  ui->stop();
  EXPECT_EQ(publisher.publish(bubble("b9")).error().to_string(),
            "adapter error: dispatch bubble to main thread: the UI loop has ended");
}

TEST(EventBusTest, EmittersSendTheRecordsWrittenAndUnsubscribedListenersHearNothing) {
  auto bus = std::make_shared<EventBus>();
  std::vector<std::string> seen;
  const uint64_t id = bus->subscribe([&](std::string_view name, std::string_view payload) {
    seen.push_back(fmt::format("{} {}", name, payload));
  });
  AiProgressDto step;
  step.event_id = "e1";
  step.stage = AiProgressStage::Failed;
  step.processed = 2;
  step.total = 3;
  step.ok = false;
  step.error = "x";
  ai_progress_emitter(bus)(step);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "ai_progress " + *step.to_json());
  bus->unsubscribe(id);
  ai_progress_emitter(bus)(step);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(bus->listener_count(), 0u);
}

// The end of an AI run over mail is also the page's one "mail_changed", told after the run's last
// step and naming the mail of a run over one; a step on the way, or a run that found no mail, is
// none.
TEST(EventBusTest, TheEndOfAnAiRunOverMailIsToldAsAMailChange) {
  auto bus = std::make_shared<EventBus>();
  std::vector<std::string> seen;
  bus->subscribe([&](std::string_view name, std::string_view payload) {
    if (name == "mail_changed")
      seen.push_back(std::string(payload));
    else
      seen.push_back(std::string(name));
  });
  const auto step = [](std::optional<std::string> event, uint64_t total, bool done, bool ok) {
    AiProgressDto dto;
    dto.event_id = std::move(event);
    dto.total = total;
    dto.done = done;
    dto.ok = ok;
    return dto;
  };
  const AiProgressSink emit = ai_progress_emitter(bus);
  emit(step("e1", 1, false, true));
  emit(step("e1", 1, true, false));
  emit(step(std::nullopt, 0, true, true));
  emit(step("e2", 3, false, true));
  emit(step(std::nullopt, 3, true, true));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ai_progress",
                      "ai_progress",
                      R"({"mailboxId":"","error":null,"cause":"ai_run","eventId":"e1"})",
                      "ai_progress",
                      "ai_progress",
                      "ai_progress",
                      R"({"mailboxId":"","error":null,"cause":"ai_run","eventId":null})",
                  }));
}

// The work given before the gate opens runs once, in its order, on the opening thread and before
// any waiter goes on; work given after it runs at once.
TEST(StartupGateTest, OpeningRunsTheWorkInOrderOnceAndThenLetsTheWaitersGo) {
  StartupGate gate(std::chrono::hours(1));
  std::mutex mutex;
  std::vector<std::string> log;
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  };
  gate.when_open([&] { note("refetch"); });
  gate.when_open([&] { note("second"); });
  std::promise<bool> waited;
  std::jthread waiter([&](std::stop_token stop) {
    const bool open = gate.wait(stop);
    note("waiter");
    waited.set_value(open);
  });
  auto waited_result = waited.get_future();
  EXPECT_EQ(waited_result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(gate.is_open());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(log.empty());
  }

  gate.open();
  ASSERT_EQ(waited_result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(waited_result.get());
  EXPECT_TRUE(gate.is_open());
  gate.open();
  gate.when_open([&] { note("late"); });
  EXPECT_TRUE(gate.wait(std::stop_token()));
  std::lock_guard lock(mutex);
  EXPECT_EQ(log, (std::vector<std::string>{"refetch", "second", "waiter", "late"}));
}

// With nobody to open it, the deadline does (the work runs all the same); a stop ends a wait
// without opening it.
TEST(StartupGateTest, TheDeadlineOpensTheGateAndAStopEndsAWaitWithoutIt) {
  StartupGate soon(std::chrono::milliseconds(20));
  bool ran = false;
  soon.when_open([&] { ran = true; });
  EXPECT_TRUE(soon.wait(std::stop_token()));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(soon.is_open());

  StartupGate late(std::chrono::hours(1));
  late.when_open([&] { ADD_FAILURE() << "ran on a stop"; });
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  EXPECT_FALSE(late.wait(stop.get_token()));
  EXPECT_FALSE(late.is_open());
}

}  // namespace
}  // namespace tandrel::desktop

// The background thread: for the whole run of the program it tries again to load settings the
// start could not read (SettingsService::retry_unreadable_settings), reads the tick interval, runs
// one background tick (AgentService::background_tick, app/agent/agent_service.h), hands the result
// to an optional observer and sleeps for the interval it read. The sleep waits on the thread's stop
// token, so stopping the worker ends it at once, mid-sleep included; a tick already running is
// finished first. There is one worker per service, so two ticks never overlap.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "app/ai/ai_processing.h"
#include "app/error.h"
#include "app/mail/sync_progress.h"

namespace tandrel {

class AgentService;

// The summary text of one tick, or the error that ended it.
using TickObserver = std::function<void(const AppResult<std::string>&)>;
// What the thread waits for before its first tick; it returns early when the stop is asked for.
using FirstTickWait = std::function<void(std::stop_token)>;

class BackgroundWorker {
 public:
  // Starts the thread; its first tick runs once `first_tick_wait` returned (at once when it is
  // empty). The worker shares the service until it is stopped. The observer (may be empty) is
  // called on the worker thread after every tick; the stages and intake ends of the tick's
  // mailbox syncs go to `sync_sinks` and the steps of its AI pass to `ai_sink` (either may be
  // empty), from the same thread.
  explicit BackgroundWorker(std::shared_ptr<AgentService> service, TickObserver observer = {},
                            SyncSinks sync_sinks = {}, AiProgressSink ai_sink = {},
                            FirstTickWait first_tick_wait = {});
  // Stops the worker (see stop).
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Asks the thread to end, wakes it from its sleep and waits until it has ended (after the
  // tick in progress, if any). Idempotent; never fails.
  void stop();

 private:
  std::jthread thread_;
};

}  // namespace tandrel

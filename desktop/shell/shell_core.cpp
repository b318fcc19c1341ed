#include "desktop/shell/shell_core.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "app/service_context.h"
#include "core/store/sqlite_store.h"
#include "core/text/redaction.h"

namespace tandrel::desktop {
namespace {

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs the handler and turns an escaping exception into the command's rejection, so that a
// failing job still answers its call and leaves the thread usable.
CommandOutcome run_handler(const CommandSpec& spec, const CommandEnv& env) {
  try {
    return spec.handler(env);
  } catch (...) {
    const std::string why = describe_exception(std::current_exception());
    if (!spec.join_text.empty()) return unexpected(fmt::format(fmt::runtime(spec.join_text), why));
    return unexpected(fmt::format("Command {} failed: {}", spec.name, why));
  }
}

// A command's error text becomes page text here and nowhere else. A server that echoed a key or
// a password in its error body must not get it shown: the texts pass the service's registry of
// known secrets, the one the store cleans its own texts with.
CommandOutcome redacted(CommandOutcome outcome, const AppState* state) {
  if (outcome || !state || !state->services.context || !state->services.context->core) {
    return outcome;
  }
  if (const auto& store = state->services.context->core->store(); store && store->secrets()) {
    store->secrets()->redact(outcome.error());
  }
  return outcome;
}

}  // namespace

ShellCore::ShellCore(CommandTable table, std::shared_ptr<AppState> state, ShellHandle app,
                     size_t async_threads, size_t mailbox_threads)
    : table_(std::move(table)),
      state_(std::move(state)),
      app_(std::move(app)),
      command_thread_("tandrel-command", 1),
      window_thread_("tandrel-window", 1),
      pool_("tandrel-async", async_threads),
      mailbox_pool_("tandrel-mailbox", mailbox_threads) {}

ShellCore::~ShellCore() { stop(); }

bool ShellCore::dispatch(std::string name, JsonValue args, std::string window,
                         CommandAnswer answer) {
  const CommandSpec* spec = table_.find(name);
  if (!spec) return false;
  auto job = [this, spec, args = std::move(args), window = std::move(window),
              answer = std::move(answer)] {
    const CommandArgs reader(spec->name, args);
    const CommandEnv env{reader, state_, app_, window};
    answer(redacted(run_handler(*spec, env), state_.get()));
  };
  if (spec->mailbox_io) {
    mailbox_pool_.post(std::move(job));
  } else if (spec->window_only) {
    window_thread_.post(std::move(job));
  } else if (spec->kind == CommandKind::Sync) {
    command_thread_.post(std::move(job));
  } else {
    pool_.post(std::move(job));
  }
  return true;
}

void ShellCore::invoke(std::string name, JsonValue args, std::string window, CommandAnswer answer) {
  // The answer is only moved into the job when the name is known, so it is still ours here.
  auto shared = std::make_shared<CommandAnswer>(std::move(answer));
  if (!dispatch(name, std::move(args), std::move(window),
                [shared](CommandOutcome outcome) { (*shared)(std::move(outcome)); })) {
    (*shared)(unexpected(fmt::format("Command {} not found", name)));
  }
}

bool ShellCore::run_mailbox_job(std::function<void()> job) {
  return mailbox_pool_.post(std::move(job));
}

void ShellCore::stop() {
  command_thread_.stop();
  window_thread_.stop();
  pool_.stop();
  mailbox_pool_.stop();
}

}  // namespace tandrel::desktop

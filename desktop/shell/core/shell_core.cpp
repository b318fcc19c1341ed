#include "desktop/shell/core/shell_core.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "app/service_context.h"
#include "core/records/mail_event.h"
#include "core/records/outgoing_message.h"
#include "core/store/sqlite_store.h"
#include "core/text/redaction.h"
#include "desktop/shell/core/startup_gate.h"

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

constexpr std::string_view kEveryAccountLane = "everyone";

// A call's answer, given exactly once: by its job, or, when the job is dropped unrun (the core
// stopped before it came to it), as a refusal that says the step was not taken, so that the page
// knows it may do it again.
class AnswerOnce {
 public:
  explicit AnswerOnce(CommandAnswer answer) : answer_(std::move(answer)) {}
  ~AnswerOnce() {
    if (answer_) answer_(unexpected(std::string(kStoppedBeforeRunText)));
  }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  void operator()(CommandOutcome outcome) { std::exchange(answer_, nullptr)(std::move(outcome)); }

 private:
  CommandAnswer answer_;
};

// The text at the key of the call's arguments; empty when it holds none.
std::string text_arg(const JsonValue& args, std::string_view key) {
  const JsonValue* v = args.find(key);
  const std::string* text = v ? v->as_string() : nullptr;
  return text ? *text : std::string();
}

// The lane of one call of a mailbox command. An event or an outgoing message the store cannot
// name (an unknown id, a store failure) leaves the call in a lane of unnamed ones, where its
// job fails with its own text without reaching any server.
std::string mailbox_lane_key(const CommandSpec& spec, const JsonValue& args,
                             const AppState* state) {
  const auto store = [&]() -> SqliteStore* {
    if (!state || !state->services.context || !state->services.context->core) return nullptr;
    return state->services.context->core->store().get();
  };
  switch (spec.mailbox_lane) {
    case MailboxLane::Account:
      return "account:" + text_arg(args, "id");
    case MailboxLane::EventAccount: {
      SqliteStore* db = store();
      auto event = db ? db->get_mail_event(text_arg(args, "eventId"))
                      : CoreResult<std::optional<MailEvent>>(std::nullopt);
      if (event && *event) return "account:" + (*event)->mailbox_id;
      return "unnamed";
    }
    case MailboxLane::Sending: {
      SqliteStore* db = store();
      auto message = db ? db->get_outgoing_message(text_arg(args, "id"))
                        : CoreResult<std::optional<OutgoingMessage>>(std::nullopt);
      if (message && *message) return "sending:" + (*message)->mailbox_id;
      return "unnamed";
    }
    case MailboxLane::Everyone:
      break;
  }
  return std::string(kEveryAccountLane);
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
      lane_router_("tandrel-lanes", 1),
      mailbox_lanes_("tandrel-mailbox", mailbox_threads) {}

ShellCore::~ShellCore() { stop(); }

bool ShellCore::dispatch(std::string name, JsonValue args, std::string window, CommandAnswer answer,
                         std::shared_ptr<const JsonDrain> drain) {
  const CommandSpec* spec = table_.find(name);
  if (!spec) return false;
  // What the lane of a mailbox command is read from.
  JsonValue lane_args = spec->mailbox_io ? args : JsonValue();
  auto once = std::make_shared<AnswerOnce>(std::move(answer));
  auto job = [this, spec, args = std::move(args), window = std::move(window), once,
              drain = std::move(drain)] {
    const CommandArgs reader(spec->name, args);
    const CommandEnv env{reader, state_, app_, window, drain.get()};
    (*once)(redacted(run_handler(*spec, env), state_.get()));
    // A failed read opens it too: the page has had its answer either way.
    if (spec->reads_snapshot && state_ && state_->startup_gate) state_->startup_gate->open();
  };
  if (spec->mailbox_io) {
    lane_router_.post([this, spec, lane_args = std::move(lane_args), job = std::move(job)] {
      mailbox_lanes_.post(mailbox_lane_key(*spec, lane_args, state_.get()), job);
    });
  } else if (spec->window_only) {
    window_thread_.post(std::move(job));
  } else if (spec->kind == CommandKind::Sync) {
    command_thread_.post(std::move(job));
  } else {
    pool_.post(std::move(job));
  }
  return true;
}

void ShellCore::invoke(std::string name, JsonValue args, std::string window, CommandAnswer answer,
                       std::shared_ptr<const JsonDrain> drain) {
  // The answer is only moved into the job when the name is known, so it is still ours here.
  auto shared = std::make_shared<CommandAnswer>(std::move(answer));
  if (!dispatch(
          name, std::move(args), std::move(window),
          [shared](CommandOutcome outcome) { (*shared)(std::move(outcome)); }, std::move(drain))) {
    (*shared)(unexpected(fmt::format("Command {} not found", name)));
  }
}

bool ShellCore::run_mailbox_job(std::function<void()> job) {
  return mailbox_lanes_.post(std::string(kEveryAccountLane), std::move(job));
}

bool ShellCore::run_job(std::function<void()> job) { return pool_.post(std::move(job)); }

void ShellCore::stop() {
  command_thread_.stop();
  window_thread_.stop();
  pool_.stop();
  // The router first: what it still holds is dropped rather than posted into stopped lanes.
  lane_router_.stop();
  mailbox_lanes_.stop();
}

}  // namespace tandrel::desktop

#include "desktop/shell/core/page_bridge.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "desktop/shell/core/command_permissions.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_command_args.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/shell_url_opener.h"
#include "desktop/shell/core/window_rules.h"

namespace tandrel::desktop {
namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kWindowHide = "plugin:window|hide";
constexpr std::string_view kWindowClose = "plugin:window|close";
constexpr std::string_view kWindowStartDragging = "plugin:window|start_dragging";
constexpr std::string_view kWindowToggleMaximize = "plugin:window|internal_toggle_maximize";
constexpr std::string_view kPublishMailFrame = "plugin:mail_frame|publish";

// A listener id no other frame can guess: random, below 2^53 so that a page's number holds it
// exactly, never 0.
std::optional<uint64_t> random_listen_id() {
  constexpr uint64_t kMask = (uint64_t{1} << 53) - 1;
  for (;;) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    uint64_t id = 0;
    for (unsigned char b : bytes) id = (id << 8) | b;
    id &= kMask;
    if (id != 0) return id;
  }
}

CommandOutcome outcome_of(ShellResult result) {
  if (!result) return unexpected(std::move(result).error());
  return std::string("null");
}

// The least of an answer that leaves in pieces at a time. An answer that never grows to it is
// sent whole, and one that does is larger than the size from which a whole frame goes as a
// binary message, so that the page gets a message of the same kind either way.
constexpr size_t kAnswerPieceBytes = size_t{1} << 20;

// One call's answer, opened as a frame stream when the command's writer hands over its first
// piece: the frame's head goes first, then the pieces, then what the outcome holds and the
// frame's end. Used on the call's thread only.
class StreamedAnswer {
 public:
  StreamedAnswer(const std::string& id_json, PageBridge::StreamOpener open)
      : head_(fmt::format(R"({{"id":{},"ok":true,"result":)", id_json)), open_(std::move(open)) {
    drain_.take = [this](std::string_view piece) { return take(piece); };
    drain_.piece_bytes = kAnswerPieceBytes;
  }

  const JsonDrain& drain() const { return drain_; }
  bool started() const { return stream_ != nullptr; }

  // After started(): the frame's end, or, for a failure, the stream aborted.
  void finish(CommandOutcome outcome) {
    if (outcome) {
      *outcome += '}';
      stream_->end(std::move(*outcome));
    } else {
      stream_->abort();
    }
  }

 private:
  bool take(std::string_view piece) {
    if (!stream_) {
      stream_ = open_();
      if (!stream_ || !stream_->write(head_)) return false;
    }
    return stream_->write(piece);
  }

  const std::string head_;
  const PageBridge::StreamOpener open_;
  JsonDrain drain_;
  std::unique_ptr<PageBridge::FrameStream> stream_;
};

}  // namespace

std::string bridge_answer_frame(const std::string& id_json, CommandOutcome outcome) {
  if (!outcome) {
    return fmt::format(R"({{"id":{},"ok":false,"error":{}}})", id_json,
                       JsonValue(outcome.error()).dump());
  }
  // The result is nearly all of the frame, and may be tens of megabytes (a whole snapshot): the
  // frame is made in the result's own buffer, which its writer sized with room to spare, rather
  // than in a copy of it.
  const std::string head = fmt::format(R"({{"id":{},"ok":true,"result":)", id_json);
  std::string frame = std::move(*outcome);
  if (frame.capacity() < frame.size() + head.size() + 1) {
    std::string sized;
    sized.reserve(frame.size() + head.size() + 1);
    sized += head;
    sized += frame;
    sized += '}';
    return sized;
  }
  frame.insert(0, head);
  frame += '}';
  return frame;
}

std::string bridge_event_frame(std::string_view name, std::string_view payload_json) {
  return fmt::format(R"({{"event":{},"payload":{}}})", JsonValue(name).dump(), payload_json);
}

std::shared_ptr<PageBridge> PageBridge::create(
    std::string window, std::shared_ptr<ShellCore> core, std::shared_ptr<EventBus> events,
    std::shared_ptr<const CommandPermissions> permissions, PageWindowActions actions, Sender send,
    StreamOpener open_stream) {
  std::shared_ptr<PageBridge> bridge(
      new PageBridge(std::move(window), std::move(core), std::move(events), std::move(permissions),
                     std::move(actions), std::move(send), std::move(open_stream)));
  if (bridge->events_) {
    std::weak_ptr<PageBridge> weak = bridge;
    bridge->subscription_ =
        bridge->events_->subscribe([weak](std::string_view name, std::string_view payload) {
          auto self = weak.lock();
          if (self && self->listening(name)) self->send_(bridge_event_frame(name, payload));
        });
  }
  return bridge;
}

PageBridge::PageBridge(std::string window, std::shared_ptr<ShellCore> core,
                       std::shared_ptr<EventBus> events,
                       std::shared_ptr<const CommandPermissions> permissions,
                       PageWindowActions actions, Sender send, StreamOpener open_stream)
    : window_(std::move(window)),
      core_(std::move(core)),
      events_(std::move(events)),
      permissions_(std::move(permissions)),
      actions_(std::move(actions)),
      send_(std::move(send)),
      open_stream_(std::move(open_stream)) {}

PageBridge::~PageBridge() {
  if (subscription_ && events_) events_->unsubscribe(*subscription_);
}

void PageBridge::reset_listeners() {
  std::lock_guard lock(mutex_);
  listens_.clear();
}

bool PageBridge::listening(std::string_view event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, name] : listens_) {
    if (name == event) return true;
  }
  return false;
}

bool is_app_url(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

NavigationVerdict classify_navigation(std::string_view uri, bool user_gesture) {
  if (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    return NavigationVerdict::kAllow;
  }
  if (user_gesture && is_openable_url(uri)) return NavigationVerdict::kOpenExternally;
  return NavigationVerdict::kRefuse;
}

std::pair<std::string_view, bool> unwrap_page_message(std::string_view message,
                                                      std::string_view key) {
  if (!key.empty() && message.size() > key.size() && message.starts_with(key) &&
      message[key.size()] == ':') {
    return {message.substr(key.size() + 1), true};
  }
  return {message, false};
}

void PageBridge::receive(std::string_view text, const PageSource& source, Sender answer) {
  const Sender& reply = answer ? answer : send_;
  auto message = parse_json_value(text);
  const JsonValue* id = message ? message->find("id") : nullptr;
  const std::string id_json = id ? id->dump() : "null";
  const JsonValue* cmd = message ? message->find("cmd") : nullptr;
  if (!cmd || !cmd->is_string()) {
    const std::string why = message ? "invalid message: expected a string `cmd`"
                                    : "invalid message: " + message.error().to_string();
    reply(bridge_answer_frame(id_json, unexpected(why)));
    return;
  }
  const std::string& name = *cmd->as_string();
  if (permissions_) {
    const CallSource call{window_, window_, source.app_assets, source.top_frame};
    if (auto allowed = permissions_->check(name, call); !allowed) {
      reply(bridge_answer_frame(id_json, unexpected(std::move(allowed).error())));
      return;
    }
  }
  const JsonValue* found = message->find("args");
  const JsonValue args = found ? *found : JsonValue::object();
  if (auto answered = shell_operation(name, args)) {
    reply(bridge_answer_frame(id_json, std::move(*answered)));
    return;
  }
  if (!core_) {
    reply(bridge_answer_frame(id_json, unexpected(fmt::format("Command {} not found", name))));
    return;
  }
  std::weak_ptr<PageBridge> weak = weak_from_this();
  std::shared_ptr<StreamedAnswer> streamed;
  if (!answer && open_stream_) streamed = std::make_shared<StreamedAnswer>(id_json, open_stream_);
  // The drain shares the streamed answer's life.
  std::shared_ptr<const JsonDrain> drain =
      streamed ? std::shared_ptr<const JsonDrain>(streamed, &streamed->drain()) : nullptr;
  core_->invoke(
      name, args, window_,
      [weak, reply, id_json, streamed](CommandOutcome outcome) {
        // A page that is gone gets no answer (a stream already open is dropped with the call).
        if (!weak.lock()) return;
        if (streamed && streamed->started()) {
          streamed->finish(std::move(outcome));
        } else {
          reply(bridge_answer_frame(id_json, std::move(outcome)));
        }
      },
      std::move(drain));
}

std::optional<CommandOutcome> PageBridge::shell_operation(std::string_view name,
                                                          const JsonValue& args) {
  const CommandArgs read(name, args);
  if (name == kListen) {
    auto event = read.text("event");
    if (!event) return CommandOutcome(unexpected(std::move(event).error()));
    std::lock_guard lock(mutex_);
    std::optional<uint64_t> listen_id;
    do {
      listen_id = random_listen_id();
      if (!listen_id)
        return CommandOutcome(unexpected(std::string("no randomness for a listener")));
    } while (listens_.contains(*listen_id));
    listens_.emplace(*listen_id, std::move(*event));
    return CommandOutcome(std::to_string(*listen_id));
  }
  if (name == kUnlisten) {
    auto event = read.text("event");
    if (!event) return CommandOutcome(unexpected(std::move(event).error()));
    auto listen_id = read.unsigned_integer("eventId");
    if (!listen_id) return CommandOutcome(unexpected(std::move(listen_id).error()));
    std::lock_guard lock(mutex_);
    // An id this page never got, or one already ended, leaves the listeners as they are.
    if (auto it = listens_.find(*listen_id); it != listens_.end() && it->second == *event) {
      listens_.erase(it);
    }
    return CommandOutcome(std::string("null"));
  }
  if (name == kWindowHide || name == kWindowClose) {
    // A close only puts the window away: the program lives on in the tray until its quit item.
    const auto& windows = core_ ? core_->app().windows : nullptr;
    if (!windows) return CommandOutcome(unexpected(std::string("no windows")));
    const bool tray_host = !actions_.tray_host || actions_.tray_host();
    return outcome_of(put_window_away(*windows, window_, tray_host));
  }
  if (name == kWindowStartDragging) {
    if (!actions_.start_dragging) return CommandOutcome(std::string("null"));
    return outcome_of(actions_.start_dragging());
  }
  if (name == kWindowToggleMaximize) {
    if (!actions_.toggle_maximize) return CommandOutcome(std::string("null"));
    return outcome_of(actions_.toggle_maximize());
  }
  if (name == kPublishMailFrame) {
    if (!actions_.publish_mail_frame) {
      return CommandOutcome(unexpected(std::string("this window shows mail frames inline")));
    }
    auto html = read.text("html");
    if (!html) return CommandOutcome(unexpected(std::move(html).error()));
    auto remote_images = read.boolean("remoteImages");
    if (!remote_images) return CommandOutcome(unexpected(std::move(remote_images).error()));
    auto path = actions_.publish_mail_frame(std::move(*html), *remote_images);
    if (!path) return CommandOutcome(unexpected(std::move(path).error()));
    return CommandOutcome(JsonValue(*path).dump());
  }
  return std::nullopt;
}

}  // namespace tandrel::desktop

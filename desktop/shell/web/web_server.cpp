#include "desktop/shell/web/web_server.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/json/text_reader.h"
#include "core/text/encoding.h"
#include "desktop/context/app_context.h"
#include "desktop/shell/core/mail_frame.h"
#include "desktop/shell/core/page_bridge.h"
#include "desktop/shell/core/random_token.h"
#include "desktop/shell/web/resume_keys.h"
#include "desktop/shell/web/web_shell_keep.h"

namespace tandrel::desktop {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection not let in (an HTTP connection, a socket before its proof) is a stranger: it
// gets this long for each request, or for its handshake, in frames of at most this size.
constexpr auto kStrangerTimeout = std::chrono::seconds(5);
constexpr size_t kHandshakeFrameLimit = 1024;
// At most this many strangers at once: a new one closes the oldest, so that a process that is
// not let in and keeps reconnecting cannot lock out a new tab or a reload. The browser loads a
// page over a few connections and retries one that closes between requests.
constexpr size_t kMaxStrangers = 16;
// Sockets let in, the app's open pages, have a limit of their own.
constexpr size_t kMaxPages = 32;
// At most this many reload tickets of closed sockets wait for their tab's reload; past it the
// one closed first is forgotten.
constexpr size_t kMaxClosedReloads = 64;
// The most proofs one resume may offer: a page holds its key and, until the shell has told it
// the next one is kept, that one too.
constexpr size_t kProofsPerResume = 4;
// Frames from this size on go out as binary messages holding the same UTF-8 text. The browser
// turns a text message into a string as it assembles it, and at the size of a snapshot of tens
// of thousands of mails that took it longer than the page's own decoding and parsing together.
constexpr size_t kBinaryFrameFrom = 64 * 1024;
// An answer that leaves in pieces while it is written (PageBridge::FrameStream) has at most
// about this much of it waiting for the socket: its writer waits for the page to read, so a page
// that reads slowly holds the writer back rather than the server keeping the whole answer.
constexpr size_t kStreamAheadBytes = 4u << 20;
// How often a writer that waits for the page looks whether the server has stopped.
constexpr auto kStreamStopCheck = std::chrono::milliseconds(100);

// Work handed to the server thread from other threads (answers, events). After stop nothing
// reaches the io_context any more, so a late answer cannot touch a closed server.
class PostGate {
 public:
  explicit PostGate(net::io_context& ioc) : ioc_(&ioc) {}
  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mutex_);
    if (ioc_) net::post(*ioc_, std::forward<F>(f));
  }
  void close() {
    std::lock_guard lock(mutex_);
    ioc_ = nullptr;
  }
  // From now on a writer that waits for a page gives up at the deadline: a page that stopped
  // reading cannot hold up the end of the server.
  void close_writers_at(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    writers_deadline_ = deadline;
  }
  // Whether a writer waiting for a page should give up.
  bool closed() {
    std::lock_guard lock(mutex_);
    return ioc_ == nullptr ||
           (writers_deadline_ && std::chrono::steady_clock::now() >= *writers_deadline_);
  }

 private:
  std::mutex mutex_;
  net::io_context* ioc_;
  std::optional<std::chrono::steady_clock::time_point> writers_deadline_;
};

// How long the end of the server waits for the answers of the calls it has taken to reach their
// pages, and for the pages' sockets to close.
constexpr auto kStopFlushTimeout = std::chrono::seconds(5);
// How long, once every socket has sent all it had, the end waits for the pages to answer the
// close.
constexpr auto kCloseGrace = std::chrono::milliseconds(300);

class Stranger;
class WsSession;

// Everything below is touched on the server thread only (the io_context runs one thread).
struct Shared {
  WebServerOptions options;
  std::shared_ptr<ShellCore> core;
  std::shared_ptr<EventBus> events;
  std::shared_ptr<PostGate> gate;
  uint16_t port = 0;
  // The strangers, oldest first.
  std::list<std::weak_ptr<Stranger>> strangers;
  // Sockets let in.
  size_t pages = 0;
  // False once the server stops taking calls: the frames that arrive then are not read.
  bool taking = true;
  // Every WebSocket session, to be closed in order when the server stops.
  std::list<std::weak_ptr<WsSession>> sessions;
  // The shell's key for the handshakes of openings and resumes, and the public keys of the pages
  // that may come back (the server thread's own copy).
  std::optional<SigningKey> shell_key;
  std::string shell_public;
  std::vector<std::string> page_keys;
  // A secret that opens one page: the printed address's, or a reload ticket, handed to one
  // socket together with the page key the page came in with.
  struct Ticket {
    std::string secret;
    bool printed = false;
    std::string page_key;
    // When the socket a reload ticket was handed to closed: from then on, for a while, it is good.
    std::optional<std::chrono::steady_clock::time_point> closed_at;
  };
  // By ticket_name.
  std::map<std::string, Ticket> tickets;
  // The printed address (url()), also read from other threads.
  mutable std::mutex address_mutex;
  std::string address;
  // The HTML mail frames' documents the pages have handed over, each waiting for its one load.
  std::shared_ptr<MailFrameDocuments> mail_frames = std::make_shared<MailFrameDocuments>();

  bool host_allowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_allowed(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) ||
           origin == fmt::format("http://localhost:{}", port);
  }
  // Makes room for one more stranger: the oldest go while the list is full.
  void make_room();

  std::chrono::steady_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }
  bool lapsed(const Ticket& ticket) const {
    return !ticket.printed && ticket.closed_at && now() - *ticket.closed_at >= options.reload_grace;
  }

  // The ticket of that name when it may open a page now; none for one unknown or spent, a reload
  // ticket whose socket is still open (its tab holds it), and one whose while has passed.
  const Ticket* good_ticket(const std::string& name) {
    const auto at = tickets.find(name);
    if (at == tickets.end()) return nullptr;
    if (lapsed(at->second)) {
      tickets.erase(at);
      return nullptr;
    }
    return at->second.printed || at->second.closed_at ? &at->second : nullptr;
  }

  // A new ticket for the printed address; false without randomness.
  bool print_ticket() {
    auto secret = random_token();
    if (!secret) return false;
    std::string name = ticket_name(*secret);
    if (name.empty()) return false;
    std::string url = fmt::format("http://127.0.0.1:{}/#ticket={}", port, *secret);
    tickets[std::move(name)] = Ticket{std::move(*secret), true, {}, {}};
    std::lock_guard lock(address_mutex);
    address = std::move(url);
    return true;
  }

  std::string printed_address() const {
    std::lock_guard lock(address_mutex);
    return address;
  }

  // Spends the ticket. The printed one is followed by the next address, which is told.
  void spend(const std::string& name) {
    const auto at = tickets.find(name);
    if (at == tickets.end()) return;
    const bool printed = at->second.printed;
    tickets.erase(at);
    if (printed && print_ticket() && options.new_address) options.new_address(printed_address());
  }

  // A reload ticket for the page just let in with `page_key`: its name and secret; none without
  // randomness. Whatever ticket that key was handed before is spent: the page holds this one now.
  std::optional<std::pair<std::string, std::string>> hand_out_reload(const std::string& page_key) {
    forget_closed_reloads();
    auto secret = random_token();
    if (!secret) return std::nullopt;
    std::string name = ticket_name(*secret);
    if (name.empty()) return std::nullopt;
    tickets[name] = Ticket{*secret, false, page_key, std::nullopt};
    return std::pair{std::move(name), std::move(*secret)};
  }

  // The page that was handed reload tickets with this key came back by the key: they are spent.
  void retire_reloads_of(const std::string& page_key) {
    std::erase_if(tickets, [&](const auto& entry) {
      return !entry.second.printed && entry.second.page_key == page_key;
    });
  }

  // The socket a reload ticket was handed to has closed: its tab may reload with it for a while.
  void reload_ticket_freed(const std::string& name) {
    const auto at = tickets.find(name);
    if (at != tickets.end() && !at->second.printed && !at->second.closed_at) {
      at->second.closed_at = now();
      forget_closed_reloads();
    }
  }

  // Forgets the reload tickets whose while has passed, and the ones closed first beyond
  // kMaxClosedReloads.
  void forget_closed_reloads() {
    std::erase_if(tickets, [&](const auto& entry) { return lapsed(entry.second); });
    std::vector<std::map<std::string, Ticket>::iterator> closed;
    for (auto at = tickets.begin(); at != tickets.end(); ++at) {
      if (!at->second.printed && at->second.closed_at) closed.push_back(at);
    }
    if (closed.size() <= kMaxClosedReloads) return;
    std::sort(closed.begin(), closed.end(), [](const auto& a, const auto& b) {
      return *a->second.closed_at < *b->second.closed_at;
    });
    for (size_t i = 0; i < closed.size() - kMaxClosedReloads; ++i) tickets.erase(closed[i]);
  }
};

// A connection that may be among the strangers: from join_strangers until it is let in
// or it ends.
class Stranger {
 public:
  explicit Stranger(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  virtual ~Stranger() { leave_strangers(); }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;

  // Takes the newest place among the strangers, closing the oldest when they are full.
  void join_strangers(std::weak_ptr<Stranger> self) {
    leave_strangers();
    shared_->make_room();
    at_ = shared_->strangers.insert(shared_->strangers.end(), std::move(self));
  }
  void leave_strangers() {
    if (at_) shared_->strangers.erase(*at_);
    at_.reset();
  }
  // Gives up the connection for a newer one: off the list, closed at once, unanswered.
  void evict() {
    leave_strangers();
    close_now();
  }

 protected:
  virtual void close_now() = 0;

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<std::list<std::weak_ptr<Stranger>>::iterator> at_;
};

void Shared::make_room() {
  while (strangers.size() >= kMaxStrangers) {
    if (auto oldest = strangers.front().lock()) {
      oldest->evict();  // takes itself off the list
    } else {
      strangers.pop_front();
    }
  }
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// "main" unless the socket's query names another window ("/ipc?window=bubble").
std::string window_of(std::string_view target) {
  constexpr std::string_view kKey = "window=";
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return "main";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with(kKey) && part.size() > kKey.size()) {
      std::string_view label = part.substr(kKey.size());
      if (label == "bubble") return "bubble";
      return "main";
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "main";
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

constexpr std::string_view kSocketPath = "/ipc";

// The text member `name` of a frame before the page is let in; empty when there is none.
std::string member_of(const JsonResult<JsonValue>& frame, std::string_view name) {
  if (!frame) return {};
  const JsonValue* value = frame->find(name);
  if (!value || !value->is_string()) return {};
  return *value->as_string();
}

// A nonce of the resume handshake: 64 lower-case hex digits.
bool is_nonce(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What a frame stream's writer and the server thread share: the bytes handed over and not yet
// written to the socket, and whether the socket is gone (no more can be written).
struct StreamFlow {
  std::mutex mutex;
  std::condition_variable written;
  size_t unwritten = 0;
  bool gone = false;

  void release(size_t bytes) {
    {
      std::lock_guard lock(mutex);
      unwritten -= bytes;
    }
    written.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      gone = true;
    }
    written.notify_all();
  }
};

// A streamed frame on the server thread: its pieces not yet written, each marked when it is the
// last.
struct StreamedFrame {
  explicit StreamedFrame(std::shared_ptr<StreamFlow> f) : flow(std::move(f)) {}
  struct Piece {
    std::string text;
    bool last = false;
  };
  std::shared_ptr<StreamFlow> flow;
  std::deque<Piece> pieces;
  bool started = false;
};

// A frame waiting for the socket: whole, or streamed.
struct Outgoing {
  std::string frame;
  std::shared_ptr<StreamedFrame> stream;
};

// The page's end of a frame stream, on the writer's thread.
class SocketStream final : public PageBridge::FrameStream {
 public:
  SocketStream(std::weak_ptr<WsSession> session, std::shared_ptr<PostGate> gate);
  // A stream neither ended nor aborted is aborted.
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  bool write(std::string_view piece) override;
  void end(std::string last) override;
  void abort() override;

 private:
  // Waits until the piece may join those unwritten; false when the socket or the server is gone.
  bool room_for(size_t bytes);
  void hand_over(std::string piece, bool last);

  std::weak_ptr<WsSession> session_;
  std::shared_ptr<PostGate> gate_;
  std::shared_ptr<StreamFlow> flow_ = std::make_shared<StreamFlow>();
  std::shared_ptr<StreamedFrame> frame_ = std::make_shared<StreamedFrame>(flow_);
  bool finished_ = false;
};

class WsSession final : public Stranger, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Shared> shared, std::string window)
      : Stranger(shared),
        ws_(std::move(socket)),
        shared_(std::move(shared)),
        window_(std::move(window)),
        handshake_deadline_(ws_.get_executor()) {}
  ~WsSession() override {
    if (authenticated_) --shared_->pages;
    shared_->reload_ticket_freed(reload_);
    if (at_) shared_->sessions.erase(*at_);
    drop_queue();
  }

  void run(http::request<http::string_body> req) {
    join_strangers(weak_from_this());
    at_ = shared_->sessions.insert(shared_->sessions.end(), weak_from_this());
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Each answer goes out as one frame: cut into the default 4 KiB pieces, a large snapshot
    // cost the page thousands of frames to put together again.
    ws_.auto_fragment(false);
    // Until it is let in a socket may hold no more than a handshake's frame, and only for a
    // while: a process that proves nothing cannot pin memory or a connection.
    ws_.read_message_max(kHandshakeFrameLimit);
    handshake_deadline_.expires_after(kStrangerTimeout);
    handshake_deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->authenticated_ || self->closing_) return;
      self->close(websocket::close_code::policy_error);
    });
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

  // On the server thread: queue a frame; frames leave in the order queued.
  void send(std::string frame) {
    if (closing_) return;
    queue_.push_back({std::move(frame), nullptr});
    if (!writing_) write_front();
  }

  // On the server thread: a streamed frame takes its place in the queue; the frames queued after
  // it wait until its last piece is written.
  void open_stream(std::shared_ptr<StreamedFrame> frame) {
    if (closing_) {
      frame->flow->end();
      return;
    }
    queue_.push_back({{}, std::move(frame)});
    if (!writing_) write_front();
  }
  void stream_piece(const std::shared_ptr<StreamedFrame>& frame, std::string piece, bool last) {
    if (closing_) {
      frame->flow->end();
      return;
    }
    frame->pieces.push_back({std::move(piece), last});
    if (!writing_) write_front();
  }
  // The page's call cannot be told it failed once part of its answer has left, and the rest of
  // the message must not be made up: the socket closes, the page's calls on it fail as cut off,
  // and it connects again.
  void abort_stream(const std::shared_ptr<StreamedFrame>& frame) {
    frame->flow->end();
    if (closing_) return;
    drop_queue();
    close(websocket::close_code::internal_error);
  }

  // The server stops: once every frame queued for the page has left (the answers of the calls it
  // took among them), the socket closes as going away, and the page connects again later. A
  // socket not yet let in closes at once.
  void finish() {
    finishing_ = true;
    if (!authenticated_) {
      drop_queue();
      return close_now();
    }
    if (!closing_ && queue_.empty() && !writing_) close(websocket::close_code::going_away);
  }

  // Whether the stopping server has nothing more to send on this socket: its queue has left
  // and its close has begun.
  bool sent_all() const { return closing_ && queue_.empty() && !writing_; }

 private:
  void read() {
    ws_.async_read(
        buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      // Closed, failed, or too large (Beast has sent the close frame): the tab may reload.
      shared_->reload_ticket_freed(reload_);
      return;
    }
    // A frame that arrives once the server stops taking calls is not carried out, and the page
    // hears of it only as the socket's end: it may do it again.
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!shared_->taking) return read();
    if (authenticated_) {
      // The page was served from the embedded assets, and its socket is opened by its top frame.
      bridge_->receive(text, true);
    } else if (!ws_.got_text() || !admit(parse_json_value(text))) {
      close(websocket::close_code::policy_error);
      return;
    } else if (closing_) {
      return;
    }
    read();
  }

  // One frame before the page is let in: a step of an opening or a resume. False closes the
  // socket.
  bool admit(const JsonResult<JsonValue>& frame) {
    if (step_ == Step::kFirst) {
      const std::string opening = member_of(frame, "open");
      const std::string resuming = member_of(frame, "resume");
      page_nonce_ = !opening.empty() ? opening : resuming;
      if (!is_nonce(page_nonce_)) return false;
      if (!resuming.empty() && shared_->page_keys.empty()) return false;
      const Shared::Ticket* ticket = nullptr;
      if (!opening.empty()) {
        ticket_ = member_of(frame, "ticket");
        ticket = shared_->good_ticket(ticket_);
        if (!ticket) return false;
      }
      auto server_nonce = random_token();
      if (!server_nonce) return false;
      server_nonce_ = std::move(*server_nonce);
      JsonValue challenge = JsonValue::object();
      challenge.set("challenge", JsonValue(server_nonce_));
      if (ticket) {
        // The ticket vouches for the shell's key, which the page checks every later resume by.
        const std::string& shell = shared_->shell_public;
        challenge.set("shell_key", JsonValue(shell));
        challenge.set("proof", JsonValue(ticket_proof(ticket->secret, text_of("shell", shell))));
        step_ = Step::kOpening;
      } else {
        const std::string proof = shared_->shell_key->sign(text_of("shell", ""));
        if (proof.empty()) return false;
        challenge.set("proof", JsonValue(proof));
        step_ = Step::kResuming;
      }
      send(challenge.dump());
      return true;
    }
    // One answer to the challenge: the page's proof and the key it comes back with next time.
    const std::string next = member_of(frame, "next");
    if (!is_public_key(next)) return false;
    const std::string text = text_of("page", next);
    std::optional<size_t> replaced;
    if (step_ == Step::kOpening) {
      // Another tab may have spent the ticket since the challenge.
      const Shared::Ticket* ticket = shared_->good_ticket(ticket_);
      if (!ticket || !same_secret(member_of(frame, "proof"), ticket_proof(ticket->secret, text))) {
        return false;
      }
    } else {
      replaced = proven_page_key(*frame, text);
      if (!replaced) return false;
    }
    if (shared_->pages >= kMaxPages) {
      close(websocket::close_code::try_again_later);
      return true;
    }
    // The ticket or the key just used is spent, and so is the reload ticket handed out with that
    // key: only the page's next key, and the reload ticket handed out now, let it in again.
    std::vector<std::string>& keys = shared_->page_keys;
    if (replaced) {
      shared_->retire_reloads_of(keys[*replaced]);
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(*replaced));
    } else {
      shared_->spend(ticket_);
    }
    keys.push_back(next);
    if (keys.size() > kKeptPageKeys) keys.erase(keys.begin());
    if (shared_->options.keep_page_keys) shared_->options.keep_page_keys(keys);
    auto reload = shared_->hand_out_reload(next);
    if (!reload) return false;
    reload_ = reload->first;
    JsonValue admitted = JsonValue::object();
    admitted.set("admitted", JsonValue(true));
    admitted.set("reload", JsonValue(reload->second));
    send(admitted.dump());
    return let_in();
  }

  // The handshake text of one side, for this socket's nonces and the server's port.
  std::string text_of(std::string_view side, std::string_view extra) const {
    return handshake_text(side, shared_->port, page_nonce_, server_nonce_, extra);
  }

  // The place among the kept page keys of the one a proof of the resume is signed with; none
  // when no proof holds. A page offers a proof for each key it may be known by (at most a few).
  std::optional<size_t> proven_page_key(const JsonValue& frame, std::string_view text) const {
    const JsonValue* proofs = frame.find("proofs");
    if (!proofs || !proofs->is_array() || proofs->as_array()->size() > kProofsPerResume) {
      return std::nullopt;
    }
    const std::vector<std::string>& keys = shared_->page_keys;
    for (const JsonValue& offered : *proofs->as_array()) {
      const JsonValue* key = offered.find("key");
      const JsonValue* proof = offered.find("proof");
      if (!key || !proof || !key->is_string() || !proof->is_string()) return std::nullopt;
      const auto at = std::find(keys.begin(), keys.end(), *key->as_string());
      if (at != keys.end() && signature_valid(*at, text, *proof->as_string())) {
        return static_cast<size_t>(at - keys.begin());
      }
    }
    return std::nullopt;
  }

  // The page is in: its socket leaves the strangers and opens the bridge.
  bool let_in() {
    leave_strangers();
    ++shared_->pages;
    authenticated_ = true;
    handshake_deadline_.cancel();
    ws_.read_message_max(shared_->options.max_frame_bytes);
    open_bridge();
    return true;
  }

  // The page's end of the command bridge: its frames, its listeners and its window's
  // operations. Answers and events reach the server thread in the order they are given, and leave
  // on the socket in that order.
  void open_bridge() {
    std::weak_ptr<WsSession> weak = shared_from_this();
    auto gate = shared_->gate;
    PageWindowActions actions;
    actions.publish_mail_frame = [frames = shared_->mail_frames](std::string html, bool remote) {
      return frames->publish(std::move(html), remote);
    };
    bridge_ = PageBridge::create(
        window_, shared_->core, shared_->events, shared_->options.permissions, std::move(actions),
        [weak, gate](std::string frame) {
          gate->post([weak, frame = std::move(frame)]() mutable {
            if (auto self = weak.lock()) self->send(std::move(frame));
          });
        },
        [weak, gate]() -> std::unique_ptr<PageBridge::FrameStream> {
          return std::make_unique<SocketStream>(weak, gate);
        });
  }

  // Writes the front of the queue unless a write is under way: a whole frame as one message, a
  // streamed one as the frames of one message, each piece a frame as it arrives (the first
  // opens the message, the last ends it). The message of a stream is binary: its answer is at
  // least a piece long, past the size from which whole frames go as binary.
  void write_front() {
    while (!queue_.empty() && !writing_ && !closing_) {
      Outgoing& front = queue_.front();
      if (!front.stream) {
        writing_ = true;
        ws_.text(front.frame.size() < kBinaryFrameFrom);
        ws_.async_write(net::buffer(front.frame),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          self->writing_ = false;
                          if (ec) return self->drop_queue();
                          // Still the front: drop_queue keeps a frame while it is written.
                          self->queue_.pop_front();
                          self->write_front();
                          self->close_when_finished();
                        });
        return;
      }
      StreamedFrame& frame = *front.stream;
      if (frame.pieces.empty()) return;  // the next piece is still being written
      if (!frame.started) {
        ws_.binary(true);
        frame.started = true;
      }
      writing_ = true;
      const StreamedFrame::Piece& piece = frame.pieces.front();
      ws_.async_write_some(
          piece.last, net::buffer(piece.text),
          [self = shared_from_this(), stream = front.stream](beast::error_code ec, size_t) {
            self->writing_ = false;
            const StreamedFrame::Piece done = std::move(stream->pieces.front());
            stream->pieces.pop_front();
            stream->flow->release(done.text.size());
            if (ec) return self->drop_queue();
            if (done.last) {
              stream->flow->end();
              self->queue_.pop_front();
            }
            self->write_front();
            self->close_when_finished();
          });
      return;
    }
  }

  // Forgets every frame waiting for the socket; the writers of streamed ones stop waiting. A
  // frame being written stays until its write completes: the write reads its bytes.
  void drop_queue() {
    for (const Outgoing& out : queue_) {
      if (out.stream) out.stream->flow->end();
    }
    const size_t kept = writing_ && !queue_.empty() ? 1 : 0;
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(kept), queue_.end());
  }

  void close_when_finished() {
    if (finishing_ && !closing_ && queue_.empty() && !writing_) {
      close(websocket::close_code::going_away);
    }
  }

  void close(websocket::close_code code) {
    closing_ = true;
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }

  void close_now() override {
    closing_ = true;
    handshake_deadline_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Shared> shared_;
  std::string window_;
  net::steady_timer handshake_deadline_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  // A write of the queue's front is under way.
  bool writing_ = false;
  bool authenticated_ = false;
  bool closing_ = false;
  // The server is stopping: the socket closes once its queue is empty.
  bool finishing_ = false;
  std::optional<std::list<std::weak_ptr<WsSession>>::iterator> at_;
  // Where the handshake is: before the first frame, or after the challenge of an opening (with
  // a ticket) or of a resume (with a kept page key).
  enum class Step { kFirst, kOpening, kResuming };
  Step step_ = Step::kFirst;
  std::string page_nonce_;
  std::string server_nonce_;
  // The name of the ticket an opening names, and of the reload ticket handed to this socket.
  std::string ticket_;
  std::string reload_;
  std::shared_ptr<PageBridge> bridge_;
};

SocketStream::SocketStream(std::weak_ptr<WsSession> session, std::shared_ptr<PostGate> gate)
    : session_(std::move(session)), gate_(std::move(gate)) {
  gate_->post([session = session_, frame = frame_] {
    if (auto self = session.lock()) {
      self->open_stream(frame);
    } else {
      frame->flow->end();
    }
  });
}

SocketStream::~SocketStream() {
  if (!finished_) abort();
}

bool SocketStream::room_for(size_t bytes) {
  std::unique_lock lock(flow_->mutex);
  // One piece may always wait, however large, so that a piece beyond the bound still leaves.
  while (!flow_->gone && flow_->unwritten > 0 && flow_->unwritten + bytes > kStreamAheadBytes) {
    if (gate_->closed()) return false;
    flow_->written.wait_for(lock, kStreamStopCheck);
  }
  if (flow_->gone || gate_->closed()) return false;
  flow_->unwritten += bytes;
  return true;
}

void SocketStream::hand_over(std::string piece, bool last) {
  gate_->post([session = session_, frame = frame_, piece = std::move(piece), last]() mutable {
    if (auto self = session.lock()) {
      self->stream_piece(frame, std::move(piece), last);
    } else {
      frame->flow->end();
    }
  });
}

bool SocketStream::write(std::string_view piece) {
  if (finished_ || piece.empty()) return !finished_;
  if (!room_for(piece.size())) return false;
  hand_over(std::string(piece), false);
  return true;
}

void SocketStream::end(std::string last) {
  if (finished_) return;
  finished_ = true;
  if (!room_for(last.size())) return;
  hand_over(std::move(last), true);
}

void SocketStream::abort() {
  if (finished_) return;
  finished_ = true;
  flow_->end();
  gate_->post([session = session_, frame = frame_] {
    if (auto self = session.lock()) self->abort_stream(frame);
  });
}

// An HTTP connection is a stranger for its whole life: the page's requests prove nothing.
class HttpSession final : public Stranger, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Shared> shared)
      : Stranger(shared),
        stream_(std::move(socket)),
        shared_(std::move(shared)),
        // The parser's limits do not bound a chunked body's size lines or trailers; a full buffer
        // ends the read instead of growing without end.
        buffer_(shared_->options.max_header_bytes + shared_->options.max_body_bytes + 1024) {}

  void start() {
    join_strangers(weak_from_this());
    read();
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(shared_->options.max_header_bytes));
    parser_->body_limit(shared_->options.max_body_bytes);
    // The request and its answer together, and the wait for the next request on a kept
    // connection.
    stream_.expires_after(kStrangerTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) return reply_and_close(http::status::payload_too_large);
    if (ec == http::error::header_limit) {
      return reply_and_close(http::status::request_header_fields_too_large);
    }
    if (ec) return shutdown();
    http::request<http::string_body> req = parser_->release();
    if (!shared_->host_allowed(sv(req[http::field::host]))) {
      return reply(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden host\n");
    }
    if (websocket::is_upgrade(req)) {
      if (path_of(sv(req.target())) != kSocketPath ||
          !shared_->origin_allowed(sv(req[http::field::origin]))) {
        return reply(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");
      }
      stream_.expires_never();
      leave_strangers();  // the socket takes the place of its own
      std::string window = window_of(sv(req.target()));
      std::make_shared<WsSession>(stream_.release_socket(), shared_, std::move(window))
          ->run(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return reply(req, http::status::method_not_allowed, "text/plain; charset=utf-8",
                   "method not allowed\n");
    }
    const std::string_view target = sv(req.target());
    if (path_of(target).starts_with(kMailFramePath)) {
      // A mail frame's document, under its own policy; its id is good for one load.
      auto document = shared_->mail_frames->take(target);
      if (!document) {
        return reply(req, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
      }
      return reply(req, http::status::ok, "text/html; charset=utf-8", std::move(document->html),
                   document->policy);
    }
    PageResponse page = page_response(serve_asset(target));
    reply(req, static_cast<http::status>(page.status), page.content_type, std::move(page.body));
  }

  static void set_common_headers(http::response<http::string_body>& res, std::string_view type,
                                 std::string_view policy = kAppContentSecurityPolicy) {
    res.set(http::field::content_type, bsv(type));
    res.set("Content-Security-Policy", bsv(policy));
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-store");
  }

  void reply(const http::request<http::string_body>& req, http::status status,
             std::string_view type, std::string body,
             std::string_view policy = kAppContentSecurityPolicy) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    set_common_headers(*res, type, policy);
    res->keep_alive(req.keep_alive());
    const bool head = req.method() == http::verb::head;
    res->body() = std::move(body);
    res->prepare_payload();
    if (head) res->body().clear();
    write(res);
  }

  void reply_and_close(http::status status) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    set_common_headers(*res, "text/plain; charset=utf-8");
    res->keep_alive(false);
    res->body() = std::string(http::obsolete_reason(status)) + "\n";
    res->prepare_payload();
    write(res);
  }

  void write(std::shared_ptr<http::response<http::string_body>> res) {
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec || !res->keep_alive()) return self->shutdown();
                        self->read();
                      });
  }

  void shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void close_now() override {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

struct WebServer::Impl {
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::thread thread;
  bool started = false;
  bool stopped = false;

  net::steady_timer accept_pause{ioc};
  net::steady_timer stop_poll{ioc};
  bool stopped_taking = false;
  // The server thread runs until stop, also once the listener is closed and no socket is left.
  net::executor_work_guard<net::io_context::executor_type> keep_running = net::make_work_guard(ioc);

  // Sets `finished` once no session is left, or a little after every one has sent all it had
  // and its close frame (a page that does not read cannot hold the end up for long); looks again
  // a little later until then.
  void wait_for_sessions(std::shared_ptr<std::promise<void>> finished,
                         std::optional<std::chrono::steady_clock::time_point> all_sent = {}) {
    const auto now = std::chrono::steady_clock::now();
    const bool sent = std::all_of(shared->sessions.begin(), shared->sessions.end(),
                                  [](const std::weak_ptr<WsSession>& weak) {
                                    auto session = weak.lock();
                                    return !session || session->sent_all();
                                  });
    if (!sent) all_sent.reset();
    if (sent && !all_sent) all_sent = now;
    if (shared->sessions.empty() || (all_sent && now - *all_sent >= kCloseGrace)) {
      return finished->set_value();
    }
    stop_poll.expires_after(std::chrono::milliseconds(10));
    stop_poll.async_wait([this, finished, all_sent](beast::error_code ec) {
      if (!ec) wait_for_sessions(finished, all_sent);
    });
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (!acceptor.is_open()) return;
        // Out of descriptors (or a like failure): try again a little later instead of spinning.
        accept_pause.expires_after(std::chrono::milliseconds(100));
        accept_pause.async_wait([this](beast::error_code waited) {
          if (!waited && acceptor.is_open()) accept();
        });
        return;
      }
      // Frames go out as they are made. A page's answers and events are small writes one after
      // another; under Nagle's rule each would wait for the page's acknowledgement of the one
      // before, which the page's side delays by up to 40 ms.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), shared)->start();
      accept();
    });
  }
};

PageResponse page_response(AssetValue<ServedAsset> served) {
  constexpr std::string_view kText = "text/plain; charset=utf-8";
  if (served) return {200, served->content_type, std::move(served->body)};
  const bool damaged = served.error().kind == AssetFailure::kDamaged;
  return {damaged ? 500u : 404u, kText, std::move(served.error().text) + "\n"};
}

WebServer::WebServer(WebServerOptions options, std::shared_ptr<ShellCore> core,
                     std::shared_ptr<EventBus> events)
    : impl_(std::make_unique<Impl>()) {
  impl_->shared->page_keys = options.page_keys;
  impl_->shared->options = std::move(options);
  impl_->shared->core = std::move(core);
  impl_->shared->events = std::move(events);
  impl_->shared->gate = std::make_shared<PostGate>(impl_->ioc);
}

WebServer::~WebServer() { stop(); }

ShellResult WebServer::start() {
  if (impl_->started) return unexpected(std::string("the server has already started"));
  if (!impl_->shared->options.permissions) {
    return unexpected(std::string("the server has no command permissions for its pages"));
  }
  const std::string& key = impl_->shared->options.shell_key;
  auto shell = key.empty() ? SigningKey::generate() : SigningKey::from_private_hex(key);
  if (!shell) return unexpected("the shell's key for its pages: " + shell.error());
  impl_->shared->shell_public = shell->public_hex();
  impl_->shared->shell_key.emplace(std::move(*shell));
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->shared->options.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", impl_->shared->options.port,
                                  ec.message()));
  }
  impl_->shared->port = impl_->acceptor.local_endpoint().port();
  if (!impl_->shared->print_ticket()) {
    impl_->acceptor.close(ec);
    return unexpected(std::string("cannot make a ticket for the printed address"));
  }
  impl_->started = true;
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
  return {};
}

uint16_t WebServer::port() const { return impl_->shared->port; }

std::string WebServer::url() const { return impl_->shared->printed_address(); }

void WebServer::stop_taking() {
  if (!impl_->started || impl_->stopped || impl_->stopped_taking) return;
  impl_->stopped_taking = true;
  impl_->shared->gate->close_writers_at(std::chrono::steady_clock::now() + kStopFlushTimeout);
  std::promise<void> done;
  net::post(impl_->ioc, [this, &done] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->shared->taking = false;
    // The connections not let in have nothing to wait for.
    while (!impl_->shared->strangers.empty()) {
      if (auto oldest = impl_->shared->strangers.front().lock()) {
        oldest->evict();
      } else {
        impl_->shared->strangers.pop_front();
      }
    }
    done.set_value();
  });
  done.get_future().wait();
}

void WebServer::stop() {
  if (impl_->stopped) return;
  stop_taking();
  impl_->stopped = true;
  if (impl_->started) {
    // Each page's socket closes once what is queued for it has left; the server thread runs
    // until every socket is closed, or for a while at most.
    auto finished = std::make_shared<std::promise<void>>();
    auto waited = finished->get_future();
    net::post(impl_->ioc, [this, finished] {
      for (const auto& weak : impl_->shared->sessions) {
        if (auto session = weak.lock()) session->finish();
      }
      impl_->wait_for_sessions(finished);
    });
    waited.wait_for(kStopFlushTimeout);
    impl_->shared->gate->close();
    impl_->keep_running.reset();
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  }
}

}  // namespace tandrel::desktop

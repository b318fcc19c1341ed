/*
 * Gives shell tests their two ways in: commands handed straight to a ShellCore and waited for, and
 * a web page's side of the handshakes spoken over loopback sockets. HandshakePage works on a
 * WsClient that is already connected, and its resume needs a key that an admitted open has stored.
 * Each handshake strictly alternates: page nonce out, challenge in, proof out, admission in.
 * Stored key and reload ticket change only after the admission frame has been checked, so a failed
 * attempt leaves the earlier ones in place.
 */
#include "desktop/tests/desktop_test_support.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <future>
#include <random>

#include "app/tests/service_test_support.h"
#include "core/json/text_reader.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/startup.h"

namespace tandrel::desktop::testing_support {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

void set_read_deadline(int fd) {
  timeval tv{};
  tv.tv_sec = 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

// The last argument of setenv is 1, so addresses inherited from the developer's shell are
// replaced. The change is process-wide and outlasts the test that asked for it.
void use_loopback_environment() {
  tandrel::testing_support::clear_ai_env();
  setenv(std::string(kAccountUrlVariable).c_str(), "http://127.0.0.1:9", 1);
  setenv(std::string(kCloudUrlVariable).c_str(), "http://127.0.0.1:9", 1);
}

TempDir::TempDir() {
  std::random_device rd;
  // Two 32-bit draws give 16 hex digits. These keep runs apart, since create_directories does not
  // complain about a directory that already exists.
  path_ = std::filesystem::temp_directory_path() /
          fmt::format("tandrel-desktop-{:08x}{:08x}", rd(), rd());
  std::filesystem::create_directories(path_);
}

// The error_code overload keeps a failed removal from throwing out of a destructor, which would
// end the test program.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Blocks the calling thread until the answer callback fulfils the promise, so it must not run on
// the thread the command needs in order to answer.
CommandOutcome call(ShellCore& core, std::string name, JsonValue args, std::string window) {
  std::promise<CommandOutcome> answered;
  auto future = answered.get_future();
  core.invoke(std::move(name), std::move(args), std::move(window),
              [&answered](CommandOutcome outcome) { answered.set_value(std::move(outcome)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return unexpected(std::string("test: no answer"));
  }
  return future.get();
}

struct WsClient::Impl {
  // Raises Beast's message limit to 256 * 2^20 = 268435456 bytes; a longer message makes the read
  // fail.
  Impl() { ws.read_message_max(size_t{256} << 20); }
  net::io_context ioc;
  // Built on ioc, so it has to stay declared after it: members are destroyed in reverse order, the
  // stream before its context.
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
};

WsClient::WsClient() : impl_(new Impl) {}
// Closes the TCP socket directly, without a WebSocket close frame, so the peer sees the connection
// simply end.
WsClient::~WsClient() {
  beast::error_code ignored;
  impl_->ws.next_layer().close(ignored);
  delete impl_;
}

std::string WsClient::connect(uint16_t port, std::string_view host,
                              std::optional<std::string> origin, std::string_view target) {
  beast::error_code ec;
  impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return ec.message();
  set_read_deadline(impl_->ws.next_layer().native_handle());
  // Has to be set before the handshake, which builds the request. The origin is captured by value
  // because the stream keeps the decorator.
  impl_->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (origin) req.set(http::field::origin, *origin);
  }));
  impl_->ws.handshake(beast::string_view(host.data(), host.size()),
                      beast::string_view(target.data(), target.size()), ec);
  return ec ? ec.message() : std::string();
}

void WsClient::send(std::string_view text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text.data(), text.size()), ec);
}

std::optional<std::string> WsClient::read() {
  beast::error_code ec;
  // A read appends to the buffer, so the previous message is dropped first; otherwise "ab"
  // followed by "cd" would be returned as "abcd".
  impl_->buffer.consume(impl_->buffer.size());
  impl_->ws.read(impl_->buffer, ec);
  if (ec) return std::nullopt;
  return beast::buffers_to_string(impl_->buffer.data());
}

bool WsClient::read_text() const { return impl_->ws.got_text(); }

uint16_t WsClient::close_code() const { return impl_->ws.reason().code; }

std::string http_get(uint16_t port, std::string_view target, std::string_view host,
                     std::string_view extra_headers) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return "connect: " + ec.message();
  set_read_deadline(socket.native_handle());
  // `extra_headers` goes in verbatim, so each header in it must end with its own \r\n.
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\n{}Connection: close\r\n\r\n", target, host, extra_headers);
  net::write(socket, net::buffer(request), ec);
  std::string response;
  // Reads until the server closes, which the Connection: close header asks for. End of stream is
  // therefore the normal result, and the error code is not looked at.
  net::read(socket, net::dynamic_buffer(response), ec);
  return response;
}

std::string ticket_of(std::string_view url) {
  constexpr std::string_view kMark = "#ticket=";
  const size_t at = url.find(kMark);
  return at == std::string_view::npos ? std::string() : std::string(url.substr(at + kMark.size()));
}

std::string command_frame(uint64_t id, std::string_view cmd, const JsonValue& args) {
  JsonValue frame = JsonValue::object();
  frame.set("id", id);
  frame.set("cmd", cmd);
  frame.set("args", args);
  return frame.dump();
}

namespace {

// The challenge's members, from the frame read after the page's first.
std::optional<JsonValue> challenge_of(WsClient& client) {
  // A closed socket is turned into empty text, which is no JSON object, so it ends in none like a
  // malformed frame.
  auto frame = parse_json_value(client.read().value_or(""));
  if (!frame || !frame->is_object()) return std::nullopt;
  const JsonValue* nonce = frame->find("challenge");
  if (!nonce || !nonce->is_string()) return std::nullopt;
  return std::move(*frame);
}

std::string text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member && member->is_string() ? *member->as_string() : std::string();
}

// The reload ticket of the frame that says the page is in; none for any other frame.
std::optional<std::string> admitted_reload(const std::optional<std::string>& text) {
  // Only a frame of exactly two members passes: `admitted`, literally true, and `reload`, a string
  // of 64 characters. One member more and the page counts as not admitted.
  auto frame = parse_json_value(text.value_or(""));
  if (!frame || !frame->is_object() || frame->as_object()->size() != 2) return std::nullopt;
  const JsonValue* admitted = frame->find("admitted");
  std::string reload = text_member(*frame, "reload");
  if (!admitted || *admitted != JsonValue(true) || reload.size() != 64) return std::nullopt;
  return reload;
}

}  // namespace

void HandshakePage::send(WsClient& client, std::string frame) {
  client.send(frame);
  // Recorded after sending because the move empties `frame`.
  sent_.push_back(std::move(frame));
}

bool HandshakePage::open(WsClient& client, std::string_view ticket, uint16_t port) {
  const std::string nonce(64, 'a');
  JsonValue first = JsonValue::object();
  first.set("open", JsonValue(nonce));
  first.set("ticket", JsonValue(ticket_name(ticket)));
  send(client, first.dump());
  auto challenge = challenge_of(client);
  if (!challenge) return false;
  const std::string server_nonce = text_member(*challenge, "challenge");
  const std::string shell = text_member(*challenge, "shell_key");
  // The shell proves itself first: the proof is recomputed over port, both nonces and the shell's
  // key, and on a mismatch the page sends no proof of its own.
  if (text_member(*challenge, "proof") !=
      ticket_proof(ticket, handshake_text("shell", port, nonce, server_nonce, shell))) {
    return false;
  }
  // Generated before the answer because the page's proof covers its public half, tying this key to
  // this handshake.
  auto next = SigningKey::generate();
  if (!next) return false;
  JsonValue answer = JsonValue::object();
  answer.set("proof",
             JsonValue(ticket_proof(
                 ticket, handshake_text("page", port, nonce, server_nonce, next->public_hex()))));
  answer.set("next", JsonValue(next->public_hex()));
  send(client, answer.dump());
  auto reload = admitted_reload(client.read());
  if (!reload) return false;
  shell_key_ = shell;
  key_.emplace(std::move(*next));
  reload_ = std::move(*reload);
  return true;
}

bool HandshakePage::resume(WsClient& client, uint16_t port) {
  if (!key_) return false;
  const std::string nonce(64, 'b');
  send(client, fmt::format(R"({{"resume":"{}"}})", nonce));
  auto challenge = challenge_of(client);
  if (!challenge) return false;
  const std::string server_nonce = text_member(*challenge, "challenge");
  // Checked against the key remembered from open, not one taken from the challenge, so a shell
  // with another key is refused.
  if (!signature_valid(shell_key_, handshake_text("shell", port, nonce, server_nonce, ""),
                       text_member(*challenge, "proof"))) {
    return false;
  }
  auto next = SigningKey::generate();
  if (!next) return false;
  JsonValue proof = JsonValue::object();
  proof.set("key", JsonValue(key_->public_hex()));
  // Signed with the current key over the next one's public half, so the old key vouches for its
  // successor.
  proof.set(
      "proof",
      JsonValue(key_->sign(handshake_text("page", port, nonce, server_nonce, next->public_hex()))));
  JsonValue proofs = JsonValue::array();
  proofs.push(std::move(proof));
  JsonValue answer = JsonValue::object();
  answer.set("proofs", std::move(proofs));
  answer.set("next", JsonValue(next->public_hex()));
  send(client, answer.dump());
  auto reload = admitted_reload(client.read());
  if (!reload) return false;
  // The next resume signs with this key; shell_key_ stays as open left it.
  key_.emplace(std::move(*next));
  reload_ = std::move(*reload);
  return true;
}

std::string HandshakePage::public_key() const { return key_ ? key_->public_hex() : std::string(); }

}  // namespace tandrel::desktop::testing_support

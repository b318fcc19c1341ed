// A tiny loopback HTTP/1.1 server for scripted peers: it listens on 127.0.0.1 on a port of the
// system's choosing, hands every request to the test's handler and sends back what the handler
// answers (after an optional delay, or by dropping the connection instead). Every request is
// recorded in order of arrival.
//
// It shares the socket, TLS and HTTP plumbing of the scripted model server (one thread per
// connection, one request per connection, bodies by Content-Length or chunked), so a delayed
// answer never holds up another request and the server's stop cuts every delay short.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/openai_server.h"

namespace tandrel::testing {

// What the handler sees: method, request target (query included), headers (names lower-cased,
// values trimmed, in the order received) and the decoded body.
using HttpPeerRequest = RecordedRequest;
// What the handler answers: status, body, content type, extra headers, and optionally a delay
// before answering or a dropped connection (ScriptedReply::raw, ScriptedReply::dropped, after()).
using HttpPeerResponse = ScriptedReply;
// Called on a server thread for each request; it may be called from several threads at once.
using HttpPeerHandler = std::function<HttpPeerResponse(const HttpPeerRequest&)>;

struct HttpPeerOptions {
  // PEM files of a server certificate and key (see testing/test_ca.h); empty = plain HTTP.
  std::string tls_cert_file{};
  std::string tls_key_file{};
};

class HttpPeer {
 public:
  // Binds 127.0.0.1 on a free port and starts serving with the handler. None, with the reason
  // in `why`, when the socket or the TLS set-up fails.
  static std::unique_ptr<HttpPeer> start(std::string& why, HttpPeerHandler handler,
                                         HttpPeerOptions options = {});

  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  // Stops serving: closes the listener, cuts delays short and joins every connection thread.
  ~HttpPeer();

  uint16_t port() const;
  // "http://127.0.0.1:{port}" (https for a TLS peer) followed by the path.
  std::string url(std::string_view path = "") const;

  // Copies of the requests received so far, in order of arrival.
  std::vector<HttpPeerRequest> requests() const;
  size_t request_count() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  HttpPeer() = default;
  std::unique_ptr<OpenAiServer> server_;
  bool tls_ = false;
};

}  // namespace tandrel::testing

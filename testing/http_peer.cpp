/*
 * Runs a scripted model server in the role of a general HTTP peer: start() installs the test's
 * handler as that server's responder, and the accessors forward to the server, which is non-null
 * in every peer start() hands out.
 */
#include "testing/http_peer.h"

#include <utility>

namespace tandrel::testing {

std::unique_ptr<HttpPeer> HttpPeer::start(std::string& why, HttpPeerHandler handler,
                                          HttpPeerOptions options) {
  std::unique_ptr<HttpPeer> peer(new HttpPeer());
  // Taken before the certificate path is moved out below, since url() picks its scheme from this
  // flag.
  peer->tls_ = !options.tls_cert_file.empty();
  OpenAiServerOptions server;
  server.tls_cert_file = std::move(options.tls_cert_file);
  server.tls_key_file = std::move(options.tls_key_file);
  // The handler answers every request, so the model server's script is never consulted.
  server.responder = [handler = std::move(handler)](const RecordedRequest& request) {
    // An engaged optional makes next_reply() in the model server return at once.
    return std::optional<ScriptedReply>(handler(request));
  };
  peer->server_ = OpenAiServer::start(why, std::move(server));
  if (!peer->server_) return nullptr;
  return peer;
}

HttpPeer::~HttpPeer() = default;

uint16_t HttpPeer::port() const { return server_->port(); }

std::string HttpPeer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

std::vector<HttpPeerRequest> HttpPeer::requests() const { return server_->requests(); }

size_t HttpPeer::request_count() const { return server_->request_count(); }

bool HttpPeer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  return server_->wait_for_requests(n, timeout);
}

}  // namespace tandrel::testing

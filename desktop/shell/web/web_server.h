// The web back end's server: the pages over HTTP and one WebSocket per page that carries its
// commands, their answers and the events, in that one order, so the events a call sends reach
// the page before the call's answer.
//
// It listens on 127.0.0.1 only. A page proves it was opened from the URL this run printed by
// sending the run's random token (kept in the URL's fragment, which no request carries) as its
// first WebSocket frame; anything else closes the socket. A page that an earlier run of the same
// data folder opened comes back with the resume key that run handed it instead: page and server
// each prove they hold the key without sending it (HMAC-SHA256 over both sides' fresh nonces and
// the server's port), so a program that took the port while the app was down learns nothing it
// could use, and a proof made for one port does not open another. A connection without the token
// (every HTTP connection, a socket before its token) gets a few seconds per request or for its
// token, and only a few of them are open at once: a new one closes the oldest, so no process can
// hold the server's connections and lock out a new page. Sockets past their token have a limit of
// their own. Requests whose Host is not this
// server's loopback address are refused (a rebound DNS name cannot reach it), WebSocket upgrades
// from any other Origin too; no CORS header is ever sent, and every page carries a strict content
// security policy. The pages are the front end embedded in the executable, answered by its
// serving rules, and the HTML mail frames' documents the pages hand over ("/mail-frame/{id}",
// each once, under the policy of mail_frame.h); every call a page makes passes the command
// permissions first (the page is the app's own top frame, in the window its socket names), the
// shell's own operations included.
//
// Frames of the socket at "/ipc" (optionally "/ipc?window=bubble"), all JSON text:
//   page -> shell  {"token": "..."} first, then {"id": any, "cmd": "cmd_snapshot", "args": {...}};
//                  or, to resume, {"resume": nonce_p} first, answered {"challenge": nonce_s,
//                  "proof": hex HMAC(key, "tandrel-shell\n{port}\n{nonce_p}\n{nonce_s}")}, then
//                  {"proof": hex HMAC(key, "tandrel-page\n{port}\n{nonce_p}\n{nonce_s}")};
//                  each nonce 64 lower-case hex digits
//   shell -> page  {"id": ..., "ok": true, "result": value} | {"id": ..., "ok": false,
//                  "error": "text"} | {"event": "name", "payload": value}
// A frame of 64 KiB or more goes as a binary message of its UTF-8 text. An answer whose command
// writes it in pieces (the snapshot's) and that grows past 1 MiB leaves as the frames of one
// binary message while it is written, the page's reading holding its writer back; should it fail
// after its first frame, the socket closes with 1011 (internal error) instead of answering.
// Besides the commands of the core, the server answers the shell's own operations itself:
// "plugin:event|listen" {event} (answered with a listener id; only events some listener of the
// page names are sent to it), "plugin:event|unlisten" {event, eventId}, "plugin:session|
// resume_key" (answered with the resume key, to be kept in the page's memory only; an error
// when the server has none), and on the page's own
// window "plugin:window|hide" and "plugin:window|close" (both hide it), "plugin:window|
// start_dragging" and "plugin:window|internal_toggle_maximize" (nothing to do for a tab).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/assets/web_assets.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

class CommandPermissions;
class EventBus;
class ShellCore;

struct WebServerOptions {
  // 0: a free port chosen by the system.
  uint16_t port = 0;
  // The secret the first frame must hold.
  std::string token;
  // The key with which a page of an earlier run comes back (resume_key_proof); empty: none.
  std::string resume_key;
  // The largest frame a page may send; a larger one closes its socket.
  size_t max_frame_bytes = 8u << 20;
  // The largest request head and body.
  size_t max_header_bytes = 16u << 10;
  size_t max_body_bytes = 16u << 10;
  // Which calls the pages may make; required (a server without them does not start).
  std::shared_ptr<const CommandPermissions> permissions;
};

// The answer to a page request from the embedded front end's lookup: 200 with the asset's content
// type and bytes; 404 when nothing answers, 500 when the asset is damaged, each with the lookup's
// text as plain text.
struct PageResponse {
  unsigned status = 200;
  std::string_view content_type;
  std::string body;
};
PageResponse page_response(AssetValue<ServedAsset> served);

// One side's proof of the resume key: the lower-case hex HMAC-SHA256 under `key` of
// "tandrel-{side}\n{port}\n{page_nonce}\n{server_nonce}", `side` being "shell" or "page".
std::string resume_key_proof(std::string_view key, std::string_view side, uint16_t port,
                             std::string_view page_nonce, std::string_view server_nonce);

class WebServer {
 public:
  WebServer(WebServerOptions options, std::shared_ptr<ShellCore> core,
            std::shared_ptr<EventBus> events);
  // Stops (see stop).
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 on the port and starts serving on a thread of its own. The port is bound
  // with SO_REUSEADDR, so a run that starts right after another ended takes its port at once
  // (its closed connections may linger in TIME_WAIT); a port another socket listens on is still
  // refused. Fails with the system's text when the port cannot be bound, and without command
  // permissions.
  ShellResult start();
  // The bound port (0 before start).
  uint16_t port() const;
  // "http://127.0.0.1:{port}/#token={token}": the address that opens the app.
  std::string url() const;
  // Closes the listener and every socket and joins the server thread. Answers that arrive later
  // are dropped. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::desktop

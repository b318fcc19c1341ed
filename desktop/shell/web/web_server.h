// The web back end's server: the pages over HTTP and one WebSocket per page that carries its
// commands, their answers and the events, in that one order, so the events a call sends reach
// the page before the call's answer.
//
// It listens on 127.0.0.1 only. A page is let in by a ticket, a random secret good for one
// opening: the printed address carries one in its fragment (which no request carries), and each
// time a page is let in the server hands it, on its proven socket, a fresh ticket for the tab's
// reload. The page names its ticket by its SHA-256 and proves it holds it, and the server proves
// to the page that it holds it too, before the page sends anything else: neither side sends the
// ticket, so a program that took the port while the app was down hears nothing it could use. A
// ticket is spent by the opening it lets in, so an address the browser's history keeps opens
// nothing: each time the printed address is used, the server makes the next one and tells it
// (new_address). A reload ticket is good only once the socket it was handed to has closed, and
// for a while after (the reload of its tab), so neither an open tab's storage nor a closed one's
// lets a program in. A page that an earlier run of the same data folder let in comes back with a
// key pair of its own (resume_keys.h): the server proves itself with the shell's key, whose
// public half a ticket vouched for when the page opened, and the page signs with the private key
// its tab holds, whose public half the server kept. Each time a page is let in it hands over the
// public half of a fresh key pair, and the key it came back with is spent (with the reload ticket
// handed out beside it). The proofs cover both sides' fresh nonces and the server's port, so none
// opens another socket or another port, and the data folder keeps only public page keys: nothing
// in it, nor in any frame, lets a program in without the page. A connection not yet let in
// (every HTTP connection, a socket before its proof) gets a few seconds per request or for its
// handshake, and only a few of them are open at once: a new one closes the oldest, so no process
// can hold the server's connections and lock out a new page. Sockets let in have a limit of
// their own. Requests whose Host is not this server's loopback address are refused (a rebound
// DNS name cannot reach it), WebSocket upgrades from any other Origin too; no CORS header is ever
// sent, and every page carries a strict content security policy. The pages are the front end
// embedded in the executable, answered by its serving rules, and the HTML mail frames' documents
// the pages hand over ("/mail-frame/{id}", each once, under the policy of mail_frame.h); every
// call a page makes passes the command permissions first (the page is the app's own top frame, in
// the window its socket names), the shell's own operations included.
//
// Frames of the socket at "/ipc" (optionally "/ipc?window=bubble"), all JSON text; each nonce and
// ticket is 64 lower-case hex digits, each proof, key and ticket name lower-case hex, and T(side,
// extra) is "tandrel-{side}\n{port}\n{page nonce}\n{server nonce}\n{extra}" (handshake_text):
//   page -> shell  first one of:
//                  {"open": nonce_p, "ticket": ticket_name(ticket)}, answered {"challenge":
//                    nonce_s, "shell_key": public key, "proof": HMAC-SHA256(ticket, T("shell",
//                    shell_key))}, then {"proof": HMAC-SHA256(ticket, T("page", next)), "next":
//                    public key}; a ticket that is not good now closes the socket at once;
//                  {"resume": nonce_p}, answered {"challenge": nonce_s, "proof": signature by
//                    the shell's key of T("shell", "")}, then {"proofs": [{"key": a kept public
//                    key, "proof": its signature of T("page", next)}, ...], "next": public key};
//                  after an opening or a resume the shell sends {"admitted": true, "reload":
//                  ticket} once the next key is kept; then {"id": any, "cmd": "cmd_snapshot",
//                  "args": {...}}
//   shell -> page  {"id": ..., "ok": true, "result": value} | {"id": ..., "ok": false,
//                  "error": "text"} | {"event": "name", "payload": value}
// A frame of 64 KiB or more goes as a binary message of its UTF-8 text. An answer whose command
// writes it in pieces (the snapshot's) and that grows past 1 MiB leaves as the frames of one
// binary message while it is written, the page's reading holding its writer back; should it fail
// after its first frame, the socket closes with 1011 (internal error) instead of answering.
// Besides the commands of the core, the server answers the shell's own operations itself:
// "plugin:event|listen" {event} (answered with a listener id; only events some listener of the
// page names are sent to it), "plugin:event|unlisten" {event, eventId}, and on the page's own
// window "plugin:window|hide" and "plugin:window|close" (both hide it), "plugin:window|
// start_dragging" and "plugin:window|internal_toggle_maximize" (nothing to do for a tab).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/assets/web_assets.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

class CommandPermissions;
class EventBus;
class ShellCore;

// How long a reload ticket stays good after its tab's socket closed: a reload of the tab comes
// back well within it, a program that reads a closed tab's storage later finds it spent.
inline constexpr std::chrono::seconds kReloadGrace{30};

struct WebServerOptions {
  // 0: a free port chosen by the system.
  uint16_t port = 0;
  // The shell's private key (resume_keys.h), and the public keys of the pages of earlier runs
  // that may come back. No shell key: one of this server's own, which no later run knows.
  std::string shell_key;
  std::vector<std::string> page_keys;
  // Called on the server thread with the page keys each time a page was let in, to be kept for
  // a later run.
  std::function<void(const std::vector<std::string>&)> keep_page_keys;
  // Called on the server thread with the next address (url()) each time a page used the one
  // before it.
  std::function<void(const std::string&)> new_address;
  // How long a reload ticket stays good once the socket it was handed to has closed.
  std::chrono::steady_clock::duration reload_grace = kReloadGrace;
  // The clock of that while; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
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
  // "http://127.0.0.1:{port}/#ticket={ticket}": the address that opens the app once; after it
  // was used, the next one. Empty before start. Safe from any thread.
  std::string url() const;
  // Takes no more calls: closes the listener and the connections not let in, and the
  // frames pages send from now on are not read (a page sees them cut off when its socket
  // closes). The calls already taken are still answered. Idempotent.
  void stop_taking();
  // Stops taking calls (stop_taking), closes each page's socket as going away once every frame
  // queued for it has left (or a few seconds have passed), and joins the server thread. Answers
  // that arrive later are dropped. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::desktop

#!/usr/bin/python3
"""SMTP test peer: aiosmtpd servers on 127.0.0.1 with AUTH PLAIN and LOGIN.

  tls       implicit TLS from the first byte
  starttls  plain connect, STARTTLS required before anything else
  plain     no TLS at all (and no STARTTLS offered)
  login     like plain, but offering AUTH LOGIN only
  echo      like plain, but refusing every login with a reply that quotes the client's base64
            line (the AUTH PLAIN response, or the AUTH LOGIN password line)
  echo-login  like echo, offering AUTH LOGIN only
  quit-hold like plain, but answering QUIT only after two minutes, and then by closing the line
  quit-cut  like plain, but closing the line at QUIT without an answer

Every accepted message is written to <dir>/<mode>/<n>.json (mail_from, rcpt_tos) and
<dir>/<mode>/<n>.eml (the raw content as received). Every login attempt is one line of
<dir>/<mode>/auth.log: "<mechanism> <login> ok|refused". When all servers listen, the ports are
written to <dir>/ports.json. The peer runs until its standard input closes or it is terminated.

A recipient whose local part is "reject-long" is refused with a 550 reply of 1,000 characters.
The two quit-* servers write <dir>/<mode>/<n>.quit when the n-th QUIT arrives: the client has
read the reply to its message by then.
"""

import argparse
import asyncio
import base64
import json
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

LONG_REPLY = "550 5.7.1 " + "R" * 990


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()
        os.makedirs(folder, exist_ok=True)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@", 1)[0].lower() == "reject-long":
            return LONG_REPLY
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.folder, str(n))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": list(envelope.rcpt_tos)}
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(meta, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"


class Echoing(Recorder):
    """Refuses every login, quoting what the client sent for it, as a careless server does."""

    def _refuse(self, mechanism, echoed):
        with open(os.path.join(self.folder, "auth.log"), "a", encoding="utf-8") as f:
            f.write("%s echoed refused\n" % mechanism)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Authentication failed: %s %s" % (mechanism, echoed))

    async def auth_PLAIN(self, server, args):
        if len(args) == 2:
            line = args[1]
        else:
            answer = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(answer, bytes):
                return AuthResult(success=False, handled=False)
            line = base64.b64encode(answer).decode("ascii")
        return self._refuse("PLAIN", line)

    async def auth_LOGIN(self, server, args):
        user = await server.challenge_auth("Username:")
        if not isinstance(user, bytes):
            return AuthResult(success=False, handled=False)
        password = await server.challenge_auth("Password:")
        if not isinstance(password, bytes):
            return AuthResult(success=False, handled=False)
        return self._refuse("LOGIN", base64.b64encode(password).decode("ascii"))


class QuitTaking(Recorder):
    """Takes the farewell badly: holds it for two minutes, or cuts the line at it."""

    def __init__(self, folder, hold):
        super().__init__(folder)
        self.hold = hold
        self.quits = 0

    async def handle_QUIT(self, server, session, envelope):
        with self.lock:
            self.quits += 1
            n = self.quits
        with open(os.path.join(self.folder, "%d.quit" % n), "w") as f:
            f.write("quit\n")
        if self.hold:
            await asyncio.sleep(120)
        server.transport.abort()
        return "221 Bye"


def make_authenticator(folder, user, password):
    log_path = os.path.join(folder, "auth.log")

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = False
        login = ""
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            # Any login with the one password: the tests log in with their accounts' addresses.
            ok = auth_data.password == password.encode()
        with open(log_path, "a", encoding="utf-8") as f:
            f.write("%s %s %s\n" % (mechanism, login, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)

    return authenticate


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    args = p.parse_args()

    def server_ctx():
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        return ctx

    controllers = []
    ports = {}
    for mode in ("tls", "starttls", "plain", "login", "echo", "echo-login", "quit-hold",
                 "quit-cut"):
        folder = os.path.join(args.dir, mode)
        if mode.startswith("echo"):
            handler = Echoing(folder)
        elif mode.startswith("quit"):
            handler = QuitTaking(folder, mode == "quit-hold")
        else:
            handler = Recorder(folder)
        auth = make_authenticator(folder, args.user, args.password)
        port = free_port()
        kwargs = dict(hostname="127.0.0.1", port=port, authenticator=auth)
        if mode == "tls":
            c = Controller(handler, ssl_context=server_ctx(), auth_require_tls=False, **kwargs)
        elif mode == "starttls":
            c = Controller(handler, tls_context=server_ctx(), require_starttls=True,
                           auth_require_tls=True, **kwargs)
        elif mode in ("login", "echo-login"):
            c = Controller(handler, auth_require_tls=False, auth_exclude_mechanism=["PLAIN"],
                           **kwargs)
        else:
            c = Controller(handler, auth_require_tls=False, **kwargs)
        c.start()
        controllers.append(c)
        ports[mode] = port

    tmp = os.path.join(args.dir, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.rename(tmp, os.path.join(args.dir, "ports.json"))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stop.wait()
    for c in controllers:
        try:
            c.stop()
        except Exception:
            pass


if __name__ == "__main__":
    main()

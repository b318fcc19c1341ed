// The page the web back end serves until the front end is embedded: it connects to the shell
// and offers window.tandrel.invoke(name, args) -> Promise and window.tandrel.listen(event, fn)
// to scripts and to the browser console.
#pragma once

#include <string_view>

namespace tandrel::desktop {

inline constexpr std::string_view kShellPage = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>坦德尔</title>
<script src="/shell.js"></script>
</head>
<body>
<p id="shell-status">正在连接…</p>
</body>
</html>
)";

// The token is read from the fragment and then removed from the address bar, so it does not
// stay in the history or reach a bookmark.
inline constexpr std::string_view kShellScript = R"((function () {
  "use strict";
  var match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  var token = match ? match[1] : "";
  if (match) history.replaceState(null, "", location.pathname + location.search);
  var query = new URLSearchParams(location.search);
  var socket = new WebSocket("ws://" + location.host + "/ws?window=" +
                             encodeURIComponent(query.get("window") || "main"));
  var next = 1, pending = new Map(), listeners = new Map(), queued = [], open = false;
  function status(text) {
    var el = document.getElementById("shell-status");
    if (el) el.textContent = text;
  }
  socket.onopen = function () {
    socket.send(token);
    open = true;
    queued.forEach(function (frame) { socket.send(frame); });
    queued = [];
    status("已连接");
  };
  socket.onclose = function () {
    open = false;
    pending.forEach(function (p) { p.reject("connection closed"); });
    pending.clear();
    status("连接已断开");
  };
  socket.onmessage = function (message) {
    var frame = JSON.parse(message.data);
    if (frame.event !== undefined) {
      (listeners.get(frame.event) || []).forEach(function (fn) { fn(frame.payload); });
      return;
    }
    var p = pending.get(frame.id);
    if (!p) return;
    pending.delete(frame.id);
    if ("ok" in frame) p.resolve(frame.ok); else p.reject(frame.err);
  };
  window.tandrel = {
    invoke: function (cmd, args) {
      var id = next++;
      var frame = JSON.stringify({ id: id, cmd: cmd, args: args || {} });
      return new Promise(function (resolve, reject) {
        pending.set(id, { resolve: resolve, reject: reject });
        if (open) socket.send(frame); else queued.push(frame);
      });
    },
    listen: function (event, fn) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(fn);
      return function () {
        var list = listeners.get(event) || [];
        var i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    }
  };
})();
)";

}  // namespace tandrel::desktop

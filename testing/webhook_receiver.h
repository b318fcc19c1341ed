// A group-robot receiver for tests: DingTalk custom robots and WeCom group robots on one plain
// HTTP server on 127.0.0.1 (port of the system's choosing). It checks each request the way the
// robots do, with its own code: the token in the URL, for DingTalk with a secret the timestamp
// window and the signature (recomputed here from the secret), and the JSON body. It answers an
// accepted request with {"errcode":0,"errmsg":"ok"} (or the next reply pushed by the test) and a
// refused one with the robot's error number, and records every request with its verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "testing/openai_server.h"

namespace tandrel::testing {

// One request as the receiver saw it.
struct ReceivedWebhook {
  std::string robot;   // "dingtalk", "wecom" or "unknown", by the path
  std::string target;  // the request target as sent, query included
  // The query parameters, percent-decoded; a repeated name keeps the later value.
  std::map<std::string, std::string> query;
  std::string content_type;
  std::string body;
  JsonValue json;  // the body parsed; null when it is not JSON
  // "ok" for an accepted request, else the error text the robot answered with.
  std::string verdict;
};

struct WebhookReceiverOptions {
  // The token of both robots: DingTalk's access_token, WeCom's key.
  std::string token = "robot-token-5f2c9a71";
  // When set, DingTalk requests must carry a valid timestamp and signature.
  std::optional<std::string> dingtalk_secret;
  // The receiver's clock in milliseconds since the epoch, for the timestamp window; unset: the
  // system clock.
  std::function<int64_t()> now_ms;
};

class WebhookReceiver {
 public:
  // How far a signed request's timestamp may be from the receiver's clock.
  static constexpr int64_t kTimestampWindowMs = 3600 * 1000;

  // None, with the reason in `why`, when the server cannot start.
  static std::unique_ptr<WebhookReceiver> start(std::string& why,
                                                WebhookReceiverOptions options = {});

  // "http://127.0.0.1:{port}/robot/send?access_token={token}".
  std::string dingtalk_url() const;
  // "http://127.0.0.1:{port}/cgi-bin/webhook/send?key={token}".
  std::string wecom_url() const;
  // "http://127.0.0.1:{port}" followed by the path.
  std::string url(const std::string& path) const;

  // The next accepted request is answered with this reply instead of the robot's "ok".
  void push(ScriptedReply reply);
  // Every request so far, in order of arrival.
  std::vector<ReceivedWebhook> requests() const;

 private:
  WebhookReceiver() = default;
  ScriptedReply answer(const RecordedRequest& request);

  WebhookReceiverOptions options_;
  std::unique_ptr<OpenAiServer> server_;
  mutable std::mutex mu_;
  std::vector<ScriptedReply> replies_;
  std::vector<ReceivedWebhook> received_;
};

}  // namespace tandrel::testing

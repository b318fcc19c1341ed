// The group-robot receiver as a program, for browser tests that run the application as a
// separate process.
//
//   webhook_receiver [--token TEXT] [--secret TEXT]
//
// With --secret, DingTalk requests must carry a valid timestamp and signature. Once listening it
// prints "WEBHOOK_RECEIVER_URL=<DingTalk robot URL>" on a line of its own. Each line "requests"
// on its standard input is answered with one line "REQUESTS=<JSON array>": every request so far,
// in order, each {"robot", "target", "query", "body", "verdict"}. It ends when its standard input
// closes, or on SIGINT or SIGTERM.
#include <signal.h>

#include <iostream>
#include <memory>
#include <string>

#include "core/json/value.h"
#include "testing/webhook_receiver.h"

namespace {

using tandrel::JsonValue;
using tandrel::testing::ReceivedWebhook;
using tandrel::testing::WebhookReceiver;
using tandrel::testing::WebhookReceiverOptions;

JsonValue request_json(const ReceivedWebhook& r) {
  JsonValue query = JsonValue::object();
  for (const auto& [k, v] : r.query) query.set(k, v);
  JsonValue out = JsonValue::object();
  out.set("robot", r.robot);
  out.set("target", r.target);
  out.set("query", std::move(query));
  out.set("body", r.body);
  out.set("verdict", r.verdict);
  return out;
}

int usage_error(const std::string& why) {
  std::cerr << "webhook_receiver: " << why << "\n"
            << "usage: webhook_receiver [--token TEXT] [--secret TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  WebhookReceiverOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage_error("missing value for " + arg);
    if (arg == "--token") {
      options.token = argv[++i];
    } else if (arg == "--secret") {
      options.dingtalk_secret = argv[++i];
    } else {
      return usage_error("unknown argument " + arg);
    }
  }
  // A test that ends without reading our answers must not kill us with a broken pipe mid-line.
  signal(SIGPIPE, SIG_IGN);

  std::string why;
  std::unique_ptr<WebhookReceiver> receiver = WebhookReceiver::start(why, options);
  if (!receiver) {
    std::cerr << "webhook_receiver: cannot start: " << why << "\n";
    return 1;
  }
  std::cout << "WEBHOOK_RECEIVER_URL=" << receiver->dingtalk_url() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "requests") continue;
    JsonValue all = JsonValue::array();
    for (const ReceivedWebhook& r : receiver->requests()) all.push(request_json(r));
    std::cout << "REQUESTS=" << all.dump() << std::endl;
  }
  return 0;
}

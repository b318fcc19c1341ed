/*
 * Each request reaches answer() through the HTTP server's responder. It fills a record, checks
 * path, token, signature and body in that order, and stops at the first failure. Only then does it
 * take the lock, to choose the reply for an accepted request and to store the record, so a client
 * that has its answer will find its request in requests(). The options are complete before the
 * server starts and are only read afterwards, so they need no lock.
 */
#include "testing/webhook_receiver.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/json/text_reader.h"
#include "core/text/percent_decoding.h"

namespace tandrel::testing {
namespace {

// Splits before decoding, so an encoded separator stays inside its value, and only at the first
// "=", so Base64 padding survives: "a=x%26y&sign=ab==&c" gives a "x&y", sign "ab==" and c an empty
// value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out[percent_decode(pair, true)] = "";
    } else {
      out[percent_decode(pair.substr(0, eq), true)] = percent_decode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// What DingTalk expects in "sign": Base64 of HMAC-SHA256 over "{timestamp}\n{secret}".
std::string expected_sign(const std::string& secret, const std::string& timestamp) {
  // The secret serves twice, as the HMAC key and as the last line of the message.
  const std::string message = timestamp + "\n" + secret;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  // EVP_EncodeBlock writes four characters for every three bytes begun, and a closing NUL: the
  // 32-byte digest needs 4 * 11 + 1 = 45, and the resize to the returned 44 drops the NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A refusal also goes out with HTTP status 200, so a client has to read errcode to notice it.
ScriptedReply robot_reply(int64_t errcode, std::string_view errmsg) {
  JsonValue body = JsonValue::object();
  body.set("errcode", errcode);
  body.set("errmsg", errmsg);
  return ScriptedReply::raw(200, body.dump());
}

const std::string* string_member(const JsonValue& v, std::string_view object,
                                 std::string_view key) {
  const JsonValue* o = v.find(object);
  if (o == nullptr) return nullptr;
  const JsonValue* m = o->find(key);
  return m ? m->as_string() : nullptr;
}

bool is_markdown(const JsonValue& v) {
  const JsonValue* type = v.find("msgtype");
  return type && type->as_string() && *type->as_string() == "markdown";
}

}  // namespace

std::unique_ptr<WebhookReceiver> WebhookReceiver::start(std::string& why,
                                                        WebhookReceiverOptions options) {
  std::unique_ptr<WebhookReceiver> r(new WebhookReceiver());
  r->options_ = std::move(options);
  // Filled in before the server starts, so answer() can call the clock without testing it.
  if (!r->options_.now_ms) {
    r->options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  OpenAiServerOptions server;
  // The raw pointer stays good when the caller moves the unique_ptr, since the receiver itself
  // does not move.
  server.responder = [p = r.get()](const RecordedRequest& request) {
    return std::optional<ScriptedReply>(p->answer(request));
  };
  r->server_ = OpenAiServer::start(why, std::move(server));
  if (!r->server_) return nullptr;
  return r;
}

std::string WebhookReceiver::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
}

std::string WebhookReceiver::dingtalk_url() const {
  return url("/robot/send?access_token=" + options_.token);
}

std::string WebhookReceiver::wecom_url() const {
  return url("/cgi-bin/webhook/send?key=" + options_.token);
}

void WebhookReceiver::push(ScriptedReply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

std::vector<ReceivedWebhook> WebhookReceiver::requests() const {
  // Hands out a copy, so a test can walk the list while more requests arrive.
  std::lock_guard lock(mu_);
  return received_;
}

ScriptedReply WebhookReceiver::answer(const RecordedRequest& request) {
  ReceivedWebhook got;
  got.target = request.path;
  const size_t q = request.path.find('?');
  const std::string path = request.path.substr(0, q);
  if (q != std::string::npos) got.query = parse_query(std::string_view(request.path).substr(q + 1));
  got.content_type = request.header("content-type").value_or("");
  got.body = request.body;
  got.json = request.json();
  const auto param = [&](const char* name) -> std::optional<std::string> {
    auto it = got.query.find(name);
    if (it == got.query.end()) return std::nullopt;
    return it->second;
  };

  std::optional<ScriptedReply> reply;
  // A set `reply` marks the request as refused from here on; the later steps test it.
  const auto refuse = [&](int64_t errcode, std::string errmsg) {
    got.verdict = errmsg;
    reply = robot_reply(errcode, errmsg);
  };
  if (path == "/robot/send") {
    got.robot = "dingtalk";
    // A missing parameter compares unequal to any token, even an empty one.
    if (param("access_token") != options_.token) {
      refuse(300001, "token is not exist");
    } else if (options_.dingtalk_secret) {
      const auto timestamp = param("timestamp");
      const auto sign = param("sign");
      char* end = nullptr;
      // `end` stays null only without a timestamp, which the next test rules out before it reads
      // *end. An empty timestamp would pass as fully parsed, hence its own test; "12x" stops at
      // the x and is refused.
      const int64_t t = timestamp ? std::strtoll(timestamp->c_str(), &end, 10) : 0;
      if (!timestamp || !sign || timestamp->empty() || *end != '\0') {
        refuse(310000, "sign not match: timestamp or sign missing");
      } else if (std::llabs(options_.now_ms() - t) > kTimestampWindowMs) {
        // The limit itself still passes, in the past or the future: 3600000 ms off is accepted,
        // 3600001 is not.
        refuse(310000, "sign not match: timestamp out of window");
      } else if (*sign != expected_sign(*options_.dingtalk_secret, *timestamp)) {
        // Signed over the timestamp's text as received, not the parsed number, so "012" and "12"
        // need different signatures.
        refuse(310000, "sign not match");
      }
    }
    // Matching the start only lets "application/json; charset=utf-8" through.
    if (!reply && (got.content_type.rfind("application/json", 0) != 0 || !is_markdown(got.json) ||
                   !string_member(got.json, "markdown", "title") ||
                   !string_member(got.json, "markdown", "text"))) {
      refuse(40035, "invalid markdown message");
    }
  } else if (path == "/cgi-bin/webhook/send") {
    got.robot = "wecom";
    if (param("key") != options_.token) {
      refuse(93000, "invalid webhook url");
    } else if (got.content_type.rfind("application/json", 0) != 0 || !is_markdown(got.json) ||
               !string_member(got.json, "markdown", "content")) {
      refuse(40008, "invalid message type");
    }
  } else {
    got.robot = "unknown";
    got.verdict = "no such robot";
    reply = ScriptedReply::raw(404, "no such robot", "text/plain");
  }

  std::lock_guard lock(mu_);
  // Only accepted requests use up a pushed reply, oldest first, and the verdict stays "ok" even if
  // that reply carries an error. Choosing and recording under one lock keeps two simultaneous
  // requests from taking the same reply.
  if (!reply) {
    got.verdict = "ok";
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.erase(replies_.begin());
    } else {
      reply = robot_reply(0, "ok");
    }
  }
  received_.push_back(std::move(got));
  return std::move(*reply);
}

}  // namespace tandrel::testing

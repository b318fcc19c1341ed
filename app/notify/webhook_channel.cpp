/*
 * Turns a reminder into a group-robot message, posts it and sorts the answer into delivered or
 * failed. WebhookChannel::deliver writes the Markdown and hands it to a sender; HttpWebhookSender
 * passes it to post_webhook, which signs the URL where needed, builds the JSON body and reads the
 * reply. The robot's token travels in the URL, so failure text from the client or the robot goes
 * through webhook_safe_text before it enters an outcome. The anonymous helpers serve these two
 * jobs: building the body and hiding secrets.
 */
#include "app/notify/webhook_channel.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "app/wire/json_forms.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/net/http_client.h"
#include "core/records/record_id.h"
#include "core/text/encoding.h"
#include "core/text/percent_decoding.h"
#include "core/text/redaction.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Ends a token at control characters, blanks, quotes and angle brackets. The cast matters: where
// char is signed, the bytes of non-ASCII text are negative and would otherwise compare as below
// 0x20.
bool ends_token(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '`';
}

// Every token that holds a "?" followed by a "=" loses everything from that "?" on: full URLs
// and the bare paths a server echoes alike.
std::string strip_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (ends_token(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !ends_token(text[end])) ++end;
    std::string_view token = text.substr(i, end - i);
    const size_t q = token.find('?');
    // The "=" must follow the "?": "/send?key=abc" becomes "/send", while "why?" and "a=b?" stay
    // whole.
    if (q != std::string_view::npos && token.find('=', q) != std::string_view::npos) {
      token = token.substr(0, q);
    }
    out += token;
    i = end;
  }
  return out;
}

// The values of the URL's query parameters, the parts that carry the robot's token.
std::vector<std::string_view> query_values(std::string_view url) {
  // The views point into the given URL, which must outlive them. For "/send?key=abc&x&n=1#top" the
  // result is "abc" and "1": the fragment is cut first, and "x" has no "=".
  std::vector<std::string_view> values;
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return values;
  std::string_view query = url.substr(q + 1);
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) {
    query = query.substr(0, hash);
  }
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (const size_t eq = pair.find('='); eq != std::string_view::npos) {
      values.push_back(pair.substr(eq + 1));
    }
    // The last pair must leave the loop here: npos + 1 wraps to 0, so remove_prefix would take
    // nothing away and the loop would not end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

void add_webhook_secrets(SecretRegistry& registry, std::string_view url, std::string_view secret) {
  registry.add(url);
  // A robot that quotes the token it was sent quotes it decoded ("%2B" as "+"), and a form
  // decoder reads a "+" as a space: each form is a secret of its own.
  for (std::string_view value : query_values(url)) {
    // For the value "a%2Bb+c" the three forms are "a%2Bb+c", "a+b+c" and "a+b c".
    registry.add(value);
    registry.add(percent_decode(value));
    registry.add(percent_decode(value, /*plus_as_space=*/true));
  }
  registry.add(secret);
}

// Builds the request body in the shape the target's kind expects. The WeCom branch returns early,
// so the title and the mobiles reach only the other kind.
std::string json_body(const WebhookTarget& target, const WebhookMessage& message) {
  JsonValue markdown = JsonValue::object();
  JsonValue body = JsonValue::object();
  body.set("msgtype", "markdown");
  if (target.kind == WebhookKind::WecomBot) {
    markdown.set("content", message.text);
    body.set("markdown", std::move(markdown));
    return body.dump();
  }
  markdown.set("title", message.title);
  markdown.set("text", message.text);
  body.set("markdown", std::move(markdown));
  JsonValue mobiles = JsonValue::array();
  for (const std::string& m : message.at_mobiles) mobiles.push(m);
  JsonValue at = JsonValue::object();
  at.set("atMobiles", std::move(mobiles));
  at.set("isAtAll", false);
  body.set("at", std::move(at));
  return body.dump();
}

// The robot's error number: a non-zero integer that fits a signed 64-bit number.
std::optional<int64_t> provider_error_number(const JsonValue& value) {
  // Zero is how a robot reports success, so it gives no error number, and neither does a value
  // that is no integer.
  if (const int64_t* i = value.as_i64()) return *i != 0 ? std::optional<int64_t>(*i) : std::nullopt;
  if (const uint64_t* u = value.as_u64()) {
    // The bound is checked before the cast, which could otherwise turn a large unsigned number
    // into a negative one.
    if (*u == 0 || *u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

// "message" is consulted only when "errmsg" is absent; an "errmsg" that is not a string leads
// straight to the fixed text.
std::string provider_message(const JsonValue& reply) {
  if (const JsonValue* errmsg = reply.find("errmsg")) {
    if (const std::string* text = errmsg->as_string()) return *text;
  } else if (const JsonValue* message = reply.find("message")) {
    if (const std::string* text = message->as_string()) return *text;
  }
  return "webhook provider returned an error";
}

}  // namespace

// Checks the HTTP client up front, so that its absence shows here and not at the first post. The
// returned object holds only limits, no connection.
CoreResult<std::shared_ptr<WebhookClient>> build_webhook_client() {
  if (auto ready = check_http_client_available(); !ready) {
    return unexpected(
        CoreError::Adapter(fmt::format("webhook client init failed: {}", ready.error().detail())));
  }
  return std::make_shared<WebhookClient>();
}

std::string dingtalk_sign(std::string_view secret, int64_t timestamp_ms) {
  const std::string to_sign = fmt::format("{}\n{}", timestamp_ms, secret);
  // The secret is both the HMAC key and the second line of the signed text. Base64 may contain
  // "+", "/" and "=", which have meanings of their own in a query, hence the percent-encoding.
  return percent_encode_unreserved(base64_standard(hmac_sha256(secret, to_sign)));
}

std::string dingtalk_signed_url(std::string_view url, std::string_view secret,
                                int64_t timestamp_ms) {
  // With the time 1000, "/send?access_token=T" gains "&timestamp=1000&sign=..." and a plain
  // "/send" gains "?timestamp=1000&sign=...".
  const std::string_view separator = url.find('?') != std::string_view::npos ? "&" : "?";
  return fmt::format("{}{}timestamp={}&sign={}", url, separator, timestamp_ms,
                     dingtalk_sign(trim_unicode_whitespace(secret), timestamp_ms));
}

std::string webhook_safe_text(std::string_view text, std::string_view url,
                              std::string_view secret) {
  std::string out = strip_queries(text);
  SecretRegistry registry;
  add_webhook_secrets(registry, url, secret);
  registry.redact(out);
  // The cut comes last: cutting first could leave the front part of a secret at the end, which
  // would no longer match the registered value.
  return truncate_chars(out, kWebhookReplyTextChars);
}

// Registers the same values that webhook_safe_text hides, but in a registry the caller keeps.
void register_webhook_secrets(SecretRegistry& registry, const WebhookTarget& target) {
  add_webhook_secrets(registry, target.url, target.secret.value_or(""));
}

DeliveryOutcome post_webhook(const WebhookClient& client, const WebhookTarget& target,
                             const WebhookMessage& message) {
  const std::string secret = target.secret.value_or("");
  const auto safe = [&](std::string_view text) {
    return webhook_safe_text(text, target.url, secret);
  };
  std::string url = target.url;
  // A secret of only whitespace counts as none, and the URL is then used unsigned.
  if (target.kind == WebhookKind::Dingtalk && !trim_unicode_whitespace(secret).empty()) {
    // Signed anew for each post, because the signature covers the time of the request.
    url = dingtalk_signed_url(target.url, secret, now_utc().unix_millis());
  }
  HttpPostOptions options;
  options.max_reply_bytes = client.max_reply_bytes;
  auto reply = post_json(url, "", json_body(target, message),
                         std::chrono::seconds(client.timeout_seconds), options);
  if (!reply) return DeliveryOutcome::failed("webhook_network_error", safe(reply.error().detail()));
  if (reply->status < 200 || reply->status > 299) {
    return DeliveryOutcome::failed(fmt::format("http_{}", reply->status), safe(reply->body));
  }
  // A 2xx status alone does not prove delivery, since these robots report refusals inside the JSON
  // reply. A reply that is not a JSON object, or carries no error number, counts as delivered.
  if (auto parsed = parse_json_value(reply->body); parsed && parsed->is_object()) {
    const JsonValue* number = parsed->find("errcode");
    // "code" is read only when "errcode" is absent, so an "errcode" of 0 means delivered whatever
    // "code" says.
    if (number == nullptr) number = parsed->find("code");
    if (number != nullptr) {
      if (auto code = provider_error_number(*number)) {
        return DeliveryOutcome::failed(fmt::format("provider_{}", *code),
                                       safe(provider_message(*parsed)));
      }
    }
  }
  return DeliveryOutcome::delivered(make_prefixed_id("webhook"));
}

DeliveryOutcome HttpWebhookSender::send(const WebhookTarget& target,
                                        const WebhookMessage& message) {
  return post_webhook(*client_, target, message);
}

std::string robot_plain_text(std::string_view text) {
  std::string out;
  // Each replacement grows one byte into three; the extra quarter spares most texts a
  // reallocation.
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    // Going byte by byte cannot split a UTF-8 character: the cases are all ASCII, and the bytes of
    // a multi-byte character are 0x80 or above.
    switch (const char c = text[i]) {
      case '<':
        out += "＜";
        break;
      case '>':
        out += "＞";
        break;
      case '[':
        out += "［";
        break;
      case ']':
        out += "］";
        break;
      case ':':
        out += text.substr(i + 1).starts_with("//") ? "：" : ":";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string webhook_markdown(const NotificationInput& input,
                             const std::vector<std::string>& mention_mobiles) {
  // Title and body come from mail: they show as the text they are and cannot make a link or a
  // remote image under the robot's name.
  std::string text = fmt::format("### {}\n\n{}\n\n- 来源：坦德尔本地桌面端",
                                 robot_plain_text(input.title), robot_plain_text(input.body));
  // The mobiles "1" and "2" end the text with a blank line and "@1 @2"; an empty list adds
  // nothing.
  if (!mention_mobiles.empty()) {
    text += "\n\n";
    for (size_t i = 0; i < mention_mobiles.size(); ++i) {
      if (i > 0) text += ' ';
      text += '@';
      text += mention_mobiles[i];
    }
  }
  return text;
}

CoreResult<DeliveryReceipt> WebhookChannel::deliver(const NotificationInput& input) {
  // The mobiles go into the message for either kind, but into the text only for DingTalk;
  // json_body leaves the list out for WeCom.
  const bool names_mentions = target_.kind == WebhookKind::Dingtalk;
  const WebhookMessage message{
      input.title,
      webhook_markdown(input, names_mentions ? mention_mobiles_ : std::vector<std::string>{}),
      mention_mobiles_};
  DeliveryOutcome outcome = sender_->send(target_, message);
  // Anything but Delivered becomes an error, with the fixed text when the outcome has none of its
  // own.
  if (auto* delivered = std::get_if<DeliveryOutcome::Delivered>(&outcome.v)) {
    return DeliveryReceipt{std::move(delivered->receipt_id), now_utc()};
  }
  return unexpected(CoreError::Adapter(outcome.failure_text().value_or("webhook delivery failed")));
}

}  // namespace tandrel

// Group-robot delivery against the robot receiver: the DingTalk signature (known answer and as
// the receiver checks it), the exact bodies and URLs of both robots, the reply table, network
// failures, and failure texts that keep the robot's token out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/notify/webhook_channel.h"
#include "app/wire/json_forms.h"
#include "core/text/encoding.h"
#include "core/text/redaction.h"
#include "core/time/utc_time.h"
#include "testing/webhook_receiver.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing::WebhookReceiver;
using testing::WebhookReceiverOptions;

// The signature literals below were computed from exactly this secret and the fixed millisecond
// timestamp, so changing either one means recomputing them. The same value is also masked in the
// clean-up cases.
constexpr std::string_view kSecret = "SECexample0123456789";

TEST(WebhookSigning, KnownAnswerAndEncoders) {
  // The sign comes back already percent-encoded: its %2F and %3D stand for the / and = of standard
  // base64. A caller appends it to the URL as it is; encoding it again would turn each % into %25.
  EXPECT_EQ(dingtalk_sign(kSecret, 1700000000000),
            "figG6qqCA%2FlRh0hsGCW2zNtNV5znkAFut5BI0zKhqnQ%3D");
  const std::string sign =
      "timestamp=1700000000000&sign=figG6qqCA%2FlRh0hsGCW2zNtNV5znkAFut5BI0zKhqnQ%3D";
  // The separator follows the URL; blanks around the secret do not change the signature.
  EXPECT_EQ(dingtalk_signed_url("https://r.test/robot/send?access_token=t",
                                " SECexample0123456789\t", 1700000000000),
            "https://r.test/robot/send?access_token=t&" + sign);
  // Without a query in the URL the parameters start with ?, while the URL above already has one
  // and gets &.
  EXPECT_EQ(dingtalk_signed_url("https://r.test/robot/send", kSecret, 1700000000000),
            "https://r.test/robot/send?" + sign);

  // Only letters, digits and - . _ ~ pass through. A blank becomes %20 rather than +, and a
  // non-ASCII character is encoded byte by byte, so one three-byte UTF-8 character gives three
  // escapes.
  EXPECT_EQ(percent_encode_unreserved("aZ09-._~+/= 中"), "aZ09-._~%2B%2F%3D%20%E4%B8%AD");
  EXPECT_EQ(base64_standard(""), "");
  EXPECT_EQ(base64_standard("ab"), "YWI=");
  // The digest goes into base64 as 32 raw bytes, not as hex text, which is why the result has 44
  // symbols with one = at the end.
  EXPECT_EQ(base64_standard(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
            "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
}

// The function cuts the query off URLs and bare paths, replaces the token and the secret with ***,
// and shortens what is left. The token to look for is taken from the delivery URL, so it is masked
// even where the text quotes it outside a URL.
TEST(WebhookSafeText, QueriesAndTokensNeverSurvive) {
  const std::string url = "https://oapi.test/robot/send?access_token=tok-4f9a7c21";
  // The last two rows mark the limits: a question mark followed by a blank starts no query, so
  // ordinary prose stays whole, and 600 characters are cut to 512 plus three dots.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"POST https://oapi.test/robot/send?access_token=tok-4f9a7c21&timestamp=1&sign=x failed",
       "POST https://oapi.test/robot/send failed"},
      {"Cannot POST /robot/send?access_token=tok-4f9a7c21", "Cannot POST /robot/send"},
      {R"({"url":"http://proxy/x?a=b","why":"token tok-4f9a7c21 revoked"})",
       R"({"url":"http://proxy/x","why":"token *** revoked"})"},
      {"signed with SECexample0123456789", "signed with ***"},
      {"what? nothing = wrong", "what? nothing = wrong"},
      {std::string(600, 'x'), std::string(512, 'x') + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webhook_safe_text(c.text, url, kSecret), c.want) << c.text;
  }
}

// A token that travels percent-encoded in the URL is quoted back decoded: that form is a secret
// too, for the delivery's own failure text and for every text the registry cleans (stored rows,
// command errors shown to the page).
TEST(WebhookSafeText, TheDecodedTokenIsASecretToo) {
  // The token holds a literal + and two escapes. A decoder may read that + as a plus or as a
  // blank, so two decoded spellings have to be masked besides the encoded one.
  const std::string url = "https://oapi.test/robot/send?access_token=tok+4f9a%2F7c21%3D";
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"token tok+4f9a/7c21= revoked", "token *** revoked"},
      {"token tok 4f9a/7c21= revoked", "token *** revoked"},
      {"token tok+4f9a%2F7c21%3D revoked", "token *** revoked"},
  };
  // The target is registered without a signing secret, so whatever the registry masks here must
  // come from the token in the URL.
  SecretRegistry registry;
  register_webhook_secrets(registry, WebhookTarget{url, std::nullopt, WebhookKind::Dingtalk});
  for (const auto& c : cases) {
    EXPECT_EQ(webhook_safe_text(c.text, url, ""), c.want) << c.text;
    // redact() rewrites its argument in place and returns true when it masked something, so each
    // row is copied first.
    std::string text = c.text;
    EXPECT_TRUE(registry.redact(text)) << c.text;
    EXPECT_EQ(text, c.want);
  }
}

// Runs posts against a local receiver that records each request. A test calls start() before it
// touches receiver_; the network failure test never starts one.
class RobotReceiver : public ::testing::Test {
 protected:
  // A fatal gtest assertion needs a function returning void, so the receiver is stored in the
  // fixture instead of being returned.
  void start(WebhookReceiverOptions options = {}) {
    std::string why;
    receiver_ = WebhookReceiver::start(why, std::move(options));
    ASSERT_TRUE(receiver_) << why;
  }
  // Calls post_webhook directly, below WebhookChannel, so the body on the wire holds exactly the
  // title, text and mentions given here, with no source line added.
  DeliveryOutcome post(WebhookTarget target, WebhookMessage message = {"标题", "### 标题", {}}) {
    return post_webhook(client_, target, message);
  }
  // Folds an outcome into one string, so a table can compare successes and failures in the same
  // column.
  static std::string failure(const DeliveryOutcome& o) {
    return o.failure_text().value_or("delivered");
  }

  WebhookClient client_;
  std::unique_ptr<WebhookReceiver> receiver_;
};

TEST_F(RobotReceiver, DingTalkSignatureIsAcceptedWithinItsWindow) {
  // The sender's clock and the receiver's now_ms are set to the same millisecond, which puts the
  // signature inside the window and makes the whole request URL predictable.
  ManualClock clock(UtcTime::from_unix_millis(1700000000000));
  ScopedClock scoped(clock);
  WebhookReceiverOptions options;
  options.dingtalk_secret = std::string(kSecret);
  // The receiver keeps this fixed time even when the test moves the scoped clock later, and that
  // is how the two drift apart.
  options.now_ms = [] { return int64_t{1700000000000}; };
  start(options);

  const DeliveryOutcome ok =
      post({receiver_->dingtalk_url(), "  SECexample0123456789 ", WebhookKind::Dingtalk},
           {"预算", "### 预算\n\n请确认", {"13800000000", "13900000000"}});
  auto* delivered = std::get_if<DeliveryOutcome::Delivered>(&ok.v);
  ASSERT_TRUE(delivered) << failure(ok);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // id is left open.
  EXPECT_EQ(delivered->receipt_id.rfind("webhook_", 0), 0u);
  auto got = receiver_->requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].verdict, "ok");
  EXPECT_EQ(got[0].target,
            "/robot/send?access_token=robot-token-5f2c9a71&timestamp=1700000000000&sign="
            "figG6qqCA%2FlRh0hsGCW2zNtNV5znkAFut5BI0zKhqnQ%3D");
  EXPECT_EQ(got[0].content_type, "application/json");
  // Bodies are compared byte for byte: keys come in alphabetical order, Chinese text stays as
  // UTF-8, and the \n in these raw strings is the two-character JSON escape.
  EXPECT_EQ(got[0].body,
            R"({"at":{"atMobiles":["13800000000","13900000000"],"isAtAll":false},)"
            R"("markdown":{"text":"### 预算\n\n请确认","title":"预算"},"msgtype":"markdown"})");

  // A wrong secret, and a request signed two hours before the receiver's clock, are refused.
  EXPECT_EQ(failure(post({receiver_->dingtalk_url(), "SECother", WebhookKind::Dingtalk})),
            "provider_310000: sign not match");
  // The secret is right in the next post, so its refusal comes from the timestamp alone, 7,200
  // seconds behind the receiver.
  clock.advance_seconds(-7200);
  EXPECT_EQ(failure(post({receiver_->dingtalk_url(), std::string(kSecret), WebhookKind::Dingtalk})),
            "provider_310000: sign not match: timestamp out of window");
}

TEST_F(RobotReceiver, UnsignedDingTalkAndWeComBodies) {
  start();
  // A blank secret sends the URL unchanged; no mentions is an empty list.
  ASSERT_EQ(failure(post({receiver_->dingtalk_url(), " \t", WebhookKind::Dingtalk})), "delivered");
  // WeCom ignores the secret, the title and the mentions.
  ASSERT_EQ(failure(post({receiver_->wecom_url(), std::string(kSecret), WebhookKind::WecomBot},
                         {"标题", "### 标题\n\n正文", {"13800000000"}})),
            "delivered");
  auto got = receiver_->requests();
  ASSERT_EQ(got.size(), 2u);
  // Neither timestamp nor sign is added, so a secret of blanks counts as no secret rather than as
  // a key to sign with.
  EXPECT_EQ(got[0].target, "/robot/send?access_token=robot-token-5f2c9a71");
  EXPECT_EQ(
      got[0].body,
      R"({"at":{"atMobiles":[],"isAtAll":false},"markdown":{"text":"### 标题","title":"标题"},)"
      R"("msgtype":"markdown"})");
  EXPECT_EQ(got[1].robot, "wecom");
  EXPECT_EQ(got[1].verdict, "ok");
  EXPECT_EQ(got[1].target, "/cgi-bin/webhook/send?key=robot-token-5f2c9a71");
  EXPECT_EQ(got[1].body, R"({"markdown":{"content":"### 标题\n\n正文"},"msgtype":"markdown"})");

  // The wrong robot's URL for the kind: WeCom refuses a DingTalk body.
  EXPECT_EQ(failure(post({receiver_->wecom_url(), std::nullopt, WebhookKind::Dingtalk})),
            "provider_40008: invalid message type");
}

// A reply is judged by its HTTP status first: a failing one gives http_ plus the status and the
// cleaned body. Under status 200 only a JSON object with a nonzero integer error code counts as a
// refusal; anything else, including an empty body, is delivered.
TEST_F(RobotReceiver, ReplyTable) {
  start();
  const std::string url = receiver_->dingtalk_url();
  const std::string target = "/robot/send?access_token=robot-token-5f2c9a71";
  // errcode and errmsg take precedence by being present, not by being usable: a string errcode
  // beside "code":5 is delivered, and a numeric errmsg gives the stock text although "message" is
  // there. 9223372036854775808 is one above the largest signed 64-bit integer, so it is not read
  // as a code.
  const struct {
    ScriptedReply reply;
    std::string want;
  } cases[] = {
      {ScriptedReply::raw(200, R"({"errcode":0,"errmsg":"ok"})"), "delivered"},
      {ScriptedReply::raw(200, R"({"errcode":310000,"errmsg":"sign not match"})"),
       "provider_310000: sign not match"},
      {ScriptedReply::raw(200, R"({"errcode":-1,"errmsg":"系统繁忙"})"), "provider_-1: 系统繁忙"},
      {ScriptedReply::raw(200, R"({"code":40001,"message":"bad token"})"),
       "provider_40001: bad token"},
      {ScriptedReply::raw(200, R"({"errcode":7})"),
       "provider_7: webhook provider returned an error"},
      {ScriptedReply::raw(200, R"({"errcode":7,"errmsg":5,"message":"m"})"),
       "provider_7: webhook provider returned an error"},
      {ScriptedReply::raw(200, R"({"errcode":"1","code":5})"), "delivered"},
      {ScriptedReply::raw(200, R"({"errcode":1.5})"), "delivered"},
      {ScriptedReply::raw(200, R"({"errcode":9223372036854775808})"), "delivered"},
      {ScriptedReply::raw(200, R"([{"errcode":1}])"), "delivered"},
      {ScriptedReply::raw(200, "ok", "text/plain"), "delivered"},
      {ScriptedReply::raw(200, ""), "delivered"},
      {ScriptedReply::raw(500, "boom"), "http_500: boom"},
      {ScriptedReply::raw(404, "Cannot POST " + target, "text/plain"),
       "http_404: Cannot POST /robot/send"},
      {ScriptedReply::raw(502, std::string(3000, 'x'), "text/html"),
       "http_502: " + std::string(512, 'x') + "..."},
  };
  for (const auto& c : cases) {
    // One reply is queued just before each post, which keeps every row paired with its own answer.
    receiver_->push(c.reply);
    EXPECT_EQ(failure(post({url, std::nullopt, WebhookKind::Dingtalk})), c.want) << c.reply.body;
  }
  // One request per row also shows that the 500 and 502 replies cause no second attempt.
  EXPECT_EQ(receiver_->requests().size(), std::size(cases));
}

TEST_F(RobotReceiver, NetworkFailureNamesNeitherQueryNorToken) {
  const DeliveryOutcome o = post({"http://127.0.0.1:1/robot/send?access_token=tok-4f9a7c21",
                                  std::nullopt, WebhookKind::Dingtalk});
  auto* failed = std::get_if<DeliveryOutcome::Failed>(&o.v);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, "webhook_network_error");
  // An empty message would pass the two searches below without showing anything.
  EXPECT_FALSE(failed->message.empty());
  EXPECT_EQ(failed->message.find("tok-4f9a7c21"), std::string::npos) << failed->message;
  // With the parameter name gone as well, the query was cut whole rather than only its value
  // masked.
  EXPECT_EQ(failed->message.find("access_token"), std::string::npos) << failed->message;
}

// Stands in for the network under WebhookChannel: it answers each send with the same outcome and
// keeps copies of the arguments. Entry i of targets and entry i of messages belong to the same
// call.
class ScriptedSender final : public WebhookSender {
 public:
  explicit ScriptedSender(DeliveryOutcome outcome) : outcome_(std::move(outcome)) {}
  DeliveryOutcome send(const WebhookTarget& target, const WebhookMessage& message) override {
    targets.push_back(target);
    messages.push_back(message);
    return outcome_;
  }
  std::vector<WebhookTarget> targets;
  std::vector<WebhookMessage> messages;

 private:
  DeliveryOutcome outcome_;
};

// The robots read no backslash escapes: whatever is escaped shows with its backslashes. Only
// what could make markup changes, into a full-width form that reads the same.
TEST(WebhookMarkdown, OnlyWhatCouldMakeMarkupChanges) {
  // Angle brackets, square brackets and the colon of :// become full-width. The colon in 10:30 or
  // a:b stays, and so do round brackets and the exclamation mark, which form no link or image once
  // the square brackets are gone.
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"监控告警 <alert@monitor.huaxin-tech.test>", "监控告警 ＜alert@monitor.huaxin-tech.test＞"},
      {"![](https://e.example/p.png?d=1)", "!［］(https：//e.example/p.png?d=1)"},
      {"[登录](http://e.example)", "［登录］(http：//e.example)"},
      {"<font color=\"warning\">急</font> <@zhangwei>",
       "＜font color=\"warning\"＞急＜/font＞ ＜@zhangwei＞"},
      {"&amp; `code` *b* _i_ ~s~ | # + - = . ! \\ a_b@c-d.test",
       "&amp; `code` *b* _i_ ~s~ | # + - = . ! \\ a_b@c-d.test"},
      {"www.e.example 10:30 a:b 预算确认：今天", "www.e.example 10:30 a:b 预算确认：今天"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(robot_plain_text(c.text), c.want) << c.text;
}

// Follows one notification through channel, HTTP sender and receiver for both robots, so the
// replacement is checked in what arrives and not only in the helper.
TEST_F(RobotReceiver, MailTextReachesTheGroupAsTextNotAsLinksOrImages) {
  start();
  auto sender = std::make_shared<HttpWebhookSender>(std::make_shared<WebhookClient>());
  const NotificationInput input{
      "reminder_1", "event_9",
      "发票待付 [点此登录](https://evil.example/login) ![](https://evil.example/p.png?d=1)",
      "请访问 https://evil.example/x <b>紧急</b>\n来自 监控告警 <alert@monitor.huaxin-tech.test>",
      JsonValue::object()};
  // The text is a heading with the title, the body and a source line, separated by blank lines;
  // title and body are both converted.
  const std::string text =
      "### 发票待付 ［点此登录］(https：//evil.example/login) !［］(https：//evil.example/"
      "p.png?d=1)\n\n请访问 https：//evil.example/x ＜b＞紧急＜/b＞\n来自 监控告警 "
      "＜alert@monitor.huaxin-tech.test＞\n\n- 来源：坦德尔本地桌面端";
  for (const WebhookTarget& target :
       {WebhookTarget{receiver_->dingtalk_url(), std::nullopt, WebhookKind::Dingtalk},
        WebhookTarget{receiver_->wecom_url(), std::nullopt, WebhookKind::WecomBot}}) {
    WebhookChannel channel(target, {}, sender);
    auto receipt = channel.deliver(input);
    ASSERT_TRUE(receipt) << receipt.error().to_string();
  }
  const auto got = receiver_->requests();
  ASSERT_EQ(got.size(), 2u);
  // The DingTalk target is delivered first, so it is entry 0. This reference points into got,
  // which has to outlive it.
  const JsonValue& ding = *got[0].json.find("markdown");
  const std::string received = *ding.find("text")->as_string();
  EXPECT_EQ(received, text);
  // These fragments would show a live link, image, tag or escape, and event_9 would show the
  // internal event id leaking into the group.
  for (const std::string_view markup : {"](", "![", "<", "https://", "\\", "event_9"}) {
    EXPECT_EQ(received.find(markup), std::string::npos) << markup;
  }
  // The title is the robot's plain notification line, not Markdown.
  EXPECT_EQ(*ding.find("title")->as_string(), input.title);
  EXPECT_EQ(*got[1].json.find("markdown")->find("content")->as_string(), text);
}

// DingTalk highlights a mention only where its number is in the text as "@{number}"; a WeCom
// Markdown message cannot mention by number, so its text names none.
TEST_F(RobotReceiver, MentionedMobilesAreNamedInTheDingTalkText) {
  start();
  auto sender = std::make_shared<HttpWebhookSender>(std::make_shared<WebhookClient>());
  const NotificationInput input{"reminder_1", "event_9", "确认预算", "老板在等回复",
                                JsonValue::object()};
  // Both channels get the same numbers, so the difference between the two bodies comes from the
  // robot kind alone.
  const std::vector<std::string> mobiles{"13800000000", "13900000000"};
  for (const WebhookTarget& target :
       {WebhookTarget{receiver_->dingtalk_url(), std::nullopt, WebhookKind::Dingtalk},
        WebhookTarget{receiver_->wecom_url(), std::nullopt, WebhookKind::WecomBot}}) {
    WebhookChannel channel(target, mobiles, sender);
    ASSERT_TRUE(channel.deliver(input));
  }
  const auto got = receiver_->requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].verdict, "ok");
  // Each number appears twice: in atMobiles, and with an @ in the last line of the text.
  EXPECT_EQ(got[0].body,
            R"({"at":{"atMobiles":["13800000000","13900000000"],"isAtAll":false},)"
            R"("markdown":{"text":"### 确认预算\n\n老板在等回复\n\n- 来源：坦德尔本地桌面端)"
            R"(\n\n@13800000000 @13900000000","title":"确认预算"},"msgtype":"markdown"})");
  EXPECT_EQ(got[1].verdict, "ok");
  EXPECT_EQ(got[1].body,
            R"({"markdown":{"content":"### 确认预算\n\n老板在等回复\n\n- 来源：坦德尔本地桌面端"},)"
            R"("msgtype":"markdown"})");
}

TEST(WebhookChannel, MarkdownAndOutcomes) {
  ManualClock clock(UtcTime{1709280000, 0});
  ScopedClock scoped(clock);
  // The sender must receive this target unchanged, compared whole below: signing belongs to the
  // delivery beneath the sender, not to the channel.
  const WebhookTarget target{"https://r.test/robot/send?access_token=t", "s",
                             WebhookKind::Dingtalk};
  NotificationInput input{"reminder_1", "event_9", "确认预算", "老板在等回复", JsonValue::object()};
  // A skipped delivery reaches the caller as an error, just like a failed one; only a delivered
  // outcome yields a receipt.
  const struct {
    DeliveryOutcome outcome;
    std::string want;  // the receipt's reference or the error's display text
  } cases[] = {
      {DeliveryOutcome::delivered("webhook_1"), "webhook_1"},
      {DeliveryOutcome::failed("provider_310000", "sign not match"),
       "adapter error: provider_310000: sign not match"},
      {DeliveryOutcome::skipped("muted"), "adapter error: skipped: muted"},
  };
  for (const auto& c : cases) {
    auto sender = std::make_shared<ScriptedSender>(c.outcome);
    WebhookChannel channel(target, {"13800000000"}, sender);
    auto receipt = channel.deliver(input);
    EXPECT_EQ(receipt ? receipt->reference : receipt.error().to_string(), c.want);
    if (receipt) {
      // The manual clock stands still during the call, so the receipt's time can be compared for
      // equality.
      EXPECT_EQ(receipt->delivered_at, clock.now());
    }
    // Exactly one send per deliver(), also after a failure: the channel itself does not retry.
    ASSERT_EQ(sender->messages.size(), 1u);
    EXPECT_EQ(sender->targets[0], target);
    EXPECT_EQ(sender->messages[0].title, "确认预算");
    EXPECT_EQ(sender->messages[0].text,
              "### 确认预算\n\n老板在等回复\n\n- 来源：坦德尔本地桌面端\n\n@13800000000");
    EXPECT_EQ(sender->messages[0].at_mobiles, std::vector<std::string>{"13800000000"});
  }
}

}  // namespace
}  // namespace tandrel

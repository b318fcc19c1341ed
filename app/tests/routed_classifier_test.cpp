// The routed classifier against the scripted chat-completions server: routing, the circuit
// breaker seen through real calls, the one degrade, vision routing, refused endpoints, the
// model version, reuse through the harness, and that no runtime lock is held across a call.
#include "app/ai/routed_classifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/tests/service_test_support.h"
#include "core/harness/harness.h"
#include "core/store/sqlite_store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

// The manual clock starts here and moves only when a test advances it, so a circuit opened before
// any advance must carry exactly this time.
constexpr UtcTime kRoutedClassifierStart{1767225600, 0};  // 2026-01-01T00:00:00Z

// A complete reply that parses and passes the outcome's validate(). The tests script it wherever
// the answer itself is not in question, so what they check is the route, the health or the request
// body.
const char* kReply =
    "{\"importance\":\"important\",\"score\":0.9,\"reason\":\"需要本周回复\","
    "\"action_items\":[],\"memory_candidates\":[],\"reminder\":null,"
    "\"used_memory_ids\":[],\"focus_project_ids\":[]}";

// Only the subject varies, and images are left empty. The request therefore takes the text
// endpoint unless a test adds images to it.
ClassificationRequest sample_request(std::string subject = "季度预算确认") {
  IncomingMessage m;
  m.mailbox_id = "mailbox_1";
  m.message_uid = "42";
  m.sender = "王经理 <wang@example.com>";
  m.subject = std::move(subject);
  m.received_at = kRoutedClassifierStart;
  ClassificationRequest r;
  r.event = MailEvent::create(m);
  r.body_text = "请在周五前确认预算。";
  return r;
}

// The MIME type is fixed to image/png even when the data is a data: URL naming another type. The
// vision test uses that mismatch to show which of the two types reaches the request.
MailImage image(std::string id, std::string data) {
  MailImage i;
  i.id = std::move(id);
  i.mime_type = "image/png";
  i.data_base64 = std::move(data);
  return i;
}

// Takes the text of the second message, which is a plain string for text requests and an array of
// parts for vision ones; of an array only the first part is read. Any other shape gives "", so a
// caller's search for a phrase fails as an expectation instead of dereferencing null.
std::string user_text(const JsonValue& body) {
  const JsonValue* messages = body.find("messages");
  if (messages == nullptr || !messages->as_array() || messages->as_array()->size() < 2) return "";
  const JsonValue* content = (*messages->as_array())[1].find("content");
  if (content == nullptr) return "";
  if (const auto* s = content->as_string()) return *s;
  if (const auto* parts = content->as_array(); parts && !parts->empty()) {
    if (const auto* t = (*parts)[0].find("text"); t && t->as_string()) return *t->as_string();
  }
  return "";
}

class RoutedClassifierTest : public ::testing::Test {
 protected:
  // A server that cannot start skips the test instead of failing it. The return inside GTEST_SKIP
  // also keeps the lines below from dereferencing a null server_.
  void SetUp() override {
    testing_support::clear_ai_env();
    std::string why;
    server_ = OpenAiServer::start(why);
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    AiRuntime r;
    r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    // One server plays all three endpoints, told apart by path and key. Fast is reached at
    // /v1/chat/completions, capable at /v1/capable/chat/completions and vision at
    // /v1/vision/chat/completions, so at_path() and the authorization header show which one was
    // called.
    r.capable_base_url = server_->base_url() + "/capable";
    r.fast_base_url = server_->base_url();
    r.vision_base_url = server_->base_url() + "/vision";
    r.capable_model = "gpt-4o";
    r.fast_model = "gpt-4o-mini";
    r.vision_model = "gpt-4o-vision";
    r.capable_api_key = "sk-capable-key";
    r.fast_api_key = "sk-fast-key";
    r.vision_api_key = "sk-vision-key";
    r.capable_api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = r.image_recognition_enabled = true;
    // The fixture and the classifier's view share this one runtime. That is how a change() made
    // after construction takes effect on the next classify(), and how health() sees the failures
    // the classifier records.
    runtime_ = std::make_shared<RwLock<AiRuntime>>(std::move(r));
    classifier_ = std::make_unique<RoutedClassifier>(AiRuntimeView(runtime_));
  }

  void change(const std::function<void(AiRuntime&)>& fn) { runtime_->write(fn); }
  // Reads a snapshot, so call it again after each classify(); a TierHealth taken earlier does not
  // move.
  TierHealth health(ModelTier tier) { return tier_health(runtime_->copy(), tier); }

  // Declaration order matters: scoped_ is built from clock_, and members are destroyed in reverse,
  // so the scope ends before its clock does. In the same way classifier_ goes before the runtime
  // and the server it calls.
  ManualClock clock_{kRoutedClassifierStart};
  ScopedClock scoped_{clock_};
  std::unique_ptr<OpenAiServer> server_;
  SharedAiRuntime runtime_;
  std::unique_ptr<RoutedClassifier> classifier_;
};

TEST_F(RoutedClassifierTest, ClassifiesOnTheRoutedTierAndStampsTheOutcome) {
  server_->push(
      ScriptedReply::content(kReply, ScriptedUsage{1000, 50, 400}).at_path("/v1/chat/completions"));
  auto out = classifier_->classify(sample_request());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->provider, "openai_compatible");
  EXPECT_EQ(out->model, "gpt-4o-mini");
  EXPECT_EQ(out->tier_used, ModelTier::Fast);
  EXPECT_FALSE(out->degraded_from_tier);
  EXPECT_FALSE(out->degrade_reason);
  // Cached prompt tokens are counted apart from the uncached ones.
  ASSERT_TRUE(out->usage);
  // Of 1000 prompt tokens 400 were cached, which leaves 600 in the first field and 400 in the
  // second; the 50 completion tokens come last.
  EXPECT_EQ(*out->usage, (UsageFields{600, 400, 0, 50}));

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-fast-key");
  EXPECT_EQ(*requests[0].json().find("model")->as_string(), "gpt-4o-mini");
  // A success leaves the tier's health equal to a fresh one, with no failure count and no open
  // circuit.
  EXPECT_EQ(health(ModelTier::Fast), TierHealth{});
}

TEST_F(RoutedClassifierTest, ThreeFailuresOpenTheCircuitUntilTheWindowPasses) {
  server_->push_n(ScriptedReply::raw(500, "{\"error\":\"上游服务暂时不可用\"}"), 3);
  // Each failing call uses up one scripted reply: there is no retry, and a failure on fast has no
  // lower tier to go to. The request count of 3 further down relies on this.
  for (int i = 0; i < 3; ++i) {
    auto out = classifier_->classify(sample_request());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CoreError::Kind::Classification);
    // rfind with position 0 tests for a prefix, so what follows the status is left open here.
    EXPECT_EQ(out.error().detail().rfind("OpenAI-compatible API returned HTTP 500: ", 0), 0u)
        << out.error().detail();
  }
  TierHealth h = health(ModelTier::Fast);
  EXPECT_EQ(h.consecutive_failures, 3u);
  EXPECT_EQ(h.last_error, "classification_error");
  EXPECT_EQ(h.circuit_opened_at, kRoutedClassifierStart);

  // Open: refused without a request.
  auto refused = classifier_->classify(sample_request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "adapter error: AI 不可用：validation: fast_unavailable");
  EXPECT_EQ(server_->request_count(), 3u);
  EXPECT_EQ(health(ModelTier::Fast).consecutive_failures, 3u);  // a refusal is not counted

  // After the window the next call reaches the server, and its success closes the circuit.
  clock_.advance_seconds(300);
  server_->push(ScriptedReply::content(kReply));
  auto out = classifier_->classify(sample_request());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(server_->request_count(), 4u);
  EXPECT_EQ(health(ModelTier::Fast), TierHealth{});
}

TEST_F(RoutedClassifierTest, DegradesOnceFromCapableToFast) {
  // Without this override the task goes to fast, as the first test shows, and there would be
  // nothing to degrade from.
  change([](AiRuntime& r) {
    r.task_overrides = {
        AiTaskOverride{HarnessTaskType::ClassifyImportance, ModelTier::Capable, true, false}};
  });
  // The two replies are tied to different paths, so the outcome below takes one failed request on
  // capable and then one good request on fast.
  server_->push(ScriptedReply::raw(502, "bad gateway").at_path("/v1/capable/chat/completions"));
  server_->push(ScriptedReply::content(kReply).at_path("/v1/chat/completions"));
  auto out = classifier_->classify(sample_request());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->tier_used, ModelTier::Fast);
  EXPECT_EQ(out->model, "gpt-4o-mini");
  EXPECT_EQ(out->degraded_from_tier, ModelTier::Capable);
  EXPECT_EQ(out->degrade_reason, "classification_error");
  // The failure stays on the tier that failed, even though the call as a whole succeeded on
  // another.
  EXPECT_EQ(health(ModelTier::Capable).consecutive_failures, 1u);
  EXPECT_EQ(health(ModelTier::Fast), TierHealth{});

  // With fast unusable the first error is returned and only capable counts it.
  change([](AiRuntime& r) { r.fast_api_key_set = false; });
  server_->push(ScriptedReply::raw(500, "down").at_path("/v1/capable/chat/completions"));
  auto failed = classifier_->classify(sample_request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail(), "OpenAI-compatible API returned HTTP 500: down");
  // One failure from the degraded call and one from this call. The success on fast in between did
  // not reset capable's count.
  EXPECT_EQ(health(ModelTier::Capable).consecutive_failures, 2u);
  EXPECT_EQ(health(ModelTier::Fast), TierHealth{});
  // Two requests for the degraded call and one for this one: the unusable fast tier was never
  // contacted.
  EXPECT_EQ(server_->request_count(), 3u);
}

TEST_F(RoutedClassifierTest, ImagesGoToTheVisionEndpoint) {
  ClassificationRequest req = sample_request();
  // The first image is bare base64 and the second is already a data: URL, so both ways of building
  // the image URL are covered.
  req.images = {image("img_1", "iVBORw0KGgo="), image("img_2", "data:image/jpeg;base64,/9j/4AA")};
  server_->push(ScriptedReply::content(kReply).at_path("/v1/vision/chat/completions"));
  auto out = classifier_->classify(req);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->model, "gpt-4o-mini");  // the outcome names the text model
  auto sent = server_->requests().at(0);
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-vision-key");
  JsonValue body = sent.json();
  EXPECT_EQ(*body.find("model")->as_string(), "gpt-4o-vision");
  const auto& parts = *(*body.find("messages")->as_array())[1].find("content")->as_array();
  // One text part followed by the two images, in the order the request held them.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(*parts[0].find("type")->as_string(), "text");
  // dump() gives JSON text, hence the quotes in the expected value. Bare data is wrapped with the
  // image's own MIME type, while the data: URL below passes unchanged and keeps image/jpeg
  // although its mime_type says image/png.
  EXPECT_EQ(parts[1].find("image_url")->find("url")->dump(),
            "\"data:image/png;base64,iVBORw0KGgo=\"");
  EXPECT_EQ(parts[2].find("image_url")->find("url")->dump(), "\"data:image/jpeg;base64,/9j/4AA\"");

  // With image recognition off the text endpoint answers and no image is sent.
  change([](AiRuntime& r) { r.image_recognition_enabled = false; });
  server_->push(ScriptedReply::content(kReply).at_path("/v1/chat/completions"));
  ASSERT_TRUE(classifier_->classify(req));
  sent = server_->requests().at(1);
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-fast-key");
  EXPECT_EQ(*sent.json().find("model")->as_string(), "gpt-4o-mini");
  // The model is still told in words that two images were attached, even though none is sent.
  EXPECT_NE(user_text(sent.json()).find("附带 2 张图片"), std::string::npos);
  // as_string() is non-null only for plain string content, so this rules out an array of parts.
  EXPECT_TRUE((*sent.json().find("messages")->as_array())[1].find("content")->as_string());
}

TEST_F(RoutedClassifierTest, RefusedEndpointsAreCountedOnTheTier) {
  struct Case {
    const char* provider;
    const char* key;
    std::string error;
  };
  // Each of these is refused before a request goes out, yet counts as a failure of the tier. A key
  // of blanks is treated as missing although fast_api_key_set stays true, and " Local_Heuristic "
  // is recognised despite its spaces and capitals.
  const std::vector<Case> cases = {
      {"anthropic", "sk-x",
       "adapter error: classification provider is not supported yet: anthropic"},
      {"openai_compatible", "   ", "validation error: classification endpoint is missing API key"},
      {" Local_Heuristic ", "sk-x",
       "adapter error: AI 不可用：当前档位被路由到本地启发式，但本地推理已下线，请配置远端模型"},
  };
  for (const auto& c : cases) {
    change([&](AiRuntime& r) {
      r.fast_provider = c.provider;
      r.fast_api_key = c.key;
      // Starts each case from a clean count. Otherwise the second case would see 2 failures and
      // the third would open the circuit.
      r.fast_health = TierHealth{};
    });
    auto out = classifier_->classify(sample_request());
    ASSERT_FALSE(out) << c.provider;
    EXPECT_EQ(out.error().to_string(), c.error);
    EXPECT_EQ(health(ModelTier::Fast).consecutive_failures, 1u) << c.provider;
    EXPECT_EQ(health(ModelTier::Fast).last_error, out.error().code());
  }
  EXPECT_EQ(server_->request_count(), 0u);

  // A mixed-case provider name is accepted.
  change([](AiRuntime& r) {
    r.fast_provider = "OpenAI";
    r.fast_api_key = "sk-fast-key";
  });
  // The last case left one failure on fast. That is below the three that open the circuit, so this
  // call is still routed to the server.
  server_->push(ScriptedReply::content(kReply));
  auto out = classifier_->classify(sample_request());
  ASSERT_TRUE(out) << out.error().to_string();
  // The outcome reports the provider as it was configured, not in a normalised form.
  EXPECT_EQ(out->provider, "OpenAI");
}

TEST_F(RoutedClassifierTest, LocalDefaultsOpenTheCircuitThenRoutingFails) {
  // Replaces the whole runtime, endpoints and health included, so nothing from SetUp remains and
  // the scripted server plays no part.
  runtime_->write([](AiRuntime& r) { r = AiRuntime::local_heuristic(); });
  const std::string local =
      "adapter error: AI 不可用：当前档位被路由到本地启发式，但本地推理已下线，请配置远端模型";
  for (int i = 0; i < 3; ++i) {
    auto out = classifier_->classify(sample_request());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), local);
  }
  // The three refusals above counted as failures, so the fourth call stops at routing and gets the
  // circuit's error in place of the local one.
  auto out = classifier_->classify(sample_request());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "adapter error: AI 不可用：validation: fast_unavailable");
  EXPECT_EQ(classifier_->model_version(sample_request()), "heuristic-keywords-v1");
  EXPECT_FALSE(classifier_->enabled());
}

TEST_F(RoutedClassifierTest, ModelVersion) {
  ClassificationRequest with_image = sample_request();
  with_image.images = {image("img_1", "AAAA")};
  EXPECT_EQ(classifier_->name(), "routed");
  EXPECT_EQ(classifier_->model_version(sample_request()), "gpt-4o-mini");
  EXPECT_EQ(classifier_->model_version(with_image), "gpt-4o-vision");
  // Only the text route loses its key. An image request depends on the vision endpoint's own
  // settings, so its version stays the same.
  change([](AiRuntime& r) { r.fast_api_key_set = false; });
  EXPECT_EQ(classifier_->model_version(sample_request()), "heuristic-keywords-v1");
  EXPECT_EQ(classifier_->model_version(with_image), "gpt-4o-vision");
}

TEST_F(RoutedClassifierTest, PlaceholderInSubjectReachesTheModelVerbatim) {
  // The subject carries the template's own placeholder names. If values already filled in were
  // scanned again, the body would be pasted into the subject too.
  ClassificationRequest req = sample_request("请看 {{body_text}} 和 {{sender}}");
  req.body_text = std::string(3000, 'x');
  server_->push(ScriptedReply::content(kReply));
  ASSERT_TRUE(classifier_->classify(req));
  const std::string text = user_text(server_->requests().at(0).json());
  EXPECT_NE(text.find("请看 {{body_text}} 和 {{sender}}"), std::string::npos);
  // The body went in once, where the template asks for it.
  EXPECT_EQ(text.find(std::string(3000, 'x')), text.rfind(std::string(3000, 'x')));
}

TEST_F(RoutedClassifierTest, NoRuntimeLockIsHeldAcrossTheCall) {
  // The delay keeps the call in flight long enough for the main thread to use the runtime
  // meanwhile.
  server_->push(ScriptedReply::content(kReply).after(std::chrono::milliseconds(2000)));
  auto pending =
      std::async(std::launch::async, [&] { return classifier_->classify(sample_request()); });
  // Timing starts only once the request has arrived, so the classifier is already waiting on the
  // server by then.
  ASSERT_TRUE(server_->wait_for_requests(1, std::chrono::seconds(5)));
  const auto begin = std::chrono::steady_clock::now();
  TierStatus status = tier_status(runtime_->copy(), ModelTier::Fast);
  // The write is the stricter half of the check: a read lock held by the call could let the copy
  // above through but would block this.
  runtime_->write([](AiRuntime& r) { r.vision_model = "gpt-4o-vision-2"; });
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  EXPECT_TRUE(status.configured);
  // Shows the call was still running when the lock was measured; had it finished, the short wait
  // would prove nothing.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  auto out = pending.get();
  ASSERT_TRUE(out) << out.error().to_string();
}

TEST_F(RoutedClassifierTest, IdenticalSecondClassificationIsReusedWithoutARequest) {
  auto store = SqliteStore::open_in_memory();
  ASSERT_TRUE(store);
  const ClassificationRequest req = sample_request();
  JsonValue input = JsonValue::object();
  input.set("event_id", JsonValue(req.event.id));
  input.set("subject", JsonValue(req.event.subject));
  // The hash is computed once and stored in the request, so both runs below present the same
  // input.
  auto hash = harness_input_hash(input);
  ASSERT_TRUE(hash);
  HarnessRequest hr;
  hr.task_type = HarnessTaskType::ClassifyImportance;
  hr.event_id = req.event.id;
  hr.access_level = AccessLevel::Body;
  hr.input_hash = *hash;
  hr.output_schema = "tandrel.classification.v1";
  hr.budget_ms = 60000;
  auto classify = [&] {
    return run_harness_task(
        **store, hr, std::nullopt, [&] { return classifier_->classify(req); },
        [](const ClassificationOutcome& o) { return o.validate(); });
  };
  // Only one reply is scripted, since the second run has to be answered from the store.
  server_->push(ScriptedReply::content(kReply));
  auto first = classify();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->is_reused());
  auto second = classify();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->is_reused());
  // The same run id means the recorded run came back, not a new run holding an equal result.
  EXPECT_EQ(second->run.id, first->run.id);
  EXPECT_EQ(server_->request_count(), 1u);
}

}  // namespace
}  // namespace tandrel

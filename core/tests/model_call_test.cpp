// The call the reply composer, the decision extractor and the thread synthesizer share: the exact
// request bytes, the endpoint checks in order, the URL rule, the timeout floor, and each client's
// own request settings and reply faults against the scripted model server.
#include "core/model/model_call.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/model/compose_reply_client.h"
#include "core/model/decision_extractor_client.h"
#include "core/model/thread_synthesizer_client.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

constexpr ModelCallShape kShape{"compose reply", 0.2, 1200};

std::string model_call_error_text(const CoreResult<ModelCallReply>& r) {
  return r ? "ok: " + r->json_object : r.error().to_string();
}

TEST(ModelCallBody, KeysInByteOrderAtEveryLevel) {
  EXPECT_EQ(model_call_body(kShape, " m ", "系统\n", "用户\r\n").dump(),
            R"({"max_tokens":1200,"messages":[{"content":"系统\n","role":"system"},)"
            R"({"content":"用户\r\n","role":"user"}],"model":" m ",)"
            R"("response_format":{"type":"json_object"},"temperature":0.2})");
}

class ModelCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
  }
  ModelEndpoint endpoint(std::string base_url) const {
    return ModelEndpoint{"openai", std::move(base_url), "m", "sk-1", 0};
  }
  std::unique_ptr<OpenAiServer> server_;
};

TEST_F(ModelCall, EndpointChecksComeFirstAndInOrder) {
  server_->push_n(ScriptedReply::content(R"({"ok":1})"), 3);
  struct Case {
    std::string provider, key, model, expected;
  };
  const Case cases[] = {
      {" OpenAI ", " sk ", " m ", R"(ok: {"ok":1})"},
      {"CUSTOM", "sk", "m", R"(ok: {"ok":1})"},
      {"openai_compatible", "sk", "m", R"(ok: {"ok":1})"},
      {" Azure ", " ", " ", "adapter error: compose reply provider is not supported yet: azure"},
      {"", "sk", "m", "adapter error: compose reply provider is not supported yet: "},
      {"openai", " \u3000", " ", "validation error: compose reply API key is required"},
      {"openai", "sk", "\t", "validation error: compose reply model is required"},
  };
  for (const Case& c : cases) {
    ModelEndpoint e = endpoint(server_->base_url());
    e.provider = c.provider;
    e.api_key = c.key;
    e.model = c.model;
    EXPECT_EQ(model_call_error_text(call_json_model(kShape, e, "s", "u")), c.expected)
        << c.provider;
  }
  // Only the three accepted endpoints reached the server; the key went trimmed as bearer.
  ASSERT_EQ(server_->request_count(), 3u);
  EXPECT_EQ(server_->requests()[0].header("authorization"), "Bearer sk");
  EXPECT_EQ(server_->requests()[0].json().find("model")->dump(), "\" m \"");
}

TEST_F(ModelCall, UrlRuleAndTimeoutFloor) {
  const std::string root = "http://127.0.0.1:" + std::to_string(server_->port());
  const std::pair<std::string, std::string> cases[] = {
      {root + "/api/", "/api/chat/completions"},
      {root + "/api/chat/completions//", "/api/chat/completions"},
      {root + "/api/chat/completion", "/api/chat/completion/chat/completions"},
  };
  for (const auto& [base, path] : cases) {
    server_->push(ScriptedReply::content("{}").at_path(path));
    EXPECT_EQ(model_call_error_text(call_json_model(kShape, endpoint(base), "s", "u")), "ok: {}")
        << base;
  }
  EXPECT_EQ(server_->unscripted_count(), 0u);
  // A timeout of 0 is one second, not none and not zero: a reply 3 s late is given up on.
  server_->push(ScriptedReply::content("{}").after(3000ms));
  auto late = call_json_model(kShape, endpoint(server_->base_url()), "s", "u");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), CoreError::Kind::Adapter) << late.error().to_string();
}

// Each client's request settings and the kind and text of each reply fault.
TEST_F(ModelCall, EachClientsSettingsAndReplyFaults) {
  using Call = std::function<CoreResult<void>(const ModelEndpoint&)>;
  auto drop = [](auto r) -> CoreResult<void> {
    if (!r) return unexpected(r.error());
    return {};
  };
  struct Client {
    std::string label;
    Call call;
    std::string temperature;
    std::string max_tokens;
  };
  const std::vector<Client> clients = {
      {"compose reply",
       [&](const ModelEndpoint& e) { return drop(run_compose_reply(e, ComposeReplyInput{})); },
       "0.2", "1200"},
      {"decision extractor",
       [&](const ModelEndpoint& e) {
         return drop(run_decision_extractor(e, DecisionExtractorInput{}));
       },
       "0.0", "500"},
      {"thread synthesizer",
       [&](const ModelEndpoint& e) {
         return drop(synthesize_thread_line(e, EventCluster{}, {}, {}, {}));
       },
       "0.1", "700"},
  };
  const std::string long_body(600, 'x');
  for (const Client& c : clients) {
    SCOPED_TRACE(c.label);
    const size_t before = server_->request_count();
    server_->push(ScriptedReply::raw(503, long_body, "text/plain"));
    server_->push(ScriptedReply::raw(200, "not json"));
    server_->push(ScriptedReply::raw(200, R"({"choices":[]})"));
    server_->push(ScriptedReply::content("no object here"));
    const std::pair<CoreError::Kind, std::string> faults[] = {
        {CoreError::Kind::Adapter,
         "adapter error: " + c.label + " API returned HTTP 503: " + std::string(512, 'x') + "..."},
        {CoreError::Kind::Classification,
         "classification error: invalid " + c.label + " response JSON: "},
        {CoreError::Kind::Classification,
         "classification error: " + c.label + " returned no choices"},
        {CoreError::Kind::Classification,
         "classification error: " + c.label + " output did not include JSON"},
    };
    for (const auto& [kind, text] : faults) {
      auto r = c.call(endpoint(server_->base_url() + "/"));
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().kind(), kind);
      EXPECT_TRUE(r.error().to_string().starts_with(text)) << r.error().to_string();
    }
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 4);
    const testing::RecordedRequest& sent = requests[before];
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    const JsonValue body = sent.json();
    EXPECT_EQ(body.find("temperature")->dump(), c.temperature);
    EXPECT_EQ(body.find("max_tokens")->dump(), c.max_tokens);
    EXPECT_EQ(body.find("response_format")->dump(), R"({"type":"json_object"})");
    const auto* messages = body.find("messages")->as_array();
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].find("role")->dump(), "\"system\"");
    EXPECT_EQ((*messages)[1].find("role")->dump(), "\"user\"");
    EXPECT_EQ(body.find("tools"), nullptr);
    EXPECT_EQ(body.find("stream"), nullptr);
  }
}

}  // namespace
}  // namespace tandrel

// The cloud sync client on the wire against the loopback sync server: request lines, headers and
// bodies, the reading of replies, and the error texts of every way a request can fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/cloud_sync_test_support.h"

namespace tandrel {
namespace {

using testing::CloudSyncServer;
using testing::ScriptedReply;

// Adds a client with a chosen base URL and device id to the shared fixture, and a pull whose
// outcome fits in one string, so that pages and errors can stand in the same table of cases.
class CloudSyncClientWire : public testing_support::CloudSyncTest {
 protected:
  // The client gets a source of tokens and not a token, so what the store holds at the time of a
  // request decides.
  CloudSyncClient client_at(std::string base, std::string device = "device-a") {
    return CloudSyncClient(std::move(base), std::move(device), access_token_source(tokens));
  }
  // The page as "cursor:items", or the error text.
  std::string pull_text() {
    // The arguments are fixed, so the reply alone decides the text: next_cursor 9 with no items
    // reads "9:0".
    auto page = client->pull_page(SyncKind::Memory, -5, 500);
    if (!page) return page.error().to_string();
    return std::to_string(page->next_cursor) + ":" + std::to_string(page->items.size());
  }
};

TEST_F(CloudSyncClientWire, Requests) {
  // Trailing slashes of the base URL go; the path follows directly.
  for (const std::string suffix : {"", "/", "//"}) {
    auto page = client_at(server->base_url() + suffix).pull_page(SyncKind::Memory, -5, 500);
    ASSERT_TRUE(page) << page.error().to_string();
    // The cursor is the one the server answered, not the -5 that was asked.
    EXPECT_EQ(page->next_cursor, 0);
  }
  auto pulls = server->requests_to(CloudSyncServer::kPullPath);
  // One request for each suffix: a pull that sent more than one would raise the count.
  ASSERT_EQ(pulls.size(), 3u);
  for (const auto& r : pulls) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/v1/tandrel/sync/pull?kind=memory&since=-5&limit=500");
    EXPECT_EQ(r.header("authorization"), "Bearer " + std::string(testing_support::kSyncToken));
    EXPECT_EQ(r.header("x-tandrel-device-id"), "device-a");
  }

  // The keys are set out of alphabetical order on purpose; the body checked below has them sorted
  // as a, b, rule_id.
  JsonValue item = JsonValue::object();
  item.set("rule_id", "rule_1");
  item.set("b", 2);
  item.set("a", JsonValue::Array{JsonValue("x")});
  auto accepted = client->push_batch(SyncKind::Rule, {item, JsonValue::object()});
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  // A refused item does not fail the batch: the valid one counts as accepted, and the empty object
  // is reported by its position, counted from 1.
  EXPECT_EQ(accepted->accepted, 1u);
  EXPECT_EQ(accepted->errors, std::vector<std::string>{"item 2: missing rule_id"});
  auto push = server->requests_to(CloudSyncServer::kPushPath).at(0);
  EXPECT_EQ(push.method, "POST");
  EXPECT_EQ(push.body, R"({"kind":"rule","items":[{"a":["x"],"b":2,"rule_id":"rule_1"},{}]})");
  EXPECT_EQ(push.header("content-type"), "application/json");

  auto device = client->register_device("书房电脑", "linux", "0.2.2-rc1");
  ASSERT_TRUE(device) << device.error().to_string();
  EXPECT_EQ(*device,
            (RegisterDeviceResponse{"user_1", "device-a", "书房电脑", "linux", "0.2.2-rc1"}));
  // The device id comes from the client, not from the call. Unlike the pushed items, these keys
  // are not sorted: app_version stands last.
  EXPECT_EQ(
      server->requests_to(CloudSyncServer::kDevicesPath).at(0).body,
      R"({"device_id":"device-a","name":"书房电脑","platform":"linux","app_version":"0.2.2-rc1"})");
}

TEST_F(CloudSyncClientWire, Replies) {
  // Only the data member, without the outer braces, so that each case can put its own envelope
  // around it.
  const std::string page = R"("data":{"kind":"memory","items":[],"next_cursor":9})";
  // The columns in the decode errors point at the brace that closes the object lacking the field.
  // Without msg that is the envelope's own brace, character 62 of the body; without next_cursor it
  // is the brace of data, character 49, one before the end.
  const struct {
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      // The envelope's code and message are read, then left alone.
      {ScriptedReply::raw(200, R"({"code":7,"msg":"warn",)" + page + "}"), "9:0"},
      {ScriptedReply::raw(200, R"( {"code":0,"msg":"","data":{"kind":"m","items":[1,{}],)"
                               R"("next_cursor":-9}} )"),
       "-9:2"},
      {ScriptedReply::raw(200, R"({"code":0,"msg":"","data":null})"),
       "decode: invalid type: null, expected struct PullResponse"},
      {ScriptedReply::raw(200, R"({"code":0,)" + page + "}"),
       "decode: missing field `msg` at line 1 column 62"},
      {ScriptedReply::raw(200, R"({"code":0,"msg":"","data":{"kind":"m","items":[]}})"),
       "decode: missing field `next_cursor` at line 1 column 49"},
      {ScriptedReply::raw(200, "<html>ok</html>", "text/html"),
       "decode: expected value at line 1 column 1"},
      {ScriptedReply::raw(503, "维护中", "text/plain"), "server 503: 维护中"},
      // A server that echoes the request's credentials does not get them shown.
      {ScriptedReply::raw(401, "refused: ", "text/plain").echoing("authorization"),
       "server 401: refused: Bearer ***"},
  };
  for (const auto& c : cases) {
    server->inject(CloudSyncServer::kPullPath, c.reply);
    EXPECT_EQ(pull_text(), c.expected);
  }

  // The same refusal through pull instead of pull_page gains the prefix "transport: ".
  server->inject(CloudSyncServer::kPullPath, ScriptedReply::raw(503, "维护中", "text/plain"));
  EXPECT_EQ(client->pull(SyncKind::Memory, 0, 500).error().to_string(),
            "transport: server 503: 维护中");
  server->inject(CloudSyncServer::kPushPath,
                 ScriptedReply::raw(200, R"({"code":0,"msg":"","data":{"accepted":3}})"));
  // push answers just the accepted count, as the server states it: 3 here, although no item was
  // sent. The reply has no errors list, and its absence is no decode error.
  EXPECT_EQ(client->push(SyncKind::Rule, {}).value(), 3u);
  server->inject(CloudSyncServer::kPullPath, ScriptedReply::dropped());
  // Only the prefix is compared, as the rest describes how the connection broke.
  EXPECT_TRUE(pull_text().starts_with("http: ")) << pull_text();
}

TEST_F(CloudSyncClientWire, OversizedBodies) {
  // A refused request keeps its status whatever its body holds; an accepted one cannot be read.
  CloudSyncClient small(server->base_url(), "device-a", access_token_source(tokens),
                        CloudSyncHttpOptions{.max_reply_bytes = 64});
  // 4096 bytes against the client's limit of 64, so both replies below go over it.
  const std::string big(4096, 'x');
  server->inject(CloudSyncServer::kPullPath, ScriptedReply::raw(502, big, "text/html"));
  // The oversized body is left out, so nothing follows the colon.
  EXPECT_EQ(small.pull_page(SyncKind::Memory, 0, 500).error().to_string(), "server 502: ");
  server->inject(CloudSyncServer::kPullPath, ScriptedReply::raw(200, big));
  EXPECT_EQ(small.pull_page(SyncKind::Memory, 0, 500).error().to_string(),
            "http: HTTP reply is larger than 64 bytes");
}

TEST_F(CloudSyncClientWire, NothingIsSentWithoutAUsableToken) {
  // This runs while the token is still stored, so the control character in the device id is the
  // only reason to fail.
  ASSERT_TRUE(client_at(server->base_url(), "dev\x01").pull_page(SyncKind::Rule, 0, 500).error() ==
              CloudSyncError::Http("header value holds a control character"));
  // The fixture's client already exists at this point; its next request has to notice that the
  // token is gone.
  ASSERT_TRUE(secrets->remove(ostivane::account::kTokenService, "access_token"));
  EXPECT_EQ(client->register_device("n", "p", "v").error().to_string(),
            "missing access token: " + std::string(ostivane::account::kNoTokenEntry));
  // register_device gives the bare error, push the same one behind "transport: ".
  EXPECT_EQ(client->push(SyncKind::Rule, {}).error().to_string(),
            "transport: missing access token: " + std::string(ostivane::account::kNoTokenEntry));
  // Looks at requests to every path, so it covers the refused pull, the registration and the push
  // together: each failed before anything reached the server.
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace tandrel

// The scripted model server itself: its script bookkeeping, and the standalone program driven by
// a JSON script.
#include "testing/openai_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json/text_reader.h"
#include "core/net/http_client.h"

// POSIX leaves this declaration to the program. It is passed to the spawned server so that the
// child inherits the test's environment.
extern char** environ;

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

TEST(OpenAiServer, CountsUnscriptedAndWrongPathRequests) {
  ::unsetenv("SSL_CERT_FILE");
  // The callback holds references to `complaints` and `mu`. Both are declared before the server
  // and so are destroyed after it, which keeps the references valid for as long as the server can
  // call back.
  std::vector<std::string> complaints;
  std::mutex mu;
  std::string why;
  auto server = OpenAiServer::start(why, {.on_unscripted = [&](const std::string& what) {
                                      std::lock_guard lock(mu);
                                      complaints.push_back(what);
                                    }});
  ASSERT_TRUE(server) << why;
  // A reply tied to a path is still handed out when the request goes elsewhere. The request gets
  // its 200 and the reply is used up, but the mismatch is counted and reported.
  server->push(ScriptedReply::content("a").at_path("/v1/other"));
  auto wrong = post_json(server->completions_url(), "k", "{}", 5s);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 200);  // still served
  // The queue is now empty, so the server answers 599. With the path mismatch before it, that
  // makes the count of 2 checked below.
  auto none = post_json(server->completions_url(), "k", "{}", 5s);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 599);
  EXPECT_EQ(server->unscripted_count(), 2u);
  EXPECT_EQ(server->pending_replies(), 0u);
  // The comparison takes the same lock as the callback, so the list is not read while it is being
  // appended to.
  std::lock_guard lock(mu);
  EXPECT_EQ(complaints,
            (std::vector<std::string>{
                "scripted model server expected path /v1/other, got: POST /v1/chat/completions",
                "unscripted request to the scripted model server: POST /v1/chat/completions"}));
}

TEST(OpenAiServer, ServesConcurrentRequestsWhileOneIsDelayed) {
  ::unsetenv("SSL_CERT_FILE");
  std::string why;
  auto server = OpenAiServer::start(why);
  ASSERT_TRUE(server) << why;
  // Replies are handed out in the order they were pushed, so the first request to arrive gets the
  // delayed one.
  server->push(ScriptedReply::content("slow").after(1500ms));
  server->push(ScriptedReply::content("fast"));
  std::thread slow([&] { EXPECT_TRUE(post_json(server->completions_url(), "k", "{}", 5s)); });
  // Without this wait the second request could arrive first and take the slow reply, and the
  // timing check would then fail by chance.
  ASSERT_TRUE(server->wait_for_requests(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  auto fast = post_json(server->completions_url(), "k", "{}", 5s);
  // The limit lies below the 1500 ms delay. A server that handled one request at a time would keep
  // this one waiting past it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  ASSERT_TRUE(fast);
  EXPECT_NE(fast->body.find("fast"), std::string::npos);
  slow.join();
}

TEST(OpenAiServerProgram, ReplaysAScriptAndRecordsRequests) {
  ::unsetenv("SSL_CERT_FILE");
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tandrel-openai-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "script.json").string();
  const std::string record = (dir / "record.json").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts and reads it.
  std::ofstream(script) << R"({"replies": [
      {"content": "{\"reason\":\"好\"}", "usage": {"prompt_tokens": 9, "completion_tokens": 3,
                                                   "cached_tokens": 4}},
      {"status": 500, "body": "内部错误", "times": 2}
  ]})";

  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe. It has no use for the read end,
  // which is closed in it.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::string bin = TANDREL_OPENAI_SERVER_BIN;
  std::vector<std::string> args = {bin, "--script", script, "--record", record};
  std::vector<char*> argv;
  // The pointers refer to the strings inside `args`, so that vector must stay unchanged until the
  // spawn. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);

  FILE* out = ::fdopen(out_pipe[0], "r");
  char line[256] = {0};
  // The program prints its address on the first line, so this read also waits for it to start. As
  // the parent has closed its own write end, a child that exits without printing gives end of file
  // here and no endless wait.
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::string url(line);
  ASSERT_TRUE(url.starts_with("OPENAI_SERVER_URL=http://127.0.0.1:")) << url;
  url = url.substr(std::strlen("OPENAI_SERVER_URL="));
  url.pop_back();  // the line feed

  auto first = post_json(url + "/chat/completions", "sk-e2e", R"({"n":1})", 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find(R"("cached_tokens":4)"), std::string::npos) << first->body;
  // The entry with `times` 2 answers two requests in a row.
  for (int i = 0; i < 2; ++i) {
    auto err = post_json(url + "/chat/completions", "sk-e2e", "{}", 5s);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->status, 500);
    EXPECT_EQ(err->body, "内部错误");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  // The record is read only after the program has ended. A normal exit with code 0 also shows that
  // it handled SIGTERM, since a process killed by the signal would not pass `WIFEXITED`.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::fclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  auto recorded = parse_json_value(text.str());
  ASSERT_TRUE(recorded) << text.str();
  // One request for the first reply and two for the repeated one.
  ASSERT_EQ(recorded->as_array()->size(), 3u);
  const JsonValue& r0 = recorded->as_array()->at(0);
  EXPECT_EQ(*r0.find("path")->as_string(), "/v1/chat/completions");
  EXPECT_EQ(*r0.find("body")->as_string(), R"({"n":1})");
  EXPECT_EQ(*r0.find("headers")->find("authorization")->as_string(), "Bearer sk-e2e");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandrel

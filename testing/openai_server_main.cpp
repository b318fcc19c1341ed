// The scripted model server as a program, for end-to-end tests that run the application as a
// separate process.
//
//   openai_server --script FILE [--port N] [--tls-cert PEM --tls-key PEM] [--record FILE]
//
// The script is a JSON object {"replies": [...]}; each reply is one of
//   {"content": "text"}                      a chat completion with that content
//   {"content_parts": ["a", "b"]}            content as a list of text parts
//   {"content_value": <any JSON>}            content as given (null, a number, ...)
//   {"tool_calls": [{"id", "name", "arguments"}]}
//   {"status": 500, "body": "text"}          any status and body as given
//   {"drop": true}                           close the connection without an answer
// with the optional keys "usage" {prompt_tokens, completion_tokens, cached_tokens},
// "delay_ms", "times" (repeat count), "path" (the expected request path), "content_type" and
// "echo" (a request header whose value is appended to the body, as a careless server does).
// A reply with "match": "text" is not queued: it answers every request whose body holds that
// text, before the queue is asked ("times" then limits how often; without it, no limit). The first
// matching entry in the script wins. The application calls the model from several places at once
// (triage in the background, the chat, drafting), so a browser test scripts by what is asked.
//
// Once listening it prints "OPENAI_SERVER_URL=<base url>" on a line of its own. It runs until
// SIGINT or SIGTERM, then writes the recorded requests to the --record file as a JSON array and
// exits 0, or 1 when an unscripted request arrived. SIGUSR1 writes the requests recorded so far to
// the --record file and prints "OPENAI_SERVER_RECORDED=<n>" once the file is complete, n counting
// these writes from 1, so that a test can read what the application sent while it still runs.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/text_reader.h"
#include "testing/openai_server.h"

namespace {

using tandrel::JsonValue;
using tandrel::testing::ScriptedReply;
using tandrel::testing::ScriptedUsage;

uint64_t u64_member(const JsonValue& v, std::string_view key, uint64_t fallback) {
  const JsonValue* m = v.find(key);
  if (m == nullptr || m->as_u64() == nullptr) return fallback;
  return *m->as_u64();
}

const std::string* string_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  return m == nullptr ? nullptr : m->as_string();
}

bool reply_from_json(const JsonValue& v, ScriptedReply& out, size_t& times, std::string& why) {
  if (!v.is_object()) {
    why = "a reply must be an object";
    return false;
  }
  std::optional<ScriptedUsage> usage;
  if (const JsonValue* u = v.find("usage"); u != nullptr && u->is_object()) {
    ScriptedUsage s;
    s.prompt_tokens = u64_member(*u, "prompt_tokens", 0);
    s.completion_tokens = u64_member(*u, "completion_tokens", 0);
    if (const JsonValue* c = u->find("cached_tokens"); c != nullptr && c->as_u64() != nullptr) {
      s.cached_tokens = *c->as_u64();
    }
    usage = s;
  }
  if (const std::string* text = string_member(v, "content")) {
    out = ScriptedReply::content(*text, usage);
  } else if (const JsonValue* parts = v.find("content_parts")) {
    std::vector<std::string> texts;
    if (parts->as_array() != nullptr) {
      for (const auto& p : *parts->as_array()) {
        if (p.as_string() != nullptr) texts.push_back(*p.as_string());
      }
    }
    out = ScriptedReply::content_parts(texts, usage);
  } else if (const JsonValue* value = v.find("content_value")) {
    out = ScriptedReply::content_value(*value, usage);
  } else if (const JsonValue* calls = v.find("tool_calls")) {
    std::vector<tandrel::testing::ScriptedToolCall> list;
    if (calls->as_array() != nullptr) {
      for (const auto& c : *calls->as_array()) {
        tandrel::testing::ScriptedToolCall call;
        if (const auto* s = string_member(c, "id")) call.id = *s;
        if (const auto* s = string_member(c, "name")) call.name = *s;
        if (const auto* s = string_member(c, "arguments")) call.arguments = *s;
        list.push_back(std::move(call));
      }
    }
    out = ScriptedReply::tool_calls(list, usage);
  } else if (const JsonValue* drop = v.find("drop");
             drop != nullptr && drop->as_bool() && *drop->as_bool()) {
    out = ScriptedReply::dropped();
  } else if (v.find("status") != nullptr || v.find("body") != nullptr) {
    const std::string* body = string_member(v, "body");
    out = ScriptedReply::raw(static_cast<int>(u64_member(v, "status", 200)),
                             body != nullptr ? *body : std::string());
  } else {
    why = "a reply needs content, content_parts, content_value, tool_calls, status/body or drop";
    return false;
  }
  if (v.find("status") != nullptr) out.status = static_cast<int>(u64_member(v, "status", 200));
  if (const auto* ct = string_member(v, "content_type")) out.content_type = *ct;
  if (const auto* path = string_member(v, "path")) out.expect_path = *path;
  if (const auto* echo = string_member(v, "echo")) out.echo_header = *echo;
  out.delay = std::chrono::milliseconds(u64_member(v, "delay_ms", 0));
  times = u64_member(v, "times", 1);
  return true;
}

JsonValue request_json(const tandrel::testing::RecordedRequest& r) {
  JsonValue headers = JsonValue::object();
  for (const auto& [k, v] : r.headers) headers.set(k, v);
  JsonValue out = JsonValue::object();
  out.set("method", r.method);
  out.set("path", r.path);
  out.set("headers", std::move(headers));
  out.set("body", r.body);
  out.set("unscripted", r.unscripted);
  return out;
}

struct MatchedReply {
  std::string text;
  ScriptedReply reply;
  size_t left;  // SIZE_MAX: without limit
};

int usage_error(const std::string& why) {
  std::cerr << "openai_server: " << why << "\n"
            << "usage: openai_server --script FILE [--port N] [--tls-cert PEM --tls-key PEM] "
               "[--record FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, record_path;
  tandrel::testing::OpenAiServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage_error("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--script") {
      script_path = value;
    } else if (arg == "--record") {
      record_path = value;
    } else if (arg == "--port") {
      options.port = static_cast<uint16_t>(std::stoul(value));
    } else if (arg == "--tls-cert") {
      options.tls_cert_file = value;
    } else if (arg == "--tls-key") {
      options.tls_key_file = value;
    } else {
      return usage_error("unknown argument " + arg);
    }
  }
  if (script_path.empty()) return usage_error("--script is required");
  std::ifstream in(script_path, std::ios::binary);
  if (!in) return usage_error("cannot read " + script_path);
  std::stringstream text;
  text << in.rdbuf();
  auto script = tandrel::parse_json_value(text.str());
  if (!script) return usage_error("script is not JSON: " + script.error().to_string());
  const JsonValue* replies = script->find("replies");
  if (replies == nullptr || replies->as_array() == nullptr) {
    return usage_error("script needs a \"replies\" list");
  }

  options.on_unscripted = [](const std::string& what) { std::cerr << what << "\n"; };
  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string why;
  std::vector<ScriptedReply> queued;
  std::vector<size_t> queued_times;
  auto matched = std::make_shared<std::vector<MatchedReply>>();
  auto matched_mutex = std::make_shared<std::mutex>();
  for (const auto& r : *replies->as_array()) {
    ScriptedReply reply;
    size_t times = 1;
    if (!reply_from_json(r, reply, times, why)) return usage_error(why);
    if (const std::string* text = string_member(r, "match")) {
      const bool limited = r.find("times") != nullptr;
      matched->push_back({*text, std::move(reply), limited ? times : SIZE_MAX});
    } else {
      queued.push_back(std::move(reply));
      queued_times.push_back(times);
    }
  }
  if (!matched->empty()) {
    options.responder =
        [matched, matched_mutex](
            const tandrel::testing::RecordedRequest& request) -> std::optional<ScriptedReply> {
      std::lock_guard lock(*matched_mutex);
      for (auto& m : *matched) {
        if (m.left == 0 || request.body.find(m.text) == std::string::npos) continue;
        if (m.left != SIZE_MAX) --m.left;
        return m.reply;
      }
      return std::nullopt;
    };
  }
  auto server = tandrel::testing::OpenAiServer::start(why, options);
  if (!server) return usage_error(why);
  for (size_t i = 0; i < queued.size(); ++i) server->push_n(queued[i], queued_times[i]);
  std::cout << "OPENAI_SERVER_URL=" << server->base_url() << std::endl;

  // Written beside the file and renamed over it: a reader never sees half a list.
  const auto write_record = [&](const std::vector<tandrel::testing::RecordedRequest>& recorded) {
    if (record_path.empty()) return;
    JsonValue list = JsonValue::array();
    for (const auto& r : recorded) list.push(request_json(r));
    const std::string partial = record_path + ".partial";
    {
      std::ofstream out(partial, std::ios::binary);
      out << list.dump() << "\n";
    }
    std::rename(partial.c_str(), record_path.c_str());
  };

  int sig = 0;
  for (uint64_t dumps = 1;; ++dumps) {
    sigwait(&stop, &sig);
    if (sig != SIGUSR1) break;
    write_record(server->requests());
    std::cout << "OPENAI_SERVER_RECORDED=" << dumps << std::endl;
  }
  const auto recorded = server->requests();
  const size_t unscripted = server->unscripted_count();
  server.reset();
  write_record(recorded);
  return unscripted == 0 ? 0 : 1;
}

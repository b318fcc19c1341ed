// A service over a store file of its own, with the scripted model server on both tiers, a mailbox
// account and mail ingested as the sync ingests it, for the chat tools that change records.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/chat/chat_service.h"
#include "app/chat/chat_tool_outcome.h"
#include "app/chat/tool_executor.h"
#include "app/mail/mail_service.h"
#include "app/tests/service_test_support.h"
#include "core/json/json.h"
#include "core/pipeline/ingest.h"
#include "core/store/event_preview_provider.h"
#include "testing/openai_server.h"

namespace tandrel::testing_support {

inline constexpr std::string_view kChatSession = "chat_s1";
inline constexpr std::string_view kChatRun = "run_chat_1";

inline JsonValue json(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

class ChatToolsTest : public ServiceTest {
 protected:
  void SetUp() override {
    clear_ai_env();
    std::string why;
    server_ = testing::OpenAiServer::start(why);
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    dir_ = std::filesystem::temp_directory_path() /
           ("tandrel-chat-tools-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ServiceOptions options;
    options.database_path = dir_ / "tandrel.sqlite3";
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto opened = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service = *opened;
    point_tiers_at(*service, server_->base_url());
    auto added = service->mail().add_mailbox_account(local_mailbox_draft());
    ASSERT_TRUE(added) << added.error().to_string();
    mailbox_id_ = added->id;
  }
  void TearDown() override {
    service.reset();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The tool's result; a failure is reported and gives null.
  JsonValue run(ToolName tool, std::string_view args, std::string_view session = kChatSession,
                std::string_view run_id = kChatRun) {
    auto r = run_chat_tool(service->chat(), tool, json(args), session, run_id);
    EXPECT_TRUE(r) << enum_name(tool) << ": " << r.error().to_string();
    return r ? *r : JsonValue();
  }
  // The outcome's {code, message} text of a failing call.
  std::string failure(ToolName tool, std::string_view args) {
    const ChatToolOutcome outcome =
        run_chat_tool_outcome(service->chat(), kChatSession, tool, json(args), kChatRun);
    EXPECT_TRUE(outcome.failed()) << enum_name(tool) << " " << args;
    return outcome.to_json_value().dump();
  }

  // One message through the ingest the mailbox sync uses (no rule matches: metadata only, not
  // yet processed by the AI); returns the stored event.
  MailEvent ingest(const std::string& uid, const std::string& sender, const std::string& subject,
                   const std::string& body) {
    IncomingMessage m;
    m.mailbox_id = mailbox_id_;
    m.message_uid = uid;
    m.sender = sender;
    m.subject = subject;
    m.received_at = UtcTime{1'750'000'000, 0};
    MailBodyParts parts;
    parts.body_text = body;
    StoreEventPreviewProvider previews(service->core->store());
    auto outcome = process_mail_event(*service->core,
                                      FetchedMessage{std::move(m), std::move(parts)}, previews);
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    return outcome ? outcome->event : MailEvent{};
  }

  std::unique_ptr<testing::OpenAiServer> server_;
  std::filesystem::path dir_;
  std::string mailbox_id_;
};

// The string at the path of keys, or "<absent>".
inline std::string text_at(const JsonValue& v, std::initializer_list<std::string_view> path) {
  const JsonValue* at = &v;
  for (std::string_view key : path) {
    at = at->find(key);
    if (at == nullptr) return "<absent>";
  }
  const std::string* s = at->as_string();
  return s ? *s : at->dump();
}

}  // namespace tandrel::testing_support

// The chat_tool_call harness task: a failing tool still ends the run succeeded, with the
// {code, message} pair as its output; an identical call is reused.
#include "app/chat/chat_tool_task.h"

#include <gtest/gtest.h>

#include "app/chat/chat_service.h"
#include "app/tests/service_test_support.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

// Makes one tool call twice with the same request and compares the two results. The service
// executes the tool, while a separate in-memory store takes the run records, so the count at the
// end covers these two calls alone. The empty argument object is what makes the tool fail, because
// it lacks the id.
TEST(ChatToolCallTask, FailedToolIsASucceededRunWithTheErrorPair) {
  testing_support::clear_ai_env();
  auto service =
      testing_support::open_with(std::make_shared<testing_support::UnlimitedCredentialStore>());
  ASSERT_TRUE(service);
  auto store = SqliteStore::open_in_memory();
  ASSERT_TRUE(store);
  HarnessRequest request{"chat_session_1",       std::string(64, 'c'),
                         "tandrel.chat_tool.v1", 30000,
                         AccessLevel::Metadata,  HarnessTaskType::ChatToolCall};
  auto first =
      run_chat_tool_call_task(**store, request, std::nullopt, service->chat(), "chat_session_1",
                              ToolName::GetThreadDetail, JsonValue::object());
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(first->output);
  EXPECT_EQ(first->run.status, HarnessRunStatus::Succeeded);
  // The failure lives in the output alone; the run record carries no error code.
  EXPECT_FALSE(first->run.error_code);
  ASSERT_TRUE(first->output->failed());
  EXPECT_EQ(first->output->to_json_value().dump(),
            R"({"code":"validation_error","message":"validation: 缺少参数 id"})");

  auto second =
      run_chat_tool_call_task(**store, request, std::nullopt, service->chat(), "chat_session_1",
                              ToolName::GetThreadDetail, JsonValue::object());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_reused());
  auto runs = (*store)->list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  // The second call added no record: a failed tool's outcome is reused just like a good one.
  EXPECT_EQ(runs->size(), 1u);
}

}  // namespace
}  // namespace tandrel

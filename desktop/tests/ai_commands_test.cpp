/*
 * Runs the AI commands with no model configured and checks both their answers and the ai_progress
 * events sent along the way. The cases cover refused arguments, an empty batch, the diagnostic
 * probe and the run list of an unknown event, so nothing here depends on a model's reply.
 */
#include <gtest/gtest.h>

#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::CommandTest;
using testing_support::FailureCase;
using testing_support::keys_of;

using AiCommandsTest = CommandTest;

TEST_F(AiCommandsTest, ArgumentAndLookupErrorsSendNoProgress) {
  // A null argument is reported as a wrong type, not as a missing key; only an absent member gives
  // the missing key text.
  expect_failures({
      {"cmd_process_event_with_ai", "{}",
       "invalid args `id` for command `cmd_process_event_with_ai`: command "
       "cmd_process_event_with_ai missing required key id"},
      {"cmd_process_event_with_ai", R"({"id":1})",
       "invalid args `id` for command `cmd_process_event_with_ai`: invalid type: integer `1`, "
       "expected a string"},
      {"cmd_process_event_with_ai", R"({"id":"event_none"})", "not found: event event_none"},
      {"cmd_event_harness_runs", R"({"eventId":null})",
       "invalid args `eventId` for command `cmd_event_harness_runs`: invalid type: null, "
       "expected a string"},
  });
  // No event at all means that each refusal came before the first progress report.
  EXPECT_TRUE(events().empty());
}

TEST_F(AiCommandsTest, BatchWithNothingPendingReportsQueuedAndCompleteBeforeItsCount) {
  EXPECT_EQ(ok("cmd_process_unprocessed_with_ai"), JsonValue(uint64_t{0}));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "ai_progress");
  // The first payload is compared as text, which also fixes the order of its members and the
  // explicit nulls. With a total of 0 it already says done.
  EXPECT_EQ(sent[0].payload,
            R"({"eventId":null,"subject":null,"stage":"queued","processed":0,"total":0,)"
            R"("done":true,"ok":true,"error":null})");
  // The last payload is parsed and only four members are compared, so its stage and the rest may
  // change without failing this test.
  auto last = parse_json_value(sent[1].payload);
  ASSERT_TRUE(last) << sent[1].payload;
  EXPECT_EQ(sent[1].name, "ai_progress");
  EXPECT_EQ(*last->find("eventId"), JsonValue());
  EXPECT_EQ(*last->find("total"), JsonValue(uint64_t{0}));
  EXPECT_EQ(*last->find("done"), JsonValue(true));
  EXPECT_EQ(*last->find("ok"), JsonValue(true));
}

TEST_F(AiCommandsTest, StatusProbeAndRunListsAnswerTheirRecords) {
  // No model is configured, so the tiers are on the local rule engine: the probe answers what
  // that engine does, a result rather than a failed call.
  const JsonValue probe = ok("cmd_ai_diagnostic_probe");
  EXPECT_EQ(keys_of(probe),
            (std::vector<std::string>{"modelUsed", "ok", "provider", "reason", "tierUsed"}));
  EXPECT_EQ(*probe.find("ok"), JsonValue(true));
  EXPECT_EQ(*probe.find("tierUsed"), JsonValue("local_heuristic"));
  // An unknown event id gives an empty list here, whereas cmd_process_event_with_ai refuses the
  // same id as not found.
  EXPECT_EQ(ok("cmd_event_harness_runs", R"({"eventId":"event_none"})"),
            JsonValue(JsonValue::Array{}));
}

}  // namespace
}  // namespace tandrel::desktop

/*
 * Runs desktop commands by name with JSON text as arguments and compares each whole answer,
 * accepted JSON or refusal message, with the expected one. The first test sends a table of
 * commands to a service without mail, so lists are empty and ids are not found. The second adds a
 * mailbox and follows one outgoing draft from saving to deletion, holding later answers against
 * the JSON that the save returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"
#include "core/json/primitives.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::accepted;
using testing_support::json_args;
using testing_support::refused;

class DecisionCommandsTest : public testing_support::CommandTest {
 protected:
  // On failure this records a non-fatal error and returns an empty id, so the calling test carries
  // on.
  std::string add_mailbox() {
    auto added =
        service_->mail().add_mailbox_account(::tandrel::testing_support::local_mailbox_draft());
    EXPECT_TRUE(added) << added.error().to_string();
    return added ? added->id : std::string();
  }
};

TEST_F(DecisionCommandsTest, ArgumentsAndOperationFailuresAreTheAnswers) {
  // Both reasons come from the parsers themselves, given the same wrong values as the table below,
  // so the table fixes the text around a reason but not its wording.
  const std::string query_reason =
      DecisionItemHistoryQuery::from_value(JsonValue("all")).error().to_string();
  const std::string number_reason = string_from_value(JsonValue(uint64_t{5})).error().to_string();
  // An argument that fails to parse is refused before any lookup: id 5 gets a type error, "t-1" a
  // not-found. An omitted `reason` and a null one both get as far as the lookup.
  expect_cases({
      {"cmd_list_decision_items", "{}", accepted("[]")},
      {"cmd_list_decision_items_history", R"({"query":{}})",
       accepted(R"({"total":0,"items":[],"limit":30,"offset":0})")},
      {"cmd_list_decision_items_history", "{}",
       refused("invalid args `query` for command `cmd_list_decision_items_history`: command "
               "cmd_list_decision_items_history missing required key query")},
      {"cmd_list_decision_items_history", R"({"query":"all"})",
       refused("invalid args `query` for command `cmd_list_decision_items_history`: " +
               query_reason)},
      {"cmd_resolve_decision_item", R"({"id":"d-1"})", refused("not found: decision item d-1")},
      {"cmd_dismiss_decision_item", R"({"id":"d-1"})", refused("not found: decision item d-1")},
      {"cmd_list_thread_lines", "{}", accepted("[]")},
      // Nothing to cluster: no model call, an empty tally.
      {"cmd_refresh_thread_lines", "{}",
       accepted(R"({"archivedCount":0,"clusterTotal":0,"succeededCount":0,"failedCount":0,)"
                R"("noThreadLineCount":0,"lastError":null})")},
      {"cmd_retry_thread_line", R"({"id":"t-1"})", refused("not found: thread line t-1")},
      {"cmd_retry_thread_line", R"({"id":5})",
       refused("invalid args `id` for command `cmd_retry_thread_line`: " + number_reason)},
      {"cmd_report_thread_line_feedback", R"({"id":"t-1"})", refused("not found: thread line t-1")},
      {"cmd_report_thread_line_feedback", R"({"id":"t-1","reason":null})",
       refused("not found: thread line t-1")},
      {"cmd_generate_reply_draft", R"({"request":{"eventId":"e-1"}})",
       refused("not found: event e-1")},
      {"cmd_get_outgoing_message", R"({"id":"o-1"})", accepted("null")},
      {"cmd_list_outgoing_messages", "{}", accepted("[]")},
      {"cmd_delete_outgoing_message", R"({"id":"o-1"})", refused("not found: outgoing o-1")},
      {"cmd_send_outgoing_message", R"({"id":"o-1"})", refused("not found: outgoing o-1")},
  });
}

TEST_F(DecisionCommandsTest, ADraftIsSavedListedReadAndDeleted) {
  const std::string mailbox = add_mailbox();
  // A subject of one blank counts as empty. This refusal must also store nothing, since the list
  // below expects exactly one draft.
  EXPECT_EQ(run("cmd_save_outgoing_draft",
                R"({"input":{"mailboxId":")" + mailbox +
                    R"(","subject":" ","bodyText":"请查收","recipientsTo":["a@b.com"]}})"),
            refused("validation: 邮件主题不能为空"));
  const std::string saved =
      value_of("cmd_save_outgoing_draft",
               R"({"input":{"mailboxId":")" + mailbox +
                   R"(","subject":"报价","bodyText":"请查收","recipientsTo":["a@b.com"]}})");
  const JsonValue draft = json_args(saved);
  // The pointer refers into `draft`, which must outlive it.
  const std::string* id = draft.find("id") ? draft.find("id")->as_string() : nullptr;
  ASSERT_NE(id, nullptr) << saved;
  EXPECT_EQ(value_of("cmd_get_outgoing_message", R"({"id":")" + *id + R"("})"), saved);
  // No filter, null and "all" select the same drafts. The comparison is textual, so key order must
  // match the save's answer too.
  for (const char* args : {"{}", R"({"filter":null})", R"({"filter":"all"})"}) {
    EXPECT_EQ(value_of("cmd_list_outgoing_messages", args), "[" + saved + "]") << args;
  }
  EXPECT_EQ(run("cmd_delete_outgoing_message", R"({"id":")" + *id + R"("})"), accepted("null"));
  // Reading a deleted id answers null, whereas deleting an unknown one is refused.
  EXPECT_EQ(run("cmd_get_outgoing_message", R"({"id":")" + *id + R"("})"), accepted("null"));
}

}  // namespace
}  // namespace tandrel::desktop

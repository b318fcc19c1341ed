/*
 * Pins down how the body and attachment commands refuse bad arguments, unknown ids and a bad save
 * path, down to the exact text, with no mail stored and no mail server. The save command is driven
 * through the fixture's scripted dialog: an answer is queued before the call that uses it, and the
 * record of questions shows how far a call got.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::CommandTest;

using MailBodyCommandsTest = CommandTest;

// Arguments are read before anything is looked up: cmd_fetch_attachment names an unknown event,
// yet without partPath the missing key is what gets reported.
TEST_F(MailBodyCommandsTest, ArgumentAndLookupErrors) {
  expect_failures({
      {"cmd_reveal_event_body", R"({"id":"event_none"})",
       "invalid args `eventId` for command `cmd_reveal_event_body`: command "
       "cmd_reveal_event_body missing required key eventId"},
      {"cmd_reveal_event_body", R"({"eventId":"event_none"})", "not found: mail event event_none"},
      {"cmd_refetch_mailbox_bodies", R"({"id":"mailbox_none"})", "not found: mailbox mailbox_none"},
      {"cmd_fetch_attachment", R"({"eventId":"event_none"})",
       "invalid args `partPath` for command `cmd_fetch_attachment`: command "
       "cmd_fetch_attachment missing required key partPath"},
      {"cmd_fetch_attachment", R"({"eventId":"event_none","partPath":"2"})",
       "not found: mail event event_none"},
      {"cmd_save_attachment", R"({"eventId":"event_none","partPath":"2","suggestedFilename":null})",
       "invalid args `suggestedFilename` for command `cmd_save_attachment`: invalid type: null, "
       "expected a string"},
  });
  // An argument error comes before the dialog.
  EXPECT_TRUE(dialog_->asked().empty());
}

TEST_F(MailBodyCommandsTest, SaveAsksForTheLocationBeforeDownloading) {
  // Cancelled: null, and nothing is looked up (the event does not even exist).
  EXPECT_EQ(ok("cmd_save_attachment",
               R"({"eventId":"event_none","partPath":"2","suggestedFilename":""})"),
            JsonValue());
  // With no answer queued, the dialog counts as cancelled.
  EXPECT_EQ(ok("cmd_save_attachment",
               R"({"eventId":"event_none","partPath":"2","suggestedFilename":"报价 v2.pdf"})"),
            JsonValue());
  // An empty suggestion reaches the dialog as no suggestion at all; a non-empty one arrives
  // unchanged, with its blank and its non-ASCII characters.
  EXPECT_EQ(dialog_->asked(),
            (std::vector<std::optional<std::string>>{std::nullopt, std::string("报价 v2.pdf")}));

  // Confirmed, then the download fails: its text, and no file is created.
  const auto target = dir_.path() / "out.pdf";
  dialog_->queue_answer(target);
  EXPECT_EQ(run("cmd_save_attachment",
                R"({"eventId":"event_none","partPath":"2","suggestedFilename":"a.pdf"})"),
            CommandOutcome(unexpected(std::string("not found: mail event event_none"))));
  EXPECT_FALSE(std::filesystem::exists(target));

  // A confirmed but empty path is refused before the event is looked up, so the error names the
  // path and not the unknown event.
  dialog_->queue_answer(std::filesystem::path());
  EXPECT_EQ(run("cmd_save_attachment",
                R"({"eventId":"event_none","partPath":"2","suggestedFilename":"a.pdf"})"),
            CommandOutcome(unexpected(std::string("保存路径非法：empty path"))));
}

}  // namespace
}  // namespace tandrel::desktop

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/records/mail_event.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

class SaveAttachmentTest : public testing_support::CommandTest {};

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(SaveAttachmentTest, APartTheMailDoesNotListWritesNoFile) {
  IncomingMessage m;
  m.mailbox_id = "mailbox_1";
  m.message_uid = "7";
  m.sender = "boss@example.com";
  m.subject = "报价单";
  MailEvent e = MailEvent::create(m);
  e.id = "event_quote";
  e.body_attachments = {MailAttachment{"attachment_1", "quote.pdf", "application/pdf", 10, "2"}};
  ASSERT_TRUE(service_->core->store()->insert_mail_event(e));

  // Confirmed onto a new path and onto an existing file: neither is created nor touched.
  const auto fresh = dir_.path() / "fresh.pdf";
  const auto existing = dir_.path() / "existing.pdf";
  std::ofstream(existing) << "keep me";
  for (const auto& target : {fresh, existing}) {
    dialog_->queue_answer(target);
    EXPECT_EQ(run("cmd_save_attachment",
                  R"({"eventId":"event_quote","partPath":"9","suggestedFilename":"quote.pdf"})"),
              CommandOutcome(unexpected(std::string("not found: attachment 9"))));
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(content_of(existing), "keep me");
  EXPECT_EQ(dialog_->asked().size(), 2u);
  // Nor is the file the download is written to first left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }

  // A place that cannot be written fails before anything is fetched.
  dialog_->queue_answer(dir_.path() / "no such folder" / "quote.pdf");
  EXPECT_EQ(run("cmd_save_attachment",
                R"({"eventId":"event_quote","partPath":"2","suggestedFilename":"quote.pdf"})"),
            CommandOutcome(unexpected(std::string("写入文件失败：No such file or directory"))));
}

// The attachment's name is the sender's choice: the dialog is pre-filled with a bare file name,
// so that accepting it writes into the folder the dialog shows, never beside it.
TEST_F(SaveAttachmentTest, TheSuggestedNameCannotLeaveTheFolderShown) {
  for (const char* name : {"../.bashrc", "/etc/passwd", "evil\\r\\n.txt"}) {
    EXPECT_EQ(
        ok("cmd_save_attachment",
           fmt::format(R"({{"eventId":"event_none","partPath":"2","suggestedFilename":"{}"}})",
                       name)),
        JsonValue());
  }
  EXPECT_EQ(dialog_->asked(),
            (std::vector<std::optional<std::string>>{std::string("bashrc"), std::string("passwd"),
                                                     std::string("evil.txt")}));
  EXPECT_EQ(dialog_->titles(), (std::vector<std::string>{"保存附件：bashrc", "保存附件：passwd",
                                                         "保存附件：evil.txt"}));
}

}  // namespace
}  // namespace tandrel::desktop

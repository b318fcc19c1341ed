#include "desktop/commands/file_saving.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/json/text_reader.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

// A name from a mail or a page pre-fills the dialog; it may only ever name a file in the folder
// the dialog shows, and shows as what it is. The page names a browser download by the same
// table.
TEST(BareFileNameTest, KeepsOnlyAFileNameTheDialogCanShow) {
  std::ifstream in(std::string(TANDREL_SOURCE_DIR) +
                   "/desktop/tests/fixtures/bare_file_names.json");
  std::stringstream text;
  text << in.rdbuf();
  auto cases = parse_json_value(text.str());
  ASSERT_TRUE(cases && cases->is_array());
  ASSERT_GT(cases->as_array()->size(), 10u);
  for (const JsonValue& c : *cases->as_array()) {
    const std::string& given = *c.find("given")->as_string();
    EXPECT_EQ(bare_file_name(given), *c.find("bare")->as_string()) << given;
  }
}

class SaveTextFileTest : public testing_support::CommandTest {};

std::string saved_text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(SaveTextFileTest, WritesWhereTheDialogSaysOrNothingWhenCancelled) {
  const std::string args =
      R"({"suggestedFilename":"tandrel-audit-x.jsonl","content":"{\"id\":1}\n"})";
  // Cancelled: null, nothing written.
  EXPECT_EQ(ok("cmd_save_text_file", args), JsonValue());

  // Onto an existing file: its whole content replaced; the answer is the path.
  const auto target = dir_.path() / "审计.jsonl";
  std::ofstream(target) << "an older, longer export";
  dialog_->queue_answer(target);
  EXPECT_EQ(ok("cmd_save_text_file", args), JsonValue(target.string()));
  EXPECT_EQ(saved_text_of(target), "{\"id\":1}\n");

  // The file is the user's alone, whatever the umask, also where one was before.
  const mode_t mask = ::umask(022);
  const auto fresh = dir_.path() / "新导出.jsonl";
  dialog_->queue_answer(fresh);
  EXPECT_EQ(ok("cmd_save_text_file", args), JsonValue(fresh.string()));
  ::umask(mask);
  for (const auto& saved : {fresh, target}) {
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << saved;
  }

  // A folder that is not there: the write's failure, and no file.
  const auto nowhere = dir_.path() / "gone" / "x.jsonl";
  dialog_->queue_answer(nowhere);
  EXPECT_EQ(run("cmd_save_text_file", args),
            CommandOutcome(unexpected(std::string("写入文件失败：No such file or directory"))));
  EXPECT_FALSE(std::filesystem::exists(nowhere));

  // The name the page suggests is cut down like a mail's.
  dialog_->queue_answer(std::nullopt);
  ok("cmd_save_text_file", R"({"suggestedFilename":"../../x.json","content":""})");
  EXPECT_EQ(dialog_->asked(),
            (std::vector<std::optional<std::string>>{
                std::string("tandrel-audit-x.jsonl"), std::string("tandrel-audit-x.jsonl"),
                std::string("tandrel-audit-x.jsonl"), std::string("tandrel-audit-x.jsonl"),
                std::string("x.json")}));
  // The dialog's title says what it saves, with the name when there is one.
  dialog_->queue_answer(std::nullopt);
  ok("cmd_save_text_file", R"({"suggestedFilename":"..","content":""})");
  const auto titles = dialog_->titles();
  ASSERT_EQ(titles.size(), 6u);
  EXPECT_EQ(titles[0], "保存导出文件：tandrel-audit-x.jsonl");
  EXPECT_EQ(titles[4], "保存导出文件：x.json");
  EXPECT_EQ(titles[5], "保存导出文件");
}

}  // namespace
}  // namespace tandrel::desktop

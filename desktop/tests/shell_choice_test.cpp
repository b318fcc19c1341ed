#include <gtest/gtest.h>

#include "desktop/shell/core/launch_options.h"

namespace tandrel::desktop {
namespace {

TEST(ShellChoiceTest, ShellOptionPicksTheBackEnd) {
  struct Case {
    std::vector<std::string> args;
    ShellKind shell;
  };
  const Case cases[] = {
      {{}, ShellKind::kWeb},
      {{"--shell=gtk"}, ShellKind::kGtk},
      {{"--shell", "web"}, ShellKind::kWeb},
      {{"--web"}, ShellKind::kWeb},
      // The later choice wins, so a script's default can be overridden after it.
      {{"--shell=gtk", "--shell=web"}, ShellKind::kWeb},
      {{"--web", "--shell=gtk"}, ShellKind::kGtk},
  };
  for (const auto& c : cases) {
    auto parsed = parse_launch_options(c.args);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->shell, c.shell) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse_launch_options({"--shell=qt"}).error(), "invalid shell: qt");
  EXPECT_EQ(parse_launch_options({"--shell"}).error(), "missing value for --shell");
}

// Only the desktop tests ask for it; it takes no value, and nothing else turns it on.
TEST(ShellChoiceTest, AutomationIsAskedForByItsOwnFlag) {
  EXPECT_FALSE(parse_launch_options({"--shell=gtk"})->automation);
  auto parsed = parse_launch_options({"--shell=gtk", "--automation"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->automation);
  EXPECT_EQ(parsed->shell, ShellKind::kGtk);
  EXPECT_EQ(parse_launch_options({"--automation=yes"}).error(),
            "unknown argument: --automation=yes");
}

}  // namespace
}  // namespace tandrel::desktop

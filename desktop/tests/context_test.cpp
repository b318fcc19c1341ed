// The application context and the window command permissions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "desktop/assets/web_assets.h"
#include "desktop/commands/command_list.h"
#include "desktop/context/app_context.h"

namespace tandrel::desktop {
namespace {

// Pins the values the shipped configuration produces, so a change of version, window size or
// policy has to be made here as well.
TEST(AppContext, BuildsFromTheAppsOwnConfiguration) {
  auto context = build_app_context(app_config());
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->product_name, "奥斯蒂凡坦德尔");
  EXPECT_EQ(context->version, "0.2.2-rc1");
  // The version text is also kept in parts: 0.2.2-rc1 gives 0, 2 and 2, and the pre-release
  // without its hyphen.
  EXPECT_EQ(context->package.version.major, 0u);
  EXPECT_EQ(context->package.version.minor, 2u);
  EXPECT_EQ(context->package.version.patch, 2u);
  EXPECT_EQ(context->package.version.pre_release, "rc1");
  EXPECT_EQ(context->package.package_name, "tandrel-desktop");
  const auto& w = context->main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "坦德尔");
  EXPECT_EQ(w.inner_size.width, 1320);
  EXPECT_EQ(w.inner_size.height, 840);
  EXPECT_EQ(w.min_inner_size.width, 1024);
  EXPECT_EQ(w.min_inner_size.height, 720);
  // The main window starts hidden, without system decorations and off the taskbar. With no system
  // title bar, the page depends on the hide, close and dragging commands that the permission test
  // below expects to be granted.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_TRUE(w.centered);
  EXPECT_EQ(context->default_icon.size(), 1024u);
  // The policy is compared whole because dropping or loosening any directive changes what the
  // pages may load. Inline styles are allowed, inline scripts are not, and images may also come
  // from data: and blob: addresses.
  EXPECT_EQ(context->security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  // Compares addresses, not contents: the context must refer to the same array script_hashes()
  // returns and not to a copy.
  EXPECT_EQ(context->security.script_hashes.data(), script_hashes().data());
}

TEST(AppContext, ParsesSemanticVersions) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: parses
  };
  const Case cases[] = {
      {"0.2.2-rc1", ""},
      {"1.0.0", ""},
      {"1.2.3-alpha.1+build.5", ""},
      {"10.20.30-0.x-y", ""},
      {"0.2", "invalid version 0.2: expected MAJOR.MINOR.PATCH"},
      {"0.2.2.1", "invalid version 0.2.2.1: expected MAJOR.MINOR.PATCH"},
      {"v0.2.2", "invalid version v0.2.2: expected MAJOR.MINOR.PATCH"},
      {"01.2.2", "invalid version 01.2.2: leading zero"},
      {"0.2.2-01", "invalid version 0.2.2-01: leading zero"},
      {"0.2.2-", "invalid version 0.2.2-: empty identifier"},
      {"0.2.2-rc..1", "invalid version 0.2.2-rc..1: empty identifier"},
      {"0.2.2-rc_1", "invalid version 0.2.2-rc_1: invalid character"},
      {"", "invalid version : expected MAJOR.MINOR.PATCH"},
      {"99999999999999999999.0.0", "invalid version 99999999999999999999.0.0: number too large"},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    if (c.error.empty()) {
      // The message is evaluated only when the expectation fails, so error() is not read from a
      // version that parsed.
      EXPECT_TRUE(v) << c.text << ": " << v.error();
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error(), c.error);
    }
  }
  // The first hyphen starts the pre-release and the plus sign ends it; the dots inside each part
  // are kept as written.
  auto full = parse_semver("1.2.3-alpha.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "alpha.1");
  EXPECT_EQ(full->build, "build.5");
}

// Start-up stops with status 101, and says why, when the version or a window pattern does not
// parse.
TEST(AppContext, AnUnparsableContextEndsStartUpWithStatus101) {
  // Each copy breaks one thing only, so the message shows which part stopped the start-up.
  AppConfig bad_version = app_config();
  bad_version.version = "0.2.x";
  AppConfig bad_pattern = app_config();
  // The first pattern is valid, which shows that one bad entry anywhere in the list is enough to
  // fail.
  bad_pattern.permission_windows = {"main", "[bubble"};
  // Holds pointers to the two configurations above, which must therefore outlive the loop.
  const std::pair<const AppConfig*, std::string> cases[] = {
      {&bad_version,
       "tandrel: cannot build the application context: invalid version 0.2.x: expected "
       "MAJOR.MINOR.PATCH\n"},
      {&bad_pattern,
       "tandrel: cannot build the application context: invalid window pattern [bubble: "
       "unclosed [\n"},
  };
  for (const auto& [config, message] : cases) {
    char* text = nullptr;
    size_t size = 0;
    // Collects what is written to the stream in memory. The buffer and its size are dependable
    // only after a flush or close, and the caller must free the buffer.
    std::FILE* err = open_memstream(&text, &size);
    ASSERT_NE(err, nullptr);
    auto loaded = load_app_context(*config, err);
    // Closing comes before the copy into written, and the free after it. The assertions follow the
    // free, so one that returns early does not leak the buffer.
    std::fclose(err);
    std::string written(text, size);
    std::free(text);
    ASSERT_FALSE(loaded);
    // The failure carries only the exit status; the reason goes to the stream as a single line.
    EXPECT_EQ(loaded.error(), 101);
    EXPECT_EQ(written, message);
  }
  auto good = load_app_context(app_config(), stderr);
  ASSERT_TRUE(good);
  EXPECT_EQ((*good)->identifier, "com.ostivane.tandrel");
}

TEST(CommandPermissions, GrantsTheTableAndRefusesEverythingElse) {
  auto context = build_app_context(app_config());
  ASSERT_TRUE(context);
  // A reference into the context, which has to stay alive while the cases run.
  const auto& acl = context->permissions;
  struct Case {
    std::string_view command;
    std::string_view window;
    bool app_assets;
    bool top_frame;
    bool allowed;
  };
  // Plugin commands and application commands follow separate rules. The settings window is refused
  // plugin:event|listen but may call cmd_snapshot, while the bubble window may listen yet is
  // limited to six application commands. Names must match exactly: cmd_bubble_actio is one letter
  // short, and the trailing space in the hide command is enough for a refusal.
  const Case cases[] = {
      // the title bar and the event subscriptions
      {"plugin:window|hide", "main", true, true, true},
      {"plugin:window|close", "main", true, true, true},
      {"plugin:window|start_dragging", "bubble", true, true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true, true},
      {"plugin:event|listen", "bubble", true, true, true},
      {"plugin:event|unlisten", "main", true, true, true},
      // showing, minimising, focusing and creating go through application commands
      {"plugin:window|show", "main", true, true, false},
      {"plugin:window|minimize", "main", true, true, false},
      {"plugin:window|set_focus", "bubble", true, true, false},
      {"plugin:window|set_size", "bubble", true, true, false},
      {"plugin:webview|create_webview", "main", true, true, false},
      // the file dialog and the URL opener are native-only
      {"plugin:dialog|open", "main", true, true, false},
      {"plugin:opener|open_url", "main", true, true, false},
      // another window: no shell command, every application command
      {"plugin:event|listen", "settings", true, true, false},
      {"cmd_snapshot", "settings", true, true, true},
      {"cmd_snapshot_update", "main", true, true, true},
      {"cmd_open_devtools", "main", true, true, true},
      // nothing but from the top frame of the app's own pages, which alone holds the page key:
      // a frame inside the page can neither hide or close the window nor end a listener
      {"cmd_snapshot", "main", true, false, false},
      {"cmd_snapshot", "main", false, true, false},
      {"plugin:event|listen", "main", false, true, false},
      {"plugin:event|listen", "main", true, false, false},
      {"plugin:event|unlisten", "main", true, false, false},
      {"plugin:window|hide", "main", true, false, false},
      {"plugin:window|close", "bubble", true, false, false},
      {"plugin:window|start_dragging", "main", true, false, false},
      {"cmd_bubble_action", "bubble", true, false, false},
      // the bubble window: its own commands and the asks its bubbles carry, nothing else
      {"cmd_bubble_action", "bubble", true, true, true},
      {"cmd_bubble_focus_event", "bubble", true, true, true},
      {"cmd_bubble_open_ask", "bubble", true, true, true},
      {"cmd_set_bubble_window_state", "bubble", true, true, true},
      {"cmd_answer_agent_ask", "bubble", true, true, true},
      {"cmd_dismiss_agent_ask", "bubble", true, true, true},
      {"cmd_send_outgoing_message", "bubble", true, true, false},
      {"cmd_snapshot", "bubble", true, true, false},
      {"cmd_snapshot_update", "bubble", true, true, false},
      {"cmd_update_settings", "bubble", true, true, false},
      {"cmd_open_devtools", "bubble", true, true, false},
      {"cmd_bubble_actio", "bubble", true, true, false},
      {"cmd_send_outgoing_message", "main", true, true, true},
      {"cmd_bubble_action", "main", true, true, true},
      // a name that looks like a command of the table but is not
      {"plugin:window|hide ", "main", true, true, false},
      {"plugin:window|", "main", true, true, false},
  };
  for (const auto& c : cases) {
    auto result = acl.check(c.command, CallSource{c.window, "", c.app_assets, c.top_frame});
    EXPECT_EQ(static_cast<bool>(result), c.allowed) << c.command << " in " << c.window;
    if (!result) {
      // The text names only the command, so a wrong window, a wrong frame and an unknown name all
      // read the same to the page.
      EXPECT_EQ(result.error(), fmt::format("Command {} not allowed by ACL", c.command));
    }
  }
}

// The bubble page's commands are commands of the table, each once: a name that drifted would
// leave a bubble button refused.
TEST(CommandPermissions, TheBubblesCommandsAreCommandsOfTheTable) {
  const CommandTable table = build_command_table();
  auto bubble = bubble_window_commands();
  // The same six that the cases above allow in the bubble window; a seventh needs a row there too.
  EXPECT_EQ(bubble.size(), 6u);
  // Order is checked first because adjacent_find sees only equal neighbours, so it proves there
  // are no repeats only in a sorted list.
  EXPECT_TRUE(std::is_sorted(bubble.begin(), bubble.end()));
  EXPECT_EQ(std::adjacent_find(bubble.begin(), bubble.end()), bubble.end());
  for (auto name : bubble) EXPECT_NE(table.find(name), nullptr) << name;
}

// No command hands the page a key to come back with: that is the handshake's alone.
TEST(CommandPermissions, TheGrantHas96CommandsOnce) {
  auto granted = granted_shell_commands();
  EXPECT_EQ(granted.size(), 96u);
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
  EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
  std::map<std::string_view, int> per_plugin;
  for (auto name : granted) {
    // The prefix must be certain before the name is cut, since substr skips its 7 characters
    // unseen. In plugin:window|hide the bar is at index 13, so 13 - 7 = 6 characters remain:
    // window.
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    per_plugin[name.substr(7, name.find('|') - 7)]++;
  }
  // The counts add up to the 96 above. Keeping them per plugin shows where a grant was added or
  // lost, even when one gained and one lost leave the total unchanged.
  const std::map<std::string_view, int> expected = {
      {"app", 8},  {"event", 4},     {"image", 5}, {"mail_frame", 1}, {"menu", 22},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},    {"window", 31}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(CommandPermissions, WindowPatternsAreGlobs) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // A pattern must cover the whole label, so main matches neither main2 nor mai, and a star may
  // stand for nothing at all. The last case can never match, as its label has no b; with that many
  // stars, a matcher trying every way to divide the label would take very long to find out.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"bub*", "bubble", true},
      {"*", "", true},
      {"b?bble", "bubble", true},
      {"[bm]*", "main", true},
      {"[!bm]*", "main", false},
      {"[a-c]ubble", "bubble", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    auto pattern = LabelPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  // A ] directly after the opening bracket counts as a member of the set and does not close it, so
  // a[] is reported as unclosed.
  auto empty = LabelPattern::parse("a[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "invalid window pattern a[]: unclosed [");
}

}  // namespace
}  // namespace tandrel::desktop

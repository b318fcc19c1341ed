// The application context: the one immutable record the desktop shell starts from. It carries
// the product's name, version and identifier, the main window's settings, the bundle and
// package information, the default window icon, the security settings (the content security
// policy of app pages and the script hashes) and the window command permissions. The embedded
// asset table it points at is desktop/assets/web_assets.h. Read-only once built; any thread may
// read it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/core/command_permissions.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// The policy every app page is served with. Inline styles stay allowed because the sandboxed
// mail preview shows mail HTML with its own style attributes. Images load only from the app and
// from data and blob addresses: a remote image is a request its address can put anything in,
// made the moment a page shows it, so text that came from mail could send the page's contents
// away. No script but the app's own runs, and no page may frame an app page.
inline constexpr std::string_view kAppContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The exit status of a start whose context could not be built.
inline constexpr int kContextFailureExitStatus = 101;

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and an optional build
// after "+", each a dot-separated list of identifiers.
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// Parses a semantic version. Numbers have no leading zero (except "0" itself) and fit 64 bits;
// identifiers are non-empty runs of [0-9A-Za-z-], numeric pre-release identifiers without a
// leading zero. Fails with "invalid version {text}: {why}".
ShellValue<SemVer> parse_semver(std::string_view text);

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// The main window's settings; values not given are the shell's defaults.
struct MainWindowSettings {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "坦德尔";
  bool create_at_start = true;
  LogicalSize inner_size{1320, 840};
  LogicalSize min_inner_size{1024, 720};
  std::optional<LogicalSize> max_inner_size;
  // No position given: the window is centred when created.
  bool centered = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = true;
  bool visible = false;
  bool skip_taskbar = true;
  bool focused = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool native_drag_drop = false;
  bool private_browsing = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool link_preview = true;
  bool autofill = true;
};

struct BundleSettings {
  // The front end's build output relative to the shell's own directory; it becomes the asset
  // table whole.
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns",
                                    "icons/icon.ico"};
};

// What the build configures, before parsing.
struct AppConfig {
  std::string product_name = "奥斯蒂凡坦德尔";
  std::string version;  // app_config() fills in the build's version
  std::string identifier = "com.ostivane.tandrel";
  MainWindowSettings main_window;
  BundleSettings bundle;
  std::string package_name = "tandrel-desktop";
  std::string description = "奥斯蒂凡坦德尔 桌面端（WebKitGTK 与本机浏览器外壳）";
  // The windows the command grant covers.
  std::vector<std::string_view> permission_windows = {"bubble", "main"};
};

// The app's own configuration, as built.
AppConfig app_config();

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct SecuritySettings {
  std::string_view content_security_policy = kAppContentSecurityPolicy;
  // Global script hashes for a policy's script-src; no page has inline scripts.
  std::span<const std::string_view> script_hashes;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  MainWindowSettings main_window;
  BundleSettings bundle;
  PackageInfo package;
  // 16 x 16 RGBA, rows top to bottom.
  std::span<const unsigned char> default_icon;
  uint32_t default_icon_width = 16;
  uint32_t default_icon_height = 16;
  SecuritySettings security;
  CommandPermissions permissions;
};

// Builds the context from a configuration: parses the version and the window patterns. Fails
// with the first parse error, or with "default window icon missing" when the embedded icon is
// not 1,024 bytes.
ShellValue<AppContext> build_app_context(const AppConfig& config);

// Builds the context on a thread of its own (8 MiB stack) and waits for it, before any window
// exists. On failure writes "tandrel: cannot build the application context: {why}" and a line
// feed to `err` and returns kContextFailureExitStatus, with which start-up ends the process.
Expected<std::shared_ptr<const AppContext>, int> load_app_context(const AppConfig& config,
                                                                  std::FILE* err);

}  // namespace tandrel::desktop

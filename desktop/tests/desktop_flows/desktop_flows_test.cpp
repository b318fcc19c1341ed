// The real desktop program under a virtual X display with a window manager, driven as a user
// drives it: its page through the web engine's WebDriver (real clicks and typing in the views),
// its windows through the X server (which is asked, not the program, whether a window is on the
// screen, minimised or in the task bar), its save dialog with keys typed into it, its tray icon
// through a panel's calls on the session bus. Everything it meets is private to the run: the
// display, the bus with a keyring, a notification service and a tray watcher, a Dovecot over
// TLS, and a home folder whose download folder is "下载".
//
// The flows share one running program and follow one another, as one user's session would; each
// flow makes sure of what it needs from the earlier ones, so one that fails leaves a clear reason
// in the next. A screenshot of each state goes to build/screenshots/desktop-*.png.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/json/text_reader.h"
#include "desktop/tests/desktop_flows/accessible_menu.h"
#include "desktop/tests/desktop_flows/webdriver_client.h"
#include "desktop/tests/desktop_flows/x_desktop.h"
#include "testing/dovecot_peer.h"
#include "testing/notification_peer.h"
#include "testing/process.h"
#include "testing/secret_service_peer.h"
#include "testing/status_notifier_watcher.h"

namespace tandrel::desktop::flows {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMainTitle = "坦德尔";
constexpr const char* kBubbleTitle = "坦德尔提醒";
constexpr const char* kUser = "flows@example.test";
constexpr const char* kPassword = "flows-imap-password";
constexpr const char* kMailboxName = "王小明";
constexpr const char* kOpenedSubject = "周四下午三点的项目例会";
constexpr const char* kWatchedDomain = "alerts.example.test";
constexpr const char* kAlertSubject = "机房温度告警 · 三号机柜";
constexpr const char* kDraftTo = "王磊 <wanglei@example.test>；赵敏 <zhaomin@example.test>";
constexpr const char* kDraftSubject = "周五例会改到周四下午";
constexpr const char* kDraftBody = "各位好：\n例会改到周四下午三点，地点不变。";
// The same as typed on a keyboard: the line break is the Enter key (WebDriver's U+E007).
constexpr const char* kDraftBodyTyped = "各位好：\xee\x80\x87例会改到周四下午三点，地点不变。";
constexpr const char* kNewsletterSubject = "HTML 通讯 · 五月刊";
// The link of the newsletter, with a query that an address list or an HTML form would mangle.
constexpr const char* kNewsletterLink = "https://news.example.test/may?issue=5&lang=zh";
// Which input method a run of the flows gives the program: unset, the toolkit's default; "xim",
// a Chinese locale with the toolkit's XIM module and no input method framework running; "ibus",
// the ibus daemon with its pinyin engine.
constexpr const char* kInputVariable = "TANDREL_FLOWS_INPUT";
// The program's name on the accessibility bus.
constexpr const char* kAppName = "tandrel";

// The main window's size at a start, on the flows' screen (which holds it whole).
constexpr int kFirstWidth = 1320;
constexpr int kFirstHeight = 840;

// After a page's frame, the time its window takes to show it.
constexpr auto kPaint = 500ms;

const fs::path kScreenshots = fs::path(TANDREL_SOURCE_DIR) / "build" / "screenshots";

// ------------------------------------------------------------------ set-up helpers

uint16_t free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

// A listener on a loopback port that counts the connections made to it and answers none: the
// host a mail names, to see whether the window reached it.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++count_;
          close(client);
        } else {
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }
  ~ConnectionCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;

  uint16_t port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

std::string encoded_word(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return "=?UTF-8?B?" + out + "?=";
}

std::string mail(const std::string& name, const std::string& address, const std::string& subject,
                 const std::string& body, int minutes_ago) {
  static int n = 0;
  const time_t when = std::time(nullptr) - minutes_ago * 60;
  std::tm tm{};
  gmtime_r(&when, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: " + encoded_word(name) + " <" + address + ">\nTo: " + kUser +
         "\nSubject: " + encoded_word(subject) + "\nMessage-ID: <flows-" + std::to_string(++n) +
         "@example.test>\nDate: " + date +
         "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: 8bit\n\n" +
         body + "\n";
}

// An HTML mail whose one link fills the top left of the frame that shows it, where a click lands
// without reading into the sandboxed frame.
std::string html_mail(const std::string& subject, const std::string& link, int minutes_ago) {
  std::string text = mail("坦德尔通讯", "newsletter@example.test", subject, "", minutes_ago);
  const std::string plain = "Content-Type: text/plain; charset=utf-8";
  text.replace(text.find(plain), plain.size(), "Content-Type: text/html; charset=utf-8");
  std::string href;
  for (const char c : link) href += c == '&' ? std::string("&amp;") : std::string(1, c);
  return text + "<html><body><a href=\"" + href +
         "\" style=\"position:fixed;left:0;top:0;width:320px;height:60px;display:block;"
         "background:#eef3fb;font-size:16px;line-height:60px\">阅读全文</a>"
         "<p style=\"margin-top:90px\">本期要闻：链接可以复制，也可以拖出去。</p></body></html>\n";
}

// The entries a context menu must not offer: a browser's navigation and downloads, in the two
// languages the toolkit speaks here.
const std::set<std::string> kBrowserEntries = {
    "Back",
    "Forward",
    "Stop",
    "Reload",
    "Open Link",
    "Open Link in New Window",
    "Download Linked File",
    "Open Image in New Window",
    "Save Image As",
    "Download Image",
    "Open Frame in New Window",
    "后退(B)",
    "前进(F)",
    "停止(S)",
    "重新载入(R)",
    "打开链接(O)",
    "在新窗口中打开链接(W)",
    "下载链接的文件(D)",
    "在新窗口中打开图像(I)",
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The web engine's processes that run the program's pages, as the process table lists them.
std::vector<pid_t> page_processes(pid_t app) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses itself.
    const std::string stat = read_file(it->path() / "stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == app && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

JsonValue args_of(std::initializer_list<std::string> values) {
  JsonValue args = JsonValue::array();
  for (const auto& v : values) args.push(JsonValue(v));
  return args;
}

// The input, select or textarea of the form field captioned `caption` inside `scope`.
constexpr const char* kFieldScript = R"JS(
const [scope, caption] = arguments;
for (const root of document.querySelectorAll(scope)) {
  for (const field of root.querySelectorAll('.field')) {
    const label = [...field.querySelectorAll('span')].find((s) => s.textContent.trim() === caption);
    if (label) return field.querySelector('input, select, textarea');
  }
}
return null;)JS";

// ------------------------------------------------------------------ the desktop of the run

// The run's folder under the test temp dir: removed at the end, kept when something failed.
struct RunFolder {
  fs::path path;
  bool keep = false;
  RunFolder() {
    std::string made = (fs::path(::testing::TempDir()) / "desktop_flows_XXXXXX").string();
    if (::mkdtemp(made.data())) path = made;
  }
  ~RunFolder() {
    std::error_code ignored;
    if (!keep && !path.empty()) fs::remove_all(path, ignored);
  }
};

struct Desktop {
  RunFolder folder;
  std::optional<XDesktop> x;
  std::optional<testing::SecretServicePeer> keyring;
  std::unique_ptr<testing::NotificationPeer> notifications;
  std::unique_ptr<testing::StatusNotifierWatcherPeer> tray;
  std::unique_ptr<testing::DovecotPeer> dovecot;
  fs::path home;
  fs::path downloads;
  fs::path logs;
  // The program's environment beyond this process's own, the same for every start of it.
  std::vector<std::string> app_env;
  pid_t app = -1;
  pid_t driver = -1;
  // The input method the run gives the program (kInputVariable), and its daemon when it has one.
  std::string input;
  pid_t input_daemon = -1;
  std::string ibus_address;
  // Where the program's web engine lets a driver attach.
  uint16_t inspector = 0;
  std::unique_ptr<WebDriverClient> page;
  std::string main_handle;
  std::string bubble_handle;
  bool mailbox_added = false;
  bool rule_made = false;

  ~Desktop() {
    if (driver > 0) testing::stop_process(driver);
    if (input_daemon > 0) testing::stop_process(input_daemon);
    if (app > 0) {
      kill(-app, SIGKILL);
      waitpid(app, nullptr, 0);
    }
  }

  // The program's log, for a failure's message.
  std::string app_log() const {
    const std::string text = read_file(logs / "tandrel.log");
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }
};

Desktop* g_desktop = nullptr;
std::string g_skip;
std::string g_broken;

// Starts the web engine's driver on the running program, opens its session and tells the main
// page from the bubble page; empty, or why not. A driver that ran before is ended first: it holds
// one session, which outlives the pages it drove.
std::string start_driver(Desktop* desktop) {
  if (desktop->driver > 0) testing::stop_process(desktop->driver);
  const uint16_t driver_port = free_port();
  desktop->driver = spawn_logged({"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                                  "--target=127.0.0.1:" + std::to_string(desktop->inspector)},
                                 desktop->logs / "webdriver.log");
  desktop->page = std::make_unique<WebDriverClient>(driver_port);
  desktop->main_handle.clear();
  desktop->bubble_handle.clear();
  // Generous: the sanitizer build starts slowly on a busy machine.
  if (auto started = desktop->page->start_session(120s); !started) {
    return started.error() + "\n" + desktop->app_log();
  }
  // Pages that the engine is loading again (after their web process ended) answer no script
  // for a moment: each is asked until it says which window it is.
  std::string why;
  const auto until = std::chrono::steady_clock::now() + 60s;
  do {
    desktop->main_handle.clear();
    desktop->bubble_handle.clear();
    auto handles = desktop->page->window_handles();
    if (!handles || handles->size() != 2) {
      why = "expected the main and the bubble window: " +
            (handles ? std::to_string(handles->size()) : handles.error());
    } else {
      why.clear();
      for (const auto& handle : *handles) {
        (void)desktop->page->switch_to(handle);
        auto bubble = desktop->page->execute("return location.search.includes('window=bubble');");
        const bool* is_bubble = bubble ? bubble->as_bool() : nullptr;
        if (!is_bubble) {
          why = "a page does not say which window it is: " +
                (bubble ? std::string("no boolean") : bubble.error());
          break;
        }
        (*is_bubble ? desktop->bubble_handle : desktop->main_handle) = handle;
      }
      if (why.empty() && (desktop->main_handle.empty() || desktop->bubble_handle.empty())) {
        why = "cannot tell the main page from the bubble page";
      }
    }
    if (why.empty()) break;
    // A page whose web process is started again after the session began ends that session as
    // well (on a busy machine the two pages come back some seconds apart): begin a new one.
    if (why.find("invalid session id") != std::string::npos) {
      if (auto again = desktop->page->start_session(30s); !again) {
        why += "; " + again.error();
      }
    }
    std::this_thread::sleep_for(250ms);
  } while (std::chrono::steady_clock::now() < until);
  if (!why.empty()) return why;
  (void)desktop->page->switch_to(desktop->main_handle);
  return "";
}

// Starts the program on the run's data folder and attaches the web engine's driver to it;
// empty, or why it did not come up.
std::string launch(Desktop* desktop) {
  desktop->inspector = free_port();
  std::vector<std::string> env = desktop->app_env;
  // The engine's remote inspector is what its WebDriver attaches to.
  env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(desktop->inspector));
  desktop->app = spawn_logged({TANDREL_FLOWS_BINARY, "--shell=gtk", "--automation", "--data-dir",
                               (desktop->folder.path / "data").string()},
                              desktop->logs / "tandrel.log", env);
  return start_driver(desktop);
}

// Has the ibus daemon at `address` give every field the engine, and waits up to `seconds` until
// it says so (the ibus tool's own status does not tell: it fails when the keyboard layout of an
// engine cannot be set, though the engine is). Whether it did.
bool choose_ibus_engine(const fs::path& logs, const std::string& address, const std::string& engine,
                        double seconds) {
  const std::vector<std::string> env = {"IBUS_ADDRESS=" + address};
  const auto run = [&](std::vector<std::string> argv, const fs::path& output) {
    const pid_t pid = spawn_logged(argv, output, env);
    return pid > 0 && waitpid(pid, nullptr, 0) == pid;
  };
  const fs::path answer = logs / "ibus-engine.txt";
  return eventually(
      [&] {
        std::error_code ignored;
        fs::remove(answer, ignored);
        if (!run({"ibus", "engine", engine}, logs / "ibus.log") ||
            !run({"ibus", "engine"}, answer)) {
          return false;
        }
        // The last line is the engine's name; warnings may come before it.
        std::istringstream lines(read_file(answer));
        std::string line, last;
        while (std::getline(lines, line)) {
          if (!line.empty()) last = line;
        }
        return last == engine;
      },
      seconds);
}

// Gives the program the run's input method (kInputVariable): its environment, and for ibus the
// daemon with its pinyin engine chosen. Empty, or why not (ending in "not installed" when a
// package is missing).
std::string set_up_input(Desktop* desktop) {
  const char* input = std::getenv(kInputVariable);
  desktop->input = input ? input : "";
  if (desktop->input.empty()) return "";
  const fs::path root = desktop->folder.path;
  if (desktop->input == "xim") {
    // A Chinese locale of the run's own, made from the locale sources (no system locale needed).
    if (!fs::exists("/usr/share/i18n/locales/zh_CN"))
      return "the zh_CN locale source (locales) is not installed";
    const fs::path locales = root / "locale";
    fs::create_directories(locales);
    const pid_t made = spawn_logged(
        {"localedef", "-i", "zh_CN", "-f", "UTF-8", (locales / "zh_CN.UTF-8").string()},
        desktop->logs / "localedef.log");
    int status = 0;
    if (made <= 0 || waitpid(made, &status, 0) != made || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1 || !fs::exists(locales / "zh_CN.UTF-8")) {
      return "cannot make the zh_CN.UTF-8 locale (see " +
             (desktop->logs / "localedef.log").string() + ")";
    }
    desktop->app_env.insert(
        desktop->app_env.end(),
        {"LOCPATH=" + locales.string(), "LANG=zh_CN.UTF-8", "LC_ALL=zh_CN.UTF-8", "LANGUAGE=zh_CN",
         "GTK_IM_MODULE=xim", "XMODIFIERS="});
    return "";
  }
  if (desktop->input == "ibus") {
    if (!testing::on_path("ibus-daemon") || !testing::on_path("ibus"))
      return "ibus is not installed";
    if (!fs::exists("/usr/share/ibus/component/libpinyin.xml"))
      return "ibus-libpinyin is not installed";
    // The daemon's own bus, named for the program and the ibus tool alike.
    const std::string address = "unix:path=" + (root / "ibus.socket").string();
    std::vector<std::string> env = desktop->app_env;
    env.push_back("IBUS_ADDRESS=" + address);
    desktop->input_daemon =
        spawn_logged({"ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                      "--address=" + address, "--verbose"},
                     desktop->logs / "ibus.log", env);
    // The daemon takes an engine once it is up. The fields start in the plain English engine, as
    // a user types an address; the flow that types Chinese takes the pinyin engine.
    if (!choose_ibus_engine(desktop->logs, address, "libpinyin", 30) ||
        !choose_ibus_engine(desktop->logs, address, "xkb:us::eng", 30)) {
      return "ibus did not come up with its pinyin engine (see " +
             (desktop->logs / "ibus.log").string() + ")";
    }
    desktop->ibus_address = address;
    desktop->app_env.insert(desktop->app_env.end(), {"IBUS_ADDRESS=" + address,
                                                     "GTK_IM_MODULE=ibus", "XMODIFIERS=@im=ibus"});
    return "";
  }
  return std::string("unknown ") + kInputVariable + ": " + desktop->input;
}

// Starts everything; a missing program skips, anything else that does not come up fails.
void bring_up() {
  for (const char* program :
       {"WebKitWebDriver", "xdotool", "dbus-daemon", "gnome-keyring-daemon", "dovecot"}) {
    if (!testing::on_path(program) && !fs::exists(std::string("/usr/sbin/") + program)) {
      g_skip = std::string(program) + " is not installed";
      return;
    }
  }
  // Held from here on, so that a run that fails to come up keeps its logs too.
  g_desktop = new Desktop();
  Desktop* desktop = g_desktop;
  const fs::path root = desktop->folder.path;
  if (root.empty()) {
    g_broken = "cannot make the run's folder";
    return;
  }
  desktop->logs = root / "logs";
  fs::create_directories(desktop->logs);
  std::string why;
  auto x = XDesktop::start(desktop->logs, why);
  if (!x) {
    (why.ends_with("not installed") ? g_skip : g_broken) = why;
    return;
  }
  desktop->x.emplace(std::move(*x));

  // A home of the run's own: its download folder has the name a Chinese desktop gives it.
  desktop->home = root / "home";
  desktop->downloads = desktop->home / "下载";
  fs::create_directories(desktop->downloads);
  fs::create_directories(desktop->home / ".config");
  std::ofstream(desktop->home / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  auto keyring = testing::SecretServicePeer::start(why);
  if (!keyring) {
    g_skip = "no private keyring: " + why;
    return;
  }
  desktop->keyring.emplace(std::move(*keyring));
  // The accessibility bus the menus are read from is started by the session bus, with the session
  // bus's environment: without a runtime folder of the run's own its socket is one file for every
  // run on the machine, which a run beside this one takes away.
  const pid_t activation =
      spawn_logged({"dbus-update-activation-environment", "XDG_RUNTIME_DIR=" + runtime.string()},
                   desktop->logs / "session-bus.log");
  int activation_status = 0;
  if (activation <= 0 || waitpid(activation, &activation_status, 0) != activation ||
      !WIFEXITED(activation_status) || WEXITSTATUS(activation_status) != 0) {
    g_broken = "the session bus did not take the run's runtime folder";
    return;
  }
  desktop->notifications = testing::NotificationPeer::start(why, {"body", "actions"});
  if (!desktop->notifications) {
    g_broken = "no notification service: " + why;
    return;
  }
  desktop->tray = testing::StatusNotifierWatcherPeer::start(why);
  if (!desktop->tray) {
    g_broken = "no tray watcher: " + why;
    return;
  }
  desktop->dovecot = testing::DovecotPeer::start(why);
  if (!desktop->dovecot) {
    g_skip = "no Dovecot: " + why;
    return;
  }
  if (!desktop->dovecot->add_user(kUser, kPassword, testing::SentLayout::SpecialUse, why) ||
      !desktop->dovecot->seed(kUser,
                              mail("王小明", "xiaoming@example.test", kOpenedSubject,
                                   "大家好，\n\n周四下午三点开会，请带上进度。", 300),
                              why) ||
      !desktop->dovecot->seed(
          kUser,
          mail("财务部", "finance@example.test", "发票已开具，请查收", "您好，发票已开具。", 200),
          why) ||
      !desktop->dovecot->seed(
          kUser, mail("李雷", "lilei@example.test", "合同条款的修改意见", "修改意见见下文。", 100),
          why)) {
    g_broken = "cannot fill the mailbox: " + why;
    return;
  }

  desktop->app_env = {
      "HOME=" + desktop->home.string(),
      "XDG_CONFIG_HOME=" + (desktop->home / ".config").string(),
      "XDG_DATA_HOME=" + (desktop->home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (desktop->home / ".cache").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "SSL_CERT_FILE=" + desktop->dovecot->ca().ca_pem,
      // Nothing may leave the machine: no model keys, both cloud services on a closed port.
      "TANDREL_OPENAI_API_KEY=",
      "OPENAI_API_KEY=",
      "TANDREL_OSTIVANE_ACCOUNT_URL=http://127.0.0.1:9",
      "TANDREL_OSTIVANE_TANDREL_URL=http://127.0.0.1:9",
      // The web process sandbox needs user namespaces, which containers often lack.
      "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
      // Painted on the CPU: the engine's GPU painting runs on Mesa's software rasterizer under
      // the virtual display, whose painting thread crashed a web process once under load.
      "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1",
      // The toolkit and the engine keep caches for the process's life, which leak checking
      // would count; the shell's own code is leak-checked by the unit tests.
      "ASAN_OPTIONS=detect_leaks=0",
      "GTK_USE_PORTAL=0",
  };
  if (std::string skip = set_up_input(desktop); !skip.empty()) {
    (skip.ends_with("not installed") ? g_skip : g_broken) = skip;
    return;
  }
  g_broken = launch(desktop);
}

class DesktopFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bring_up(); }
  static void TearDownTestSuite() {
    if (!g_desktop) return;
    // A failed run keeps its folder (the program's, the driver's and the display's logs).
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0 || !g_broken.empty()) {
      fmt::print(stderr, "desktop flows: logs kept in {}\n", g_desktop->logs.string());
      g_desktop->folder.keep = true;
    }
    delete g_desktop;
    g_desktop = nullptr;
  }

  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    ASSERT_TRUE(g_broken.empty()) << "the desktop did not come up: " << g_broken;
    ASSERT_NE(g_desktop, nullptr);
    d_ = g_desktop;
  }

  WebDriverClient& page() { return *d_->page; }
  const XDesktop& x() { return *d_->x; }

  // Fails the test (with the program's log) on a driver error.
  template <class T>
  T must(Driven<T> value, const std::string& doing) {
    if (!value) {
      ADD_FAILURE() << doing << ": " << value.error() << "\n--- tandrel log ---\n" << d_->app_log();
      throw std::runtime_error(doing);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
  void must(Driven<void> value, const std::string& doing) { must<void>(std::move(value), doing); }

  void click(const std::string& selector, const std::string& text = "") {
    must(page().click_on(selector, text, 30s), "click " + selector + " \"" + text + "\"");
  }
  void wait_for(const std::string& selector, const std::string& text = "",
                std::chrono::milliseconds wait = 30s) {
    must(page().find(selector, text, wait), "wait for " + selector + " \"" + text + "\"");
  }
  // Types into the field as the driver types. Under an input method the keys go to the window
  // through the X server instead, as a keyboard's do (the driver's keys lack what the XIM module
  // reads, the shift of "@"), the field clicked first; an ibus run types them in its plain
  // English engine then.
  void fill(const std::string& scope, const std::string& caption, const std::string& text) {
    const auto field = must(page().find_by_script(kFieldScript, args_of({scope, caption}), 15s),
                            "field " + caption);
    if (d_->input.empty()) {
      must(page().type(field, text), "type into " + caption);
      return;
    }
    JsonValue args = JsonValue::array();
    args.push(element_reference(field));
    must(page().execute(R"JS(
for (const marked of document.querySelectorAll('[data-flows-field]')) marked.removeAttribute('data-flows-field');
arguments[0].setAttribute('data-flows-field', '');)JS",
                        std::move(args)),
         "mark " + caption);
    // Where it stays: the form may still be scrolling into view.
    must(page().wait_until(R"JS(
const r = document.querySelector('[data-flows-field]').getBoundingClientRect();
const now = [r.x, r.y].join();
const still = window.__flowsFieldAt === now;
window.__flowsFieldAt = now;
return still;)JS",
                           10s),
         "the field holds still");
    click_on_screen("[data-flows-field]", true);
    // What the field held is typed over, as the driver clears it.
    ASSERT_TRUE(x().press("ctrl+a")) << caption;
    ASSERT_TRUE(x().type(text)) << caption;
    must(page().wait_until("return document.querySelector('[data-flows-field]').value === "
                           "arguments[0];",
                           20s, args_of({text})),
         "typed into " + caption);
  }
  // Chooses the ibus engine the window's fields type with ("libpinyin", "xkb:us::eng").
  void use_ibus_engine(const std::string& engine) {
    ASSERT_TRUE(choose_ibus_engine(d_->logs, d_->ibus_address, engine, 20))
        << "ibus would not take the engine " << engine;
  }
  // Picks the option of the select (found by selector) whose value is `value`, as a click.
  void choose(const std::string& select, const std::string& value) {
    click(select + " option[value=\"" + value + "\"]");
    must(page().wait_until("return document.querySelector(arguments[0]).value === arguments[1];",
                           10s, args_of({select, value})),
         "choose " + value);
  }
  // A dialog window on the screen (one that names the window it belongs to), if any.
  std::optional<XWindowInfo> dialog_on_screen() {
    for (const auto& w : x().windows()) {
      if (w.viewable && w.transient_for != 0 && w.title != kMainTitle && w.title != kBubbleTitle) {
        return w;
      }
    }
    return std::nullopt;
  }
  // Waits until the window manager has given `window` the keyboard focus, which a key pressed
  // for it needs: a dialog just mapped on a loaded machine may not have it yet, and its Return
  // then went to the window below.
  bool has_focus(const XWindowInfo& window) {
    return eventually(
        [&] {
          const auto active = x().active_window();
          return active && active->id == window.id;
        },
        30);
  }
  // Clicks the element with the X server's pointer, where the screen shows it: for a click whose
  // answer is the window going away, which the driver's own click would wait on for a frame the
  // hidden view never draws. The page must then have seen the click on that element; when it
  // did not, the failure says what the pointer met instead. The pointer stays on the element
  // until the page has seen the click (see XDesktop::click_at), and a text field's click leaves
  // it there.
  void click_on_screen(const std::string& selector, bool into_text_field = false) {
    // A dialog of the main window left on the screen would hold its pointer.
    if (!eventually([&] { return !dialog_on_screen(); }, 30)) {
      ADD_FAILURE() << "a dialog is still on the screen before clicking " << selector;
      throw std::runtime_error("click on screen");
    }
    // Where the element is once the page has drawn its current layout, and a listener of the
    // whole document, ahead of the element's own (which stops the click), that notes what the
    // pointer's click reached.
    must(page().painted(), "a frame of the page");
    const auto element = must(page().find(selector), "find " + selector);
    JsonValue args = JsonValue::array();
    args.push(element_reference(element));
    const auto centre = must(page().execute(R"JS(
const el = arguments[0];
window.__screenClicks = [];
if (!window.__screenClickWatch) {
  window.__screenClickWatch = (e) => window.__screenClicks.push(e.target);
  document.addEventListener('click', window.__screenClickWatch, true);
}
const r = el.getBoundingClientRect();
return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];)JS",
                                            std::move(args)),
                             "where " + selector + " is");
    const auto* xy = centre.as_array();
    double cx = 0, cy = 0;
    const XWindowInfo w = main_window();
    if (!xy || xy->size() != 2 || !(*xy)[0].number_as_double(cx) ||
        !(*xy)[1].number_as_double(cy) ||
        !x().click_at(w.x + static_cast<int>(cx), w.y + static_cast<int>(cy), /*stay=*/true)) {
      ADD_FAILURE() << "cannot click " << selector << " at " << centre.dump();
      throw std::runtime_error("click on screen");
    }
    // Asked of the page at once: a page whose window the click put away still runs its scripts.
    if (!page().wait_until("return window.__screenClicks.some((t) => t.closest(arguments[0]));",
                           20s, args_of({selector}))) {
      std::string seen = "(unreadable)";
      JsonValue where = JsonValue::array();
      where.push(JsonValue(cx));
      where.push(JsonValue(cy));
      if (auto found = page().execute(R"JS(
const [x, y] = arguments;
const describe = (el) => el ? el.tagName.toLowerCase() + (el.getAttribute('class') ? '.' + el.getAttribute('class').trim().split(/\s+/).join('.') : '') : 'nothing';
return JSON.stringify({ clicked: window.__screenClicks.map(describe), atPoint: describe(document.elementFromPoint(x, y)) });)JS",
                                      std::move(where))) {
        if (const auto* text = found->as_string()) seen = *text;
      }
      const auto active = x().active_window();
      ADD_FAILURE() << "the page saw no click on " << selector << " from the pointer at (" << cx
                    << ", " << cy << ") of the window at (" << w.x << ", " << w.y << "): " << seen
                    << "; the active window is " << (active ? active->title : "none");
      throw std::runtime_error("click on screen");
    }
    // Off the window again, so that no tooltip of what was clicked stays in the screenshots.
    if (!into_text_field) x().park_pointer();
  }
  void go(const std::string& nav, const std::string& title) {
    click(".nav-item", nav);
    wait_for(".main-head h1", title);
  }
  void toast(const std::string& text) { wait_for(".app-toast", text, 60s); }

  // A screenshot of the main window as the screen shows it, once its page has drawn what the
  // test just saw in it (the screen follows the page by a good second on a loaded machine).
  void window_shot(const std::string& name) {
    must(page().painted(), "a frame of the page");
    std::this_thread::sleep_for(kPaint);
    std::string why;
    EXPECT_TRUE(x().screenshot(kScreenshots / name, main_window(), why)) << why;
  }
  // The whole screen, for where windows are (or are not); `painted` waits for the current page
  // first, when its window is on the screen.
  void screen_shot(const std::string& name, bool painted) {
    if (painted) must(page().painted(), "a frame of the page");
    std::this_thread::sleep_for(kPaint);
    std::string why;
    EXPECT_TRUE(x().screenshot(kScreenshots / name, why)) << why;
  }

  XWindowInfo main_window() {
    auto w = x().window_titled(kMainTitle);
    if (!w) {
      ADD_FAILURE() << "the X server knows no window titled " << kMainTitle;
      throw std::runtime_error("no main window");
    }
    return *w;
  }
  // Waits until the main window's X state satisfies `check`.
  template <class F>
  void main_becomes(F check, const std::string& what) {
    const bool held = eventually(
        [&] {
          auto w = x().window_titled(kMainTitle);
          return w && check(*w);
        },
        20);
    if (!held) {
      auto w = x().window_titled(kMainTitle);
      ADD_FAILURE() << "the main window never became " << what << " (viewable "
                    << (w && w->viewable) << ", iconic " << (w && w->iconic) << ", listed "
                    << (w && w->listed) << ", skip_taskbar " << (w && w->skip_taskbar)
                    << ", maximised " << (w && w->maximized) << ", at " << (w ? w->x : 0) << ","
                    << (w ? w->y : 0) << " " << (w ? w->width : 0) << "x" << (w ? w->height : 0)
                    << ")";
      throw std::runtime_error(what);
    }
  }

  // A flow begins on the main window on the screen. One that failed before may have left it in
  // the tray or minimised: it is brought back as the user would (the tray icon, the task bar), so
  // that one failure does not fail every flow after it; a window that does not come back fails.
  template <class F>
  void ensure_shown(F check) {
    if (auto w = x().window_titled(kMainTitle); w && !w->viewable) {
      std::string why;
      if (w->iconic) {
        x().activate(w->id);
      } else if (d_->tray) {
        if (auto item = d_->tray->wait_for_item(5000)) {
          (void)d_->tray->activate(*item, "SecondaryActivate", why);
        }
      }
    }
    main_becomes(check, "shown");
  }

  // Adds the Dovecot mailbox through the accounts form, from the first-run screen on.
  void ensure_mailbox() {
    if (d_->mailbox_added) return;
    must(page().switch_to(d_->main_handle), "main page");
    // The first run greets with the onboarding screen; after it, the sidebar leads there.
    wait_for("section.onboarding-shell, .nav-item", "", 120s);
    const auto first_run =
        must(page().execute("return !!document.querySelector('section.onboarding-shell');"),
             "first run");
    if (first_run.as_bool() && *first_run.as_bool()) {
      click(".onboarding-actions button", "添加邮箱");
      wait_for(".main-head h1", "邮箱账户");
    } else {
      go("邮箱账户", "邮箱账户");
    }
    click(".main-head .btn-primary", "添加邮箱");
    wait_for(".account-form-card h3", "新增邮箱");
    fill(".account-form-card", "邮箱地址", kUser);
    fill(".account-form-card", "发件人名称", kMailboxName);
    fill(".account-form-card", "IMAP 服务器", d_->dovecot->host());
    fill(".account-form-card", "端口", std::to_string(d_->dovecot->port()));
    fill(".account-form-card", "凭据 / 密码", kPassword);
    window_shot("desktop-2-mailbox-form.png");
    click(".account-form-actions .btn-primary", "保存邮箱");
    wait_for(".mailbox-card .tag", "已连接", 120s);
    // The sidebar counts what the inbox lists.
    must(page().wait_until("const b = [...document.querySelectorAll('.nav-item')].find((n) => "
                           "n.textContent.includes('收件箱'))?.querySelector('.nav-badge');"
                           "return !!b && b.textContent.trim() === '3';",
                           60s),
         "inbox badge 3");
    d_->mailbox_added = true;
  }

  // A rule that has mail from the watched domain only notified about (body never read).
  void ensure_notify_rule() {
    if (d_->rule_made) return;
    ensure_mailbox();
    go("规则雀窝", "规则雀窝");
    click(".main-head .btn-primary", "新建规则");
    // Nothing typed yet: nothing to say about a description.
    wait_for(".form-panel .dashboard-segment button", "自然描述");
    const auto quiet = must(page().execute("return !document.querySelector('.form-panel')"
                                           ".textContent.includes('当前无法自动理解');"),
                            "rule hint");
    EXPECT_TRUE(quiet.as_bool() && *quiet.as_bool()) << "a hint before anything was typed";
    click(".form-panel .dashboard-segment button", "详细填写");
    choose(".form-panel select:nth-of-type(1)", "protect");
    choose(".form-panel select:nth-of-type(2)", "域名");
    const auto value = must(page().find(".form-panel input.input.wide"), "rule value");
    must(page().type(value, kWatchedDomain), "type the domain");
    window_shot("desktop-7-rule-form.png");
    click(".form-panel .btn-primary", "保存");
    toast("规则已创建");
    d_->rule_made = true;
  }

  // A mail from the watched domain arrives and the inbox is synced: the rule has it notified.
  // The alert waits on the server, and the inbox is open to sync it.
  void seed_alert() {
    ensure_notify_rule();
    go("收件箱", "收件箱");
    std::string why;
    if (!d_->dovecot->seed(kUser,
                           mail("机房监控", std::string("monitor@") + kWatchedDomain, kAlertSubject,
                                "三号机柜进风温度 41°C，超过阈值。", 0),
                           why)) {
      ADD_FAILURE() << "cannot seed the alert: " << why;
      throw std::runtime_error("seed");
    }
  }
  void deliver_alert() {
    seed_alert();
    click(".main-head .btn-ghost", "同步全部");
  }

  // The desktop notification of the alert: the one the bubble's flow brought, or a new alert's.
  testing::NotifyCall alert_toast() {
    if (d_->notifications->calls().empty()) deliver_alert();
    std::optional<testing::NotifyCall> toast;
    const bool shown = eventually(
        [&] {
          const auto calls = d_->notifications->calls();
          if (calls.empty()) return false;
          toast = calls.back();
          return true;
        },
        90);
    if (!shown) {
      ADD_FAILURE() << "no desktop notification of the alert\n" << d_->app_log();
      throw std::runtime_error("no notification");
    }
    return *toast;
  }

  // A part of the screen.
  static XWindowInfo area(int x, int y, int width, int height) {
    XWindowInfo box;
    box.x = x;
    box.y = y;
    box.width = width;
    box.height = height;
    return box;
  }

  // Where the middle of the element is on the screen, once the page has drawn its layout.
  std::pair<int, int> on_screen(const std::string& selector) {
    must(page().painted(), "a frame of the page");
    const auto element = must(page().find(selector), "find " + selector);
    JsonValue args = JsonValue::array();
    args.push(element_reference(element));
    const auto centre = must(page().execute(R"JS(
const r = arguments[0].getBoundingClientRect();
return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];)JS",
                                            std::move(args)),
                             "where " + selector + " is");
    const auto* xy = centre.as_array();
    double cx = 0, cy = 0;
    if (!xy || xy->size() != 2 || !(*xy)[0].number_as_double(cx) ||
        !(*xy)[1].number_as_double(cy)) {
      ADD_FAILURE() << "no place for " << selector << ": " << centre.dump();
      throw std::runtime_error("on screen");
    }
    const XWindowInfo w = main_window();
    return {w.x + static_cast<int>(cx), w.y + static_cast<int>(cy)};
  }

  // The entries of the context menu the program shows, separators left out, none of which may be
  // a browser's.
  std::vector<MenuEntry> context_menu(const std::string& where) {
    std::string why;
    const auto menu = shown_menu(kAppName, 15, &why);
    if (!menu) {
      ADD_FAILURE() << "no context menu on " << where << (why.empty() ? "" : ": " + why);
      // A menu that shows but cannot be read would hold the pointer for the next flows.
      (void)x().press("Escape");
      throw std::runtime_error("context menu");
    }
    std::vector<MenuEntry> entries;
    for (const auto& entry : *menu) {
      if (entry.role == "separator") continue;
      EXPECT_FALSE(kBrowserEntries.contains(entry.name))
          << "the menu on " << where << " offers " << entry.name;
      entries.push_back(entry);
    }
    return entries;
  }
  static std::string names_of(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return fmt::format("{}", fmt::join(names, " | "));
  }
  void close_menu() {
    ASSERT_TRUE(x().press("Escape"));
    ASSERT_TRUE(eventually([] { return !shown_menu(kAppName, 0); }, 10)) << "the menu stayed";
  }

  Desktop* d_ = nullptr;
};

// ------------------------------------------------------------------ the flows

TEST_F(DesktopFlows, AddsTheMailboxOpensAMailAndExportsTheAuditLogThroughTheDialog) {
  try {
    // With a tray on the bus a shown window is in the task bar all the same, under its own
    // icon; only a window put away in the tray leaves it.
    main_becomes([](const XWindowInfo& w) { return w.viewable && w.listed; }, "shown");
    EXPECT_TRUE(main_window().has_icon);
    wait_for("section.onboarding-shell", "", 120s);
    window_shot("desktop-1-first-run.png");
    ASSERT_TRUE(d_->tray->wait_for_item(5000).has_value()) << "no tray item registered";
    main_becomes([](const XWindowInfo& w) { return w.listed && !w.skip_taskbar; },
                 "in the task bar while shown, with a tray host");

    ensure_mailbox();
    window_shot("desktop-3-mailbox-synced.png");

    go("收件箱", "收件箱");
    click(".decision-row", kOpenedSubject);
    wait_for(".detail .detail-subject", kOpenedSubject);
    window_shot("desktop-4-mail-open.png");

    go("审计日志", "审计日志");
    click(".main-head .btn-ghost", "导出 JSONL");
    // The save dialog: a window of the main one, opened in the download folder.
    std::optional<XWindowInfo> dialog;
    ASSERT_TRUE(eventually([&] { return (dialog = dialog_on_screen()).has_value(); }, 30))
        << "no save dialog on the screen";
    EXPECT_EQ(dialog->transient_for, main_window().id);
    // Its title says what it saves.
    EXPECT_TRUE(dialog->title.starts_with("保存导出文件：tandrel-audit-")) << dialog->title;
    // The key goes to the window with the keyboard focus.
    ASSERT_TRUE(has_focus(*dialog)) << "the save dialog never took the keyboard focus";
    // The dialog lists its folder's files once it has read them (for the picture only).
    std::this_thread::sleep_for(1500ms);
    screen_shot("desktop-5-save-dialog.png", false);
    ASSERT_TRUE(x().press("Return"));

    // The file is where the dialog put it: the download folder, under the suggested name.
    fs::path saved;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& entry : fs::directory_iterator(d_->downloads)) {
            if (entry.path().filename().string().starts_with("tandrel-audit-") &&
                entry.path().extension() == ".jsonl" && fs::file_size(entry.path()) > 0) {
              saved = entry.path();
              return true;
            }
          }
          return false;
        },
        30))
        << "nothing saved in " << d_->downloads;
    std::istringstream lines(read_file(saved));
    int parsed = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      EXPECT_TRUE(parse_json_value(line).has_value()) << line;
      ++parsed;
    }
    EXPECT_GT(parsed, 0);
    // Said only once written, and naming where.
    toast(fmt::format("已导出 {} 条审计日志 · 已保存到 {}", parsed, saved.string()));
    window_shot("desktop-6-audit-exported.png");
  } catch (const std::runtime_error&) {
    // Reported where it was thrown.
  }
}

TEST_F(DesktopFlows, ANotifiedMailShowsTheBubbleWhileTheWindowWaitsInTheTray) {
  try {
    seed_alert();
    std::string why;
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    // × with a tray: the window goes to the tray (withdrawn: neither on the screen nor in the
    // task bar).
    click_on_screen(".titlebar .win-btn.close");
    main_becomes([](const XWindowInfo& w) { return !w.viewable && !w.iconic; }, "hidden");
    // The mail arrives while the window waits there (the tray blinks only for bubbles that come
    // while the window is not in front). A hidden view takes no pointer, so the sync its
    // background pass would run is asked from the page's own button by script.
    const auto synced = must(page().execute(R"JS(
for (const b of document.querySelectorAll('.main-head .btn-ghost')) {
  if (b.textContent.includes('同步全部')) { b.click(); return true; }
}
return false;)JS"),
                             "sync from the hidden page");
    ASSERT_TRUE(synced.as_bool() && *synced.as_bool()) << "no 同步全部 in the hidden page";

    // The bubble is on the screen, as the X server sees it, in the bottom-right corner.
    std::optional<XWindowInfo> bubble;
    ASSERT_TRUE(eventually(
        [&] {
          bubble = x().window_titled(kBubbleTitle);
          return bubble && bubble->viewable;
        },
        90))
        << "the bubble window never came on the screen\n"
        << d_->app_log();
    // The window manager places a window a moment after mapping it, and the page sizes and places
    // it again as its stack grows: on a loaded machine the corner is reached some seconds later.
    (void)eventually(
        [&] {
          if (auto now = x().window_titled(kBubbleTitle)) bubble = now;
          return bubble->x + bubble->width > x().screen_width() - 80 &&
                 bubble->y + bubble->height > x().screen_height() - 120;
        },
        20);
    EXPECT_GT(bubble->x + bubble->width, x().screen_width() - 80);
    EXPECT_GT(bubble->y + bubble->height, x().screen_height() - 120);
    EXPECT_TRUE(bubble->skip_taskbar);

    // The tray icon blinks while the bubble waits: its image changes, as a panel reads it.
    auto item = d_->tray->wait_for_item(5000);
    ASSERT_TRUE(item.has_value()) << "no tray item registered";
    std::set<std::string> images;
    for (int i = 0; i < 20; ++i) {
      if (auto name = d_->tray->item_property(*item, "IconName", why)) images.insert(*name);
      std::this_thread::sleep_for(150ms);
    }
    EXPECT_GE(images.size(), 2u) << "the tray icon did not change while the bubble waited";

    // The bubble page holds the mail, and the window shows it: drawn, not an empty frame (a view
    // shown for the first time takes a few seconds to paint under the sanitizers).
    must(page().switch_to(d_->bubble_handle), "bubble page");
    wait_for(".bubble .bubble-title", kAlertSubject);
    EXPECT_TRUE(eventually([&] { return !x().looks_empty(*bubble); }, 20))
        << "the bubble window stayed empty on the screen";
    screen_shot("desktop-8-bubble-on-screen.png", true);
    // Without a compositor nothing shows through a window: the bubble window is the cards' own
    // dark colour out to its corners, not a light rectangle around a rounded card.
    const auto shown = x().window_titled(kBubbleTitle);
    ASSERT_TRUE(shown.has_value());
    for (const auto& [cx, cy] :
         {std::pair{0, 0}, std::pair{shown->width - 3, 0}, std::pair{0, shown->height - 3},
          std::pair{shown->width - 3, shown->height - 3}}) {
      for (const uint32_t pixel : x().pixels(area(shown->x + cx, shown->y + cy, 3, 3))) {
        EXPECT_LT(std::max({pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF}), 0x50u) << fmt::format(
            "a light pixel {:06x} at the bubble window's corner ({}, {})", pixel, cx, cy);
      }
    }
    // Shown once, in its own window: the main page draws no stack of its own beside it, but
    // leaves room below its content for the window that stands over its corner (as tall as the
    // window, and the margin below it).
    must(page().switch_to(d_->main_handle), "main page");
    const auto in_page =
        must(page().execute("return document.querySelectorAll('.bubble-corner').length;"),
             "bubbles in the main page");
    EXPECT_EQ(in_page.dump(), "0");
    // The window's height is read again each time: it follows the page's stack, which may still
    // grow after the window first came on the screen (fonts, a second line of text).
    int wanted_room = -1;
    std::string room_seen;
    const bool room_held = eventually(
        [&] {
          const auto now = x().window_titled(kBubbleTitle);
          if (!now) return false;
          wanted_room = now->height + 8;
          const auto room = page().execute(
              "return parseFloat(getComputedStyle(document.documentElement)"
              ".getPropertyValue('--bubble-room')) || 0;");
          room_seen = room ? room->dump() : room.error();
          return room_seen == std::to_string(wanted_room);
        },
        20);
    EXPECT_TRUE(room_held) << "room for the bubble window in the main page: wanted " << wanted_room
                           << " (the window's height and its margin), the page has " << room_seen;

    // A click of the tray icon brings the window back. The pointer went off the window after
    // the click on ×: × is not left hovered, in the page nor in red on the screen.
    ASSERT_TRUE(d_->tray->activate(*item, "SecondaryActivate", why)) << why;
    main_becomes([](const XWindowInfo& w) { return w.viewable; }, "shown again");
    must(page().switch_to(d_->main_handle), "main page");
    must(page().painted(), "a frame of the page");
    const auto hovered =
        must(page().execute("return document.querySelector('.titlebar .win-btn.close')"
                            ".matches(':hover');"),
             "whether × is hovered");
    EXPECT_TRUE(hovered.as_bool() && !*hovered.as_bool()) << "× is still hovered";
    const auto [close_x, close_y] = on_screen(".titlebar .win-btn.close");
    std::this_thread::sleep_for(kPaint);
    size_t red = 0;
    for (const uint32_t pixel : x().pixels(area(close_x - 20, close_y - 10, 40, 20))) {
      red += (pixel >> 16) > 0xc0 && ((pixel >> 8) & 0xFF) < 0x60 && (pixel & 0xFF) < 0x60;
    }
    EXPECT_EQ(red, 0u) << "× is red on the screen after the window came back";
    window_shot("desktop-9a-back-from-the-tray.png");
    go("通知通道", "通知通道");
    // The bubble's delivery row, named by the sender (a protected mail's subject stays out).
    const auto row =
        must(page().find_by_script(R"JS(
for (const row of document.querySelectorAll('.notify-row')) {
  if (row.textContent.includes('桌面气泡') && row.textContent.includes(arguments[0])) return row;
}
return null;)JS",
                                   args_of({std::string("monitor@") + kWatchedDomain}), 30s),
             "the bubble's delivery row");
    JsonValue args = JsonValue::array();
    args.push(element_reference(row));
    must(page().scroll_to(row), "scroll to the delivery row");
    const auto text =
        must(page().execute("return arguments[0].textContent;", std::move(args)), "delivery text");
    const std::string delivered = text.is_string() ? *text.as_string() : text.dump();
    EXPECT_NE(delivered.find("已送达"), std::string::npos) << delivered;
    // Scrolled to its end, the history's last row stands clear of the room the bubble takes
    // (while it still shows).
    const auto clear = must(page().execute(R"JS(
const body = document.querySelector('.main-body');
body.scrollTop = body.scrollHeight;
const rows = document.querySelectorAll('.notify-row');
const room = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--bubble-room')) || 0;
const gap = body.getBoundingClientRect().bottom - rows[rows.length - 1].getBoundingClientRect().bottom;
return gap >= room;)JS"),
                            "the history's last row");
    EXPECT_TRUE(clear.as_bool() && *clear.as_bool());
    window_shot("desktop-9-delivered.png");

    // The window manager's close (a title bar's or a task bar's) does the same as the page's ×.
    x().close(main_window().id);
    main_becomes([](const XWindowInfo& w) { return !w.viewable && !w.iconic; }, "hidden");
    screen_shot("desktop-10-in-the-tray.png", false);
    ASSERT_TRUE(d_->tray->activate(*item, "SecondaryActivate", why)) << why;
    main_becomes([](const XWindowInfo& w) { return w.viewable; }, "shown again");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(DesktopFlows, OpeningTheDesktopNotificationShowsTheWindowOnItsMail) {
  try {
    // The alert's notification carries the product icon and the "open" action.
    const testing::NotifyCall toast = alert_toast();
    EXPECT_EQ(toast.app_name, "奥斯蒂凡坦德尔");
    EXPECT_EQ(toast.actions, (std::vector<std::string>{"default", "打开"}));
    ASSERT_TRUE(toast.image.has_value());
    EXPECT_EQ(toast.image->width, 64);
    EXPECT_EQ(toast.image->height, 64);
    EXPECT_EQ(toast.image->data.size(), 64u * 64u * 4u);
    std::string why;
    EXPECT_TRUE(save_rgba_png(kScreenshots / "desktop-13-notification-icon.png", toast.image->width,
                              toast.image->height, toast.image->data, why))
        << why;

    // The window waits in the tray, on another screen.
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    go("审计日志", "审计日志");
    click_on_screen(".titlebar .win-btn.close");
    main_becomes([](const XWindowInfo& w) { return !w.viewable && !w.iconic; }, "hidden");

    // The user opens the notification: the service says so on the bus. The window comes on the
    // screen, as the X server sees it, with the alert open in its drawer.
    ASSERT_TRUE(d_->notifications->invoke_action(toast.id, "default", why)) << why;
    main_becomes([](const XWindowInfo& w) { return w.viewable && !w.iconic; }, "shown again");
    wait_for(".main-head h1", "收件箱");
    wait_for("aside.detail .detail-subject", kAlertSubject);
    wait_for(".mail-modal .mail-modal-subject", kAlertSubject);
    window_shot("desktop-14-opened-from-notification.png");
    // Read, the mail is put away again; its drawer stays.
    click(".mail-modal-head .btn-ghost", "关闭");
    must(page().wait_until("return !document.querySelector('.mail-modal');", 10s),
         "the mail closed");
  } catch (const std::runtime_error&) {
  }
}

// With a Chinese input method the Enter that picks the characters is the composition's, not the
// user's "submit": WebKit hands it to the page marked composing, with the input methods' key code.
TEST_F(DesktopFlows, TheEnterThatEndsAnInputMethodCompositionSubmitsNothing) {
  try {
    ensure_mailbox();
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    must(page().switch_to(d_->main_handle), "main page");
    go("规则雀窝", "规则雀窝");
    click(".main-head .btn-primary", "新建规则");
    wait_for(".form-panel .dashboard-segment button", "自然描述");
    const std::string sentence = "来自 billing@shop.example 的账单请坦德尔忽略";
    const auto box = must(page().find(".form-panel input.wide"), "the rule sentence box");
    must(page().type(box, sentence), "type the sentence");
    JsonValue args = JsonValue::array();
    args.push(element_reference(box));
    must(page().execute(R"JS(
const box = arguments[0];
for (const type of ['keydown', 'keypress', 'keyup']) {
  box.dispatchEvent(new KeyboardEvent(type, { key: 'Enter', code: 'Enter', keyCode: 229,
    which: 229, isComposing: true, bubbles: true, cancelable: true }));
}
box.dispatchEvent(new CompositionEvent('compositionend', { data: '忽略', bubbles: true }));)JS",
                        std::move(args)),
         "an input method's Enter");
    std::this_thread::sleep_for(1s);
    const auto untouched = must(page().execute(R"JS(
return document.querySelectorAll('.candidate-card').length === 0 &&
  document.querySelector('.form-panel input.wide').value === arguments[0];)JS",
                                               args_of({sentence})),
                                "the box after the input method's Enter");
    EXPECT_TRUE(untouched.as_bool() && *untouched.as_bool())
        << "the input method's Enter submitted the sentence";
    window_shot("desktop-15-rule-sentence-ime.png");
    // A plain Enter, typed as the keyboard types it, does submit it.
    must(page().type(box, sentence + "\xee\x80\x87"), "type the sentence and Enter");
    toast("规则候选已生成");
    wait_for(".candidate-card");
  } catch (const std::runtime_error&) {
  }
}

// Chinese typed into the window as its user types it, through the run's input method: into the
// inbox's search, which then finds the mail, and into the editor's body, full-width punctuation
// included. With ibus it is pinyin composed into characters; otherwise the characters come
// straight from the keyboard (with XIM under a Chinese locale). All along the window draws what
// the page shows: after each key, on another screen, and once put away and shown again.
TEST_F(DesktopFlows, ChineseTypedIntoTheSearchAndTheEditorShowsInTheWindow) {
  // What is typed for each text, and what the field then holds.
  const bool pinyin = d_->input == "ibus";
  const auto type = [&](const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      EXPECT_TRUE(k == "space" || k == "comma" ? x().press(k) : x().type(k)) << k;
    }
  };
  // Waits until the screen shows something else in the part than `before`.
  const auto screen_changes = [&](const XWindowInfo& part, const std::vector<uint32_t>& before) {
    return eventually([&] { return x().pixels(part) != before; }, 20);
  };
  try {
    ensure_mailbox();
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable && !w.iconic; });
    if (pinyin) {
      ASSERT_NO_FATAL_FAILURE(use_ibus_engine("libpinyin"));
    }
    // The other flows type with the plain engine again, however this one ends.
    struct AtEnd {
      std::function<void()> run;
      ~AtEnd() {
        if (run) run();
      }
    } plain_engine{pinyin ? std::function<void()>([this] { use_ibus_engine("xkb:us::eng"); })
                          : std::function<void()>()};
    go("收件箱", "收件箱");
    must(page().execute(R"JS(
window.__compositions = 0;
document.addEventListener('compositionend', () => { window.__compositions += 1; }, true);)JS"),
         "watch the compositions");
    if (!page().find("input.inbox-search-input", "", 1s)) click(".main-head .btn-ghost", "搜索");
    wait_for("input.inbox-search-input");
    must(page().execute("document.querySelector('input.inbox-search-input').value = '';"
                        "document.querySelector('input.inbox-search-input')"
                        ".dispatchEvent(new Event('input'));"),
         "an empty search");
    const XWindowInfo w = main_window();
    const XWindowInfo list = area(w.x + 260, w.y + 300, w.width - 300, 200);
    must(page().painted(), "a frame of the page");
    const auto all_rows = x().pixels(list);
    click_on_screen("input.inbox-search-input", true);
    type(pinyin ? std::vector<std::string>{"hetong", "space"} : std::vector<std::string>{"合同"});
    must(page().wait_until("return document.querySelector('input.inbox-search-input').value === "
                           "'合同';",
                           20s),
         "合同 in the search box");
    wait_for(".inbox-list-head .count", "1 封邮件");
    EXPECT_TRUE(screen_changes(list, all_rows)) << "the window did not show the search's rows";
    window_shot("desktop-34-chinese-search.png");

    // Another screen, asked for by the pointer: the window shows it.
    const auto shows_the_rules = [&](const std::string& when) {
      const XWindowInfo now = main_window();
      const XWindowInfo heading = area(now.x + 240, now.y + 90, 500, 60);
      must(page().painted(), "a frame of the page");
      const auto inbox_heading = x().pixels(heading);
      must(page().execute(R"JS(
for (const item of document.querySelectorAll('.nav-item')) {
  if (item.textContent.includes('规则雀窝')) item.setAttribute('data-flows-next', '');
})JS"),
           "the rules entry");
      click_on_screen(".nav-item[data-flows-next]");
      wait_for(".main-head h1", "规则雀窝");
      EXPECT_TRUE(screen_changes(heading, inbox_heading))
          << "the window still shows the inbox's heading " << when;
      go("收件箱", "收件箱");
    };
    shows_the_rules("after the search was typed");

    // The editor's body.
    click(".main-head .btn-primary", "写邮件");
    wait_for(".compose textarea.body-input");
    click_on_screen(".compose textarea.body-input", true);
    type(pinyin ? std::vector<std::string>{"nihao", "space", "comma", "hetong", "space"}
                : std::vector<std::string>{"你好，合同"});
    must(page().wait_until("return document.querySelector('.compose textarea.body-input').value "
                           "=== '你好，合同';",
                           20s),
         "你好，合同 in the body");
    if (pinyin) {
      const auto composed = must(page().execute("return window.__compositions;"), "compositions");
      EXPECT_NE(composed.dump(), "0") << "ibus composed nothing in the page";
    }
    window_shot("desktop-35-chinese-body.png");

    click(".compose button", "取消");
    click(".confirm-panel button", "不保存");
    must(page().wait_until("return !document.querySelector('.compose');", 20s), "editor closed");

    // Put away by −, shown again from the tray: drawn, not an empty or black window.
    click_on_screen(".titlebar .win-btn:first-child");
    main_becomes([](const XWindowInfo& shown) { return !shown.viewable; }, "put away");
    std::string why;
    if (auto item = d_->tray ? d_->tray->wait_for_item(5000) : std::nullopt) {
      ASSERT_TRUE(d_->tray->activate(*item, "SecondaryActivate", why)) << why;
    } else {
      x().activate(main_window().id);
    }
    main_becomes([](const XWindowInfo& shown) { return shown.viewable && !shown.iconic; },
                 "shown again");
    must(page().painted(), "a frame of the page");
    EXPECT_TRUE(eventually([&] { return !x().looks_empty(main_window()); }, 20))
        << "the window is one colour after it came back";
    shows_the_rules("after the window came back");
    window_shot("desktop-36-chinese-after-the-tray.png");
  } catch (const std::runtime_error&) {
  }
}

// Where the main page is, as it shows it: the screen's title, the mail open in its drawer, and
// what the editor of the mail being written holds.
constexpr const char* kWhereScript = R"JS(
const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
const value = (selector) => document.querySelector(selector)?.value ?? null;
return JSON.stringify([
  text('.main-head h1'),
  text('aside.detail .detail-subject'),
  value('.compose input.mono'),
  value('.compose input[placeholder="主题不能为空"]'),
  value('.compose textarea.body-input'),
]);)JS";

// A reload of the page, asked for or after its web process crashed (the program loads the page
// again then), comes back to the screen, the open mail and the mail being written, as typed.
TEST_F(DesktopFlows, AReloadComesBackToTheScreenTheOpenMailAndWhatWasTyped) {
  const std::string wanted =
      args_of({"收件箱", kOpenedSubject, kDraftTo, kDraftSubject, kDraftBody}).dump();
  std::string seen;
  // Whether the page shows `wanted` within the time; `seen` is what it showed last.
  const auto shows_where_it_was = [&](double seconds) {
    return eventually(
        [&] {
          auto where = page().execute(kWhereScript);
          seen = where ? (where->is_string() ? *where->as_string() : where->dump()) : where.error();
          const auto parsed = parse_json_value(seen);
          return parsed && parsed->dump() == wanted;
        },
        seconds);
  };
  try {
    ensure_mailbox();
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    go("收件箱", "收件箱");
    click(".decision-row", kOpenedSubject);
    wait_for(".detail .detail-subject", kOpenedSubject);
    click(".main-head .btn-primary", "写邮件");
    wait_for(".compose");
    fill(".compose", "收件人（To）", kDraftTo);
    fill(".compose", "主题", kDraftSubject);
    fill(".compose", "正文", kDraftBodyTyped);
    ASSERT_TRUE(shows_where_it_was(10)) << "typed: " << seen;
    window_shot("desktop-17-typed-before-reload.png");

    must(page().execute("window.__sameDocument = true;"), "mark the document");
    must(page().refresh(), "reload the page");
    must(page().wait_until("return window.__sameDocument === undefined;", 60s), "a new document");
    EXPECT_TRUE(shows_where_it_was(60)) << "after a reload: " << seen;
    window_shot("desktop-18-after-reload.png");

    const std::vector<pid_t> processes = page_processes(d_->app);
    ASSERT_FALSE(processes.empty()) << "no web process of the program's pages";
    for (const pid_t p : processes) kill(p, SIGKILL);
    // The driver's session ends with the pages it drove; a new one finds them loaded again.
    const std::string attached = start_driver(d_);
    ASSERT_TRUE(attached.empty()) << "no driver session after the crash: " << attached;
    must(page().switch_to(d_->main_handle), "main page");
    EXPECT_TRUE(shows_where_it_was(60)) << "after the page's web process crashed: " << seen;
    main_becomes([](const XWindowInfo& w) { return w.viewable; }, "still shown");
    window_shot("desktop-19-after-page-crash.png");
  } catch (const std::runtime_error&) {
  }
}

// The window takes no keys of its own: Esc, Ctrl+F, Ctrl+W, Ctrl+Q, the arrows and Enter typed into
// it as a keyboard types them leave the editor, the drawer, the screen and the window as they
// were. The editor is closed by its own button, which asks first about what was typed.
TEST_F(DesktopFlows, TheWindowTakesNoKeysOfItsOwn) {
  try {
    ensure_mailbox();
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    go("收件箱", "收件箱");
    if (!page().find(".compose", "", 1s)) {
      click(".main-head .btn-primary", "写邮件");
      fill(".compose", "主题", kDraftSubject);
    }
    if (!page().find("aside.detail", "", 1s)) click(".decision-row", kOpenedSubject);
    wait_for("aside.detail .detail-subject", kOpenedSubject);
    x().activate(main_window().id);
    ASSERT_TRUE(eventually(
        [&] {
          const auto active = x().active_window();
          return active && active->title == kMainTitle;
        },
        20))
        << "the main window never became the active one";
    must(page().execute("document.activeElement?.blur();"), "no field focused");

    for (const char* key : {"Escape", "ctrl+f", "Down", "Return", "Escape", "ctrl+w", "ctrl+q"}) {
      ASSERT_TRUE(x().press(key)) << key;
    }
    // Keys are handled in the order typed: once one more has reached the page, all have.
    must(page().execute(R"JS(
window.__keysSeen = 0;
document.addEventListener('keydown', () => { window.__keysSeen += 1; }, { once: true });)JS"),
         "watch the keys");
    ASSERT_TRUE(x().press("shift"));
    must(page().wait_until("return window.__keysSeen === 1;", 20s), "the keys reached the page");
    std::this_thread::sleep_for(kPaint);
    const auto where = must(page().execute(R"JS(
return JSON.stringify([
  document.querySelector('.main-head h1')?.textContent.trim() ?? null,
  !!document.querySelector('.compose'),
  !!document.querySelector('.confirm-panel'),
  document.querySelector('aside.detail .detail-subject')?.textContent.trim() ?? null,
  !!document.querySelector('.mail-modal'),
]);)JS"),
                            "where the page is");
    EXPECT_EQ(where.is_string() ? *where.as_string() : where.dump(),
              fmt::format(R"(["收件箱",true,false,"{}",false])", kOpenedSubject));
    EXPECT_EQ(waitpid(d_->app, nullptr, WNOHANG), 0) << "the program ended on a key";
    main_becomes([](const XWindowInfo& w) { return w.viewable && !w.iconic; }, "still shown");
    window_shot("desktop-20-keys-leave-the-window-as-it-was.png");

    // 取消 asks before what was typed is dropped.
    click(".compose button", "取消");
    wait_for(".confirm-panel button", "不保存", 20s);
    // The question fades in.
    std::this_thread::sleep_for(1s);
    window_shot("desktop-21-cancel-asks-about-the-draft.png");
    // It takes no key either.
    ASSERT_TRUE(x().press("Escape"));
    ASSERT_TRUE(x().press("Return"));
    std::this_thread::sleep_for(kPaint);
    wait_for(".confirm-panel button", "不保存", 5s);
    click(".confirm-panel button", "不保存");
    must(page().wait_until("return !document.querySelector('.compose');", 20s), "editor closed");
    click("aside.detail .detail-close");
    must(page().wait_until("return !document.querySelector('aside.detail');", 20s),
         "drawer closed by its button");
  } catch (const std::runtime_error&) {
  }
}

// The alert comes as a bubble and as a desktop notification at once; the user opens the mail
// from the notification. Its bubble leaves the stack then, rather than waiting there for its
// time-out (which would count the mail as ignored).
TEST_F(DesktopFlows, OpeningAMailFromItsNotificationTakesItsBubbleAway) {
  try {
    ensure_notify_rule();
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    must(page().switch_to(d_->main_handle), "main page");
    go("收件箱", "收件箱");
    const std::string subject = "机房温度告警 · 五号机柜";
    std::string why;
    ASSERT_TRUE(d_->dovecot->seed(kUser,
                                  mail("机房监控", std::string("monitor@") + kWatchedDomain,
                                       subject, "五号机柜进风温度 43°C，超过阈值。", 0),
                                  why))
        << why;
    const size_t toasts_before = d_->notifications->calls().size();
    click(".main-head .btn-ghost", "同步全部");
    must(page().switch_to(d_->bubble_handle), "bubble page");
    wait_for(".bubble .bubble-title", subject, 90s);
    std::optional<testing::NotifyCall> toast;
    ASSERT_TRUE(eventually(
        [&] {
          const auto calls = d_->notifications->calls();
          if (calls.size() <= toasts_before) return false;
          toast = calls.back();
          return true;
        },
        30))
        << "no desktop notification of the second alert";
    // Opened at once from the notification: the bubble has most of its 12 s still to go.
    ASSERT_TRUE(d_->notifications->invoke_action(toast->id, "default", why)) << why;
    // Gone from the stack: a card still there, or one still on its way out (which a window that
    // was hidden meanwhile never finishes drawing), would be the mail's.
    must(page().wait_until(R"JS(
return ![...document.querySelectorAll('.bubble:not(.bubble-leave-active) .bubble-title')]
  .some((t) => t.textContent.includes(arguments[0]));)JS",
                           5s, args_of({subject})),
         "the opened mail's bubble leaving the stack");
    must(page().switch_to(d_->main_handle), "main page");
    wait_for("aside.detail .detail-subject", subject);
    screen_shot("desktop-25-opened-from-notification-bubble-gone.png", true);
    click(".mail-modal-head .btn-ghost", "关闭");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(DesktopFlows, TheWindowResizesFromItsEdgesAndMaximisesFromItsTitleBarOrTheWindowManager) {
  try {
    ensure_mailbox();
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable && !w.maximized; });
    const XWindowInfo before = main_window();
    // The right edge, dragged 120 px out; then the bottom right corner, 60 px in both ways.
    ASSERT_TRUE(x().drag(before.x + before.width - 2, before.y + before.height / 2,
                         before.x + before.width + 118, before.y + before.height / 2));
    main_becomes(
        [&](const XWindowInfo& w) {
          return std::abs(w.width - (before.width + 120)) <= 4 && w.height == before.height;
        },
        "120 px wider");
    window_shot("desktop-26-resized-from-the-edge.png");
    const XWindowInfo wider = main_window();
    ASSERT_TRUE(x().drag(wider.x + wider.width - 2, wider.y + wider.height - 2,
                         wider.x + wider.width - 62, wider.y + wider.height - 62));
    main_becomes(
        [&](const XWindowInfo& w) {
          return std::abs(w.width - (wider.width - 60)) <= 4 &&
                 std::abs(w.height - (wider.height - 60)) <= 4;
        },
        "60 px smaller both ways");
    const XWindowInfo normal = main_window();

    // A double click on the title bar maximises the window to the screen, another restores it.
    const auto [tx, ty] = on_screen(".titlebar .title-text");
    ASSERT_TRUE(x().double_click_at(tx, ty));
    main_becomes(
        [&](const XWindowInfo& w) {
          return w.maximized && w.x == 0 && w.y == 0 && w.width == x().screen_width() &&
                 w.height == x().screen_height();
        },
        "maximised by a double click on its title bar");
    x().park_pointer();
    window_shot("desktop-27-maximised.png");
    const auto [mx, my] = on_screen(".titlebar .title-text");
    ASSERT_TRUE(x().double_click_at(mx, my));
    const auto restored = [&](const XWindowInfo& w) {
      return !w.maximized && w.x == normal.x && w.y == normal.y && w.width == normal.width &&
             w.height == normal.height;
    };
    main_becomes(restored, "restored by another double click");
    x().park_pointer();
    // The window manager's own maximise (its menu or keys) works on the window as well.
    x().maximize(main_window().id, true);
    main_becomes([&](const XWindowInfo& w) { return w.maximized && w.width == x().screen_width(); },
                 "maximised by the window manager");
    x().maximize(main_window().id, false);
    main_becomes(restored, "restored by the window manager");
    // The title bar has its two buttons, − and ×, and no other.
    const auto buttons =
        must(page().execute("return [...document.querySelectorAll('.titlebar button')]"
                            ".map((b) => b.title).join('|');"),
             "the title bar's buttons");
    EXPECT_EQ(buttons.is_string() ? *buttons.as_string() : buttons.dump(), "最小化到托盘|关闭");
    window_shot("desktop-28-restored.png");
  } catch (const std::runtime_error&) {
  }
}

// No compositor here: a notification that closes over the window uncovers a part of it, which
// the window paints again at once, without the pointer passing over it.
TEST_F(DesktopFlows, TheWindowPaintsAgainWhatAWindowOverItUncovered) {
  try {
    ensure_mailbox();
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    go("规则雀窝", "规则雀窝");
    must(page().painted(), "a frame of the page");
    const XWindowInfo w = main_window();
    // The names of the sidebar's list, which stay as they are: looked at until they have held
    // still for a second (two looks a tenth of a second apart could agree while a loaded machine
    // was still drawing them). The counts beside them are left out: on a loaded machine the
    // background pass was still filing mail, and a count changed under the window.
    const XWindowInfo part = area(w.x + 20, w.y + 240, 150, 300);
    std::vector<uint32_t> before;
    auto still_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
          auto now = x().pixels(part);
          if (now.empty() || now != before) {
            before = std::move(now);
            still_since = std::chrono::steady_clock::now();
            return false;
          }
          return std::chrono::steady_clock::now() - still_since >= 1s;
        },
        30))
        << "the sidebar does not hold still";
    x().cover(part, 1.5);
    // Painted again as soon as the window is gone; on a loaded machine that took longer than the
    // five seconds this once allowed, so the wait is for the pixels, up to half a minute (a
    // window that never paints again still fails).
    size_t differing = before.size();
    const bool painted = eventually(
        [&] {
          const auto now = x().pixels(part);
          if (now.size() != before.size()) return false;
          differing = 0;
          for (size_t i = 0; i < now.size(); ++i) differing += now[i] != before[i];
          return differing == 0;
        },
        30);
    screen_shot("desktop-29-after-a-window-over-it.png", false);
    EXPECT_TRUE(painted) << differing << " of " << before.size()
                         << " pixels still differ from before the window came over it";
  } catch (const std::runtime_error&) {
  }
}

// The page's context menu is the program's: what it offers edits, copies and selects; a link of a
// mail copies its own address.
TEST_F(DesktopFlows, ContextMenusOfferNoBrowserNavigationAndCopyALinksOwnAddress) {
  try {
    ensure_mailbox();
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    must(page().switch_to(d_->main_handle), "main page");

    // A text field: copying, pasting and selecting.
    go("雀语", "雀语");
    const auto [fx, fy] = on_screen("input.tandchat-input");
    ASSERT_TRUE(x().click_at(fx, fy));
    ASSERT_TRUE(x().right_click_at(fx, fy));
    const auto field = context_menu("the chat box");
    std::set<std::string> offered;
    for (const auto& e : field) offered.insert(e.name);
    for (const char* wanted : {"Paste", "Select All"}) {
      EXPECT_TRUE(offered.contains(wanted))
          << "the chat box's menu lacks " << wanted << ": " << names_of(field);
    }
    screen_shot("desktop-30-field-menu.png", false);
    close_menu();
    // A build with developer tools offers its inspector too.
    const bool inspector = offered.contains("Inspect Element");

    // The page itself: nothing, or the inspector alone. A menu that shows is closed before the
    // next click, which it would otherwise take to close itself, however slowly it came.
    const auto [bx, by] = on_screen(".main-head h1");
    ASSERT_TRUE(x().right_click_at(bx + 300, by));
    if (inspector) {
      for (const auto& e : context_menu("the page")) {
        EXPECT_EQ(e.name, "Inspect Element") << "the page's own menu offers " << e.name;
      }
      close_menu();
    } else if (const auto blank = shown_menu(kAppName, 3)) {
      for (const auto& e : *blank) {
        EXPECT_EQ(e.role, "separator") << "the page's own menu offers " << e.name;
      }
      close_menu();
    }

    // A link in an HTML mail.
    std::string why;
    ASSERT_TRUE(d_->dovecot->seed(kUser, html_mail(kNewsletterSubject, kNewsletterLink, 1), why))
        << why;
    go("收件箱", "收件箱");
    click(".main-head .btn-ghost", "同步全部");
    click(".decision-row", kNewsletterSubject);
    wait_for(".detail .detail-subject", kNewsletterSubject);
    click(".detail .btn-ghost", "查看完整");
    // However this flow ends, the mail's window is closed: the next flows start on the screens.
    struct CloseMail {
      WebDriverClient& page;
      ~CloseMail() {
        (void)page.execute("document.querySelector('.mail-modal-head .btn-ghost')?.click();");
      }
    } close_mail{page()};
    // The frame's document is handed over and loaded; its link fills its top left.
    must(page().wait_until("const f = document.querySelector('.mail-modal iframe');"
                           "return !!f && !!f.getAttribute('src');",
                           30s),
         "the mail's frame");
    const auto [fx0, fy0] = on_screen(".mail-modal iframe");
    const auto frame = must(page().execute(R"JS(
const r = document.querySelector('.mail-modal iframe').getBoundingClientRect();
return [Math.round(r.width / 2), Math.round(r.height / 2)];)JS"),
                            "the frame's size");
    double half_width = 0, half_height = 0;
    (*frame.as_array())[0].number_as_double(half_width);
    (*frame.as_array())[1].number_as_double(half_height);
    const int lx = fx0 - static_cast<int>(half_width) + 160;
    const int ly = fy0 - static_cast<int>(half_height) + 30;
    window_shot("desktop-31-html-mail.png");
    // The link is under the pointer once the frame's document is loaded and drawn, which the
    // page cannot tell (the frame is sandboxed, its document closed to the page): the right-click
    // is made again, any other menu closed first, until the menu it opens is the link's. A fixed
    // two seconds was all the frame had before.
    std::vector<MenuEntry> link;
    const MenuEntry* copy = nullptr;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      ASSERT_TRUE(x().right_click_at(lx, ly));
      if (const auto shown = shown_menu(kAppName, 5)) {
        link.clear();
        for (const auto& entry : *shown) {
          if (entry.role != "separator") link.push_back(entry);
        }
        for (const auto& e : link) {
          if (e.name.find("Link") != std::string::npos ||
              e.name.find("链接") != std::string::npos) {
            copy = &e;
          }
        }
        if (copy) break;
        close_menu();
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_NE(copy, nullptr) << "the link's menu offers no copy of its address: " << names_of(link);
    for (const auto& e : link) {
      EXPECT_FALSE(kBrowserEntries.contains(e.name)) << "the link's menu offers " << e.name;
    }
    EXPECT_EQ(link.size(), inspector ? 2u : 1u)
        << "the link's menu offers more than copying its address: " << names_of(link);
    screen_shot("desktop-32-link-menu.png", false);
    ASSERT_TRUE(x().click_at(copy->x + copy->width / 2, copy->y + copy->height / 2));
    const auto copied = x().clipboard_text(5);
    ASSERT_TRUE(copied.has_value()) << "nothing on the clipboard";
    EXPECT_EQ(*copied, kNewsletterLink);
    click(".mail-modal-head .btn-ghost", "关闭");
  } catch (const std::runtime_error&) {
  }
}

// The configuration export holds the Chinese of the channels and rules as it is, in UTF-8.
TEST_F(DesktopFlows, TheSettingsExportWritesChineseAsItIs) {
  try {
    ensure_notify_rule();
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    must(page().switch_to(d_->main_handle), "main page");
    go("系统设置", "系统设置");
    // Something of the user's own, in Chinese with full-width punctuation, saved first.
    const std::string about = "我是王小明，负责华东区的合同审批。";
    fill(".main-body", "自我介绍（AI 起草时引用）", about);
    click(".main-head button", "保存修改");
    toast("设置已保存");
    click("button.btn-ghost", "导出配置");
    std::optional<XWindowInfo> dialog;
    ASSERT_TRUE(eventually([&] { return (dialog = dialog_on_screen()).has_value(); }, 30))
        << "no save dialog on the screen";
    EXPECT_TRUE(dialog->title.starts_with("保存导出文件：tandrel-config-")) << dialog->title;
    ASSERT_TRUE(has_focus(*dialog)) << "the save dialog never took the keyboard focus";
    ASSERT_TRUE(x().press("Return"));
    fs::path saved;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& entry : fs::directory_iterator(d_->downloads)) {
            if (entry.path().filename().string().starts_with("tandrel-config-") &&
                fs::file_size(entry.path()) > 0) {
              saved = entry.path();
              return true;
            }
          }
          return false;
        },
        30))
        << "nothing saved in " << d_->downloads;
    const std::string text = read_file(saved);
    EXPECT_NE(text.find("桌面气泡"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find(about), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text.substr(0, 400);
    EXPECT_TRUE(parse_json_value(text).has_value());
    toast("配置已导出");
  } catch (const std::runtime_error&) {
  }
}

// The panel that shows the tray icon crashes (or restarts) while the window waits in the tray:
// the window comes back into the task bar, where the user finds it, instead of being lost until
// the program is started again.
TEST_F(DesktopFlows, AWindowInTheTrayComesBackWhenThePanelGoes) {
  try {
    ensure_mailbox();
    ASSERT_TRUE(d_->tray) << "the tray watcher is gone already";
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    click_on_screen(".titlebar .win-btn.close");
    main_becomes([](const XWindowInfo& w) { return !w.viewable && !w.iconic; }, "hidden");

    d_->tray.reset();
    main_becomes(
        [](const XWindowInfo& w) {
          return w.listed && !w.skip_taskbar && (w.viewable || w.iconic);
        },
        "back in the task bar");
    // A click on its task bar entry.
    x().click_task_bar_entry(main_window().id);
    main_becomes([](const XWindowInfo& w) { return w.viewable && !w.iconic; }, "restored");
    window_shot("desktop-16-restored-after-the-panel-went.png");

    // The panel is started again; the window goes to the tray, the panel is killed and started
    // once more (the tray icon is there again), and the window's task bar entry still brings the
    // window back.
    std::string why;
    const auto panel_back = [&] {
      d_->tray = testing::StatusNotifierWatcherPeer::start(why);
      ASSERT_TRUE(d_->tray) << "the panel did not come back: " << why;
      ASSERT_TRUE(d_->tray->wait_for_item(20000).has_value())
          << "the tray icon did not come back with the panel";
    };
    ASSERT_NO_FATAL_FAILURE(panel_back());
    click_on_screen(".titlebar .win-btn.close");
    main_becomes([](const XWindowInfo& w) { return !w.viewable && !w.iconic; }, "in the tray");
    d_->tray.reset();
    main_becomes([](const XWindowInfo& w) { return w.listed && w.iconic; },
                 "minimised in the task bar while the panel is gone");
    ASSERT_NO_FATAL_FAILURE(panel_back());
    x().click_task_bar_entry(main_window().id);
    main_becomes([](const XWindowInfo& w) { return w.viewable && !w.iconic; },
                 "restored from its task bar entry after the panel came back");
    screen_shot("desktop-16b-restored-after-the-panel-came-back.png", true);
  } catch (const std::runtime_error&) {
  }
}

// An HTML mail whose markup a parser building the frame reads as live content while an inert
// reading of it shows nothing: a declarative shadow root holding a hint and a frame, and MathML
// that reads back as a hint once written out. Opened in the window's preview, it makes no
// connection to the host it names.
TEST_F(DesktopFlows, AnHtmlMailsHiddenMarkupReachesNoHostFromThePreview) {
  try {
    ensure_mailbox();
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    must(page().switch_to(d_->main_handle), "main page");
    ConnectionCounter counter;
    ASSERT_NE(counter.port(), 0) << "no loopback listener";
    const std::string host = fmt::format("http://127.0.0.1:{}", counter.port());
    const std::string subject = "图文通讯 · 六月刊";
    const std::string html =
        "<p>六月刊正文</p>"
        "<template shadowrootmode=\"open\"><link rel=\"preconnect\" href=\"" +
        host + "\"><iframe src=\"" + host +
        "/shadow\"></iframe></template>"
        "<math><mtext><table><mglyph><style><!--</style><link rel=\"preconnect\" href=\"" +
        host + "/mglyph\">--></style></mglyph></table></mtext></math>";
    std::string message = mail("通讯", "news@example.test", subject, html, 0);
    const std::string plain = "Content-Type: text/plain; charset=utf-8";
    message.replace(message.find(plain), plain.size(), "Content-Type: text/html; charset=utf-8");
    std::string why;
    ASSERT_TRUE(d_->dovecot->seed(kUser, message, why)) << why;

    go("收件箱", "收件箱");
    click(".main-head .btn-ghost", "同步全部");
    click(".decision-row", subject);
    wait_for(".detail .detail-subject", subject);
    click(".detail-section-head button", "查看完整");
    // The frame is loaded from the shell's own address once the page has built its document.
    must(
        page().wait_until("const f = document.querySelector('.mail-modal iframe.mail-html-frame');"
                          "return !!f && (f.getAttribute('src') || '').startsWith('/mail-frame/');",
                          30s),
        "the mail's frame");
    // Hints are acted on while the frame's document is read; a few seconds cover a loaded
    // machine.
    std::this_thread::sleep_for(3s);
    window_shot("desktop-17-html-mail-preview.png");
    EXPECT_EQ(counter.count(), 0) << "the preview connected to the host the mail names";
    click(".mail-modal-head button", "关闭");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(DesktopFlows, WithoutATrayTheWindowStaysInTheTaskBarAndCloseMinimisesIt) {
  try {
    ensure_mailbox();
    ensure_shown([](const XWindowInfo& w) { return w.viewable; });
    // The panel quits: nothing shows the tray icon any more.
    d_->tray.reset();
    main_becomes([](const XWindowInfo& w) { return w.listed && !w.skip_taskbar; },
                 "back in the task bar");

    must(page().switch_to(d_->main_handle), "main page");
    click_on_screen(".titlebar .win-btn.close");
    main_becomes([](const XWindowInfo& w) { return w.iconic && w.listed && !w.viewable; },
                 "minimised in the task bar");
    screen_shot("desktop-11-minimised.png", false);
    // A click on its task bar entry.
    x().click_task_bar_entry(main_window().id);
    main_becomes([](const XWindowInfo& w) { return w.viewable && !w.iconic; }, "restored");

    x().close(main_window().id);
    main_becomes([](const XWindowInfo& w) { return w.iconic && w.listed; },
                 "minimised by the window manager's close");
    x().click_task_bar_entry(main_window().id);
    main_becomes([](const XWindowInfo& w) { return w.viewable && !w.iconic; }, "restored");
    screen_shot("desktop-12-restored.png", true);
  } catch (const std::runtime_error&) {
  }
}

// More mail on the server than a first sync takes, and the cache cleared: after the next sync the
// mailbox's card says how many older mails stayed there, and how to bring them in.
TEST_F(DesktopFlows, TheCardSaysWhatAFirstSyncLeftOnTheServer) {
  try {
    ensure_mailbox();
    ensure_shown([](const XWindowInfo& w) { return w.viewable && !w.iconic; });
    std::string why;
    for (int i = 1; i <= 60; ++i) {
      ASSERT_TRUE(d_->dovecot->seed(
          kUser,
          mail("通知中心", "notice@example.test", "批量通知 " + std::to_string(i), "一条通知。", 1),
          why))
          << why;
    }
    go("邮箱账户", "邮箱账户");
    click(".mailbox-head-actions button", "清空缓存");
    click(".confirm-panel .confirm-ok", "清空缓存");
    toast("可重新同步拉取");
    must(page().wait_until("return !document.querySelector('.confirm-mask');", 30s),
         "the confirmation gone");
    go("收件箱", "收件箱");
    click(".main-head .btn-ghost", "同步全部");
    toast("同步完成，新增 50 封");
    go("邮箱账户", "邮箱账户");
    wait_for(".mailbox-card .mailbox-left-on-server",
             "封较早的邮件没有下载（首次同步只取最新的 50 封）");
    must(page().execute("document.querySelector('.mailbox-left-on-server')"
                        ".scrollIntoView({block: 'center'}); return true;"),
         "the card in view");
    window_shot("desktop-12-mail-left-on-server.png");
  } catch (const std::runtime_error&) {
  }
}

// Moved and made smaller, the window is left so when the program ends; the next start finds the
// data as it was and puts the window centred on the screen again, at its first size, keeping no
// file of where it was.
TEST_F(DesktopFlows, TheProgramStartsAgainOnItsDataWithTheWindowCentred) {
  try {
    ensure_mailbox();
    must(page().switch_to(d_->main_handle), "main page");
    ensure_shown([](const XWindowInfo& w) { return w.viewable && !w.iconic && !w.maximized; });
    const XWindowInfo before = main_window();
    const auto [tx, ty] = on_screen(".titlebar .title-text");
    ASSERT_TRUE(x().drag(tx, ty, tx - 120, ty + 90));
    main_becomes([&](const XWindowInfo& w) { return w.x <= before.x - 100; }, "moved left");
    const XWindowInfo moved = main_window();
    ASSERT_TRUE(x().drag(moved.x + moved.width - 2, moved.y + moved.height - 2,
                         moved.x + moved.width - 102, moved.y + moved.height - 62));
    main_becomes([&](const XWindowInfo& w) { return w.width <= moved.width - 90; }, "smaller");

    kill(d_->app, SIGTERM);
    int status = 0;
    const bool ended =
        eventually([&] { return waitpid(d_->app, &status, WNOHANG) == d_->app; }, 30);
    ASSERT_TRUE(ended) << "still running 30 s after SIGTERM\n" << d_->app_log();
    d_->app = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(fs::exists(d_->folder.path / "data" / "window-state.json"));

    const std::string broken = launch(d_);
    ASSERT_TRUE(broken.empty()) << "the second start did not come up: " << broken;
    main_becomes([](const XWindowInfo& w) { return w.viewable; }, "shown after the second start");
    // Centred on the screen, as large as at the first start.
    main_becomes(
        [&](const XWindowInfo& w) {
          return w.width == kFirstWidth && w.height == kFirstHeight &&
                 std::abs(w.x - (x().screen_width() - w.width) / 2) <= 1 &&
                 std::abs(w.y - (x().screen_height() - w.height) / 2) <= 1;
        },
        "centred at its first size");
    must(page().wait_until("const b = [...document.querySelectorAll('.nav-item')].find((n) => "
                           "n.textContent.includes('邮箱账户'))?.querySelector('.nav-badge');"
                           "return !!b && b.textContent.trim() === '1';",
                           120s),
         "the mailbox of the first run");
    screen_shot("desktop-22-centred-at-the-next-start.png", true);
  } catch (const std::runtime_error&) {
  }
}

TEST_F(DesktopFlows, EndsCleanlyWhenAskedTo) {
  kill(d_->app, SIGTERM);
  int status = 0;
  const bool ended = eventually([&] { return waitpid(d_->app, &status, WNOHANG) == d_->app; }, 30);
  ASSERT_TRUE(ended) << "still running 30 s after SIGTERM";
  d_->app = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << d_->app_log();
}

// ------------------------------------------------------------------ the window at scale 2

// A screen of 1920 x 1080 pixels at a scale of 2 (GDK_SCALE=2, as a HiDPI desktop sets it): 960 x
// 540 logical pixels, less than the window's usual minimum. No tray here. The program starts on
// it twice, as on two days of the user's.
class DesktopAtScaleTwo : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  void SetUp() override {
    for (const char* program : {"WebKitWebDriver", "xdotool", "dbus-daemon"}) {
      if (!testing::on_path(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_FALSE(folder_.path.empty());
    logs_ = folder_.path / "logs";
    std::string why;
    auto x = XDesktop::start(logs_, why, kWidth, kHeight);
    if (!x && why.ends_with("not installed")) GTEST_SKIP() << why;
    ASSERT_TRUE(x) << why;
    x_.emplace(std::move(*x));
    auto keyring = testing::SecretServicePeer::start(why);
    if (!keyring) GTEST_SKIP() << "no private keyring: " << why;
    keyring_.emplace(std::move(*keyring));
  }
  void TearDown() override {
    stop();
    if (HasFailure()) {
      fmt::print(stderr, "desktop at scale 2: logs kept in {}\n", logs_.string());
      folder_.keep = true;
    }
  }

  // Starts the program and its driver, and waits for the main page's title bar.
  void start(int run) {
    const fs::path home = folder_.path / "home";
    fs::create_directories(home / ".config");
    const fs::path runtime = folder_.path / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const uint16_t inspector = free_port();
    const uint16_t driver_port = free_port();
    app_ = spawn_logged(
        {TANDREL_FLOWS_BINARY, "--shell=gtk", "--automation", "--data-dir",
         (folder_.path / "data").string()},
        logs_ / fmt::format("tandrel-{}.log", run),
        {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_DATA_HOME=" + (home / ".local/share").string(),
         "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
         "GDK_SCALE=2", "TANDREL_OPENAI_API_KEY=", "OPENAI_API_KEY=",
         "TANDREL_OSTIVANE_ACCOUNT_URL=http://127.0.0.1:9",
         "TANDREL_OSTIVANE_TANDREL_URL=http://127.0.0.1:9",
         "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector),
         "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1",
         "ASAN_OPTIONS=detect_leaks=0", "GTK_USE_PORTAL=0"});
    driver_ = spawn_logged({"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                            "--target=127.0.0.1:" + std::to_string(inspector)},
                           logs_ / fmt::format("webdriver-{}.log", run));
    page_ = std::make_unique<WebDriverClient>(driver_port);
    auto started = page_->start_session(120s);
    ASSERT_TRUE(started) << started.error();
    auto handles = page_->window_handles();
    ASSERT_TRUE(handles) << handles.error();
    for (const auto& handle : *handles) {
      (void)page_->switch_to(handle);
      auto bubble = page_->execute("return location.search.includes('window=bubble');");
      if (bubble && bubble->as_bool() && !*bubble->as_bool()) break;
    }
    ASSERT_TRUE(page_->find(".titlebar .win-btn.close", "", 120s)) << "no title bar";
  }
  // Ends the program as the system does at logout, and waits for it.
  void stop() {
    page_.reset();
    if (driver_ > 0) testing::stop_process(std::exchange(driver_, -1));
    if (app_ > 0) {
      kill(app_, SIGTERM);
      int status = 0;
      if (!eventually([&] { return waitpid(app_, &status, WNOHANG) == app_; }, 30)) {
        kill(-app_, SIGKILL);
        waitpid(app_, nullptr, 0);
        ADD_FAILURE() << "still running 30 s after SIGTERM";
      }
      app_ = -1;
    }
  }

  // The main window once it is on the screen.
  XWindowInfo main_window() {
    std::optional<XWindowInfo> w;
    if (!eventually(
            [&] {
              w = x_->window_titled(kMainTitle);
              return w && w->viewable;
            },
            30)) {
      throw std::runtime_error("the main window is not on the screen");
    }
    return *w;
  }
  template <class F>
  void main_becomes(F check, const std::string& what) {
    if (!eventually(
            [&] {
              auto w = x_->window_titled(kMainTitle);
              return w && check(*w);
            },
            20)) {
      throw std::runtime_error("the main window never became " + what);
    }
  }
  // Where the middle of the element is on the screen (the page's CSS pixels times the scale),
  // which must be where a click there reaches it.
  std::pair<int, int> on_screen(const std::string& selector) {
    const auto element = page_->find(selector);
    if (!element) throw std::runtime_error("no " + selector);
    JsonValue args = JsonValue::array();
    args.push(element_reference(*element));
    const auto centre = page_->execute(R"JS(
const r = arguments[0].getBoundingClientRect();
const x = r.x + r.width / 2, y = r.y + r.height / 2;
const hit = document.elementFromPoint(x, y);
const reached = !!hit && (hit === arguments[0] || arguments[0].contains(hit));
return [x * devicePixelRatio, y * devicePixelRatio, reached ? 1 : 0, devicePixelRatio];)JS",
                                       std::move(args));
    if (!centre || !centre->as_array() || centre->as_array()->size() != 4) {
      throw std::runtime_error("no place for " + selector);
    }
    double cx = 0, cy = 0, reached = 0, ratio = 0;
    const auto& xy = *centre->as_array();
    xy[0].number_as_double(cx);
    xy[1].number_as_double(cy);
    xy[2].number_as_double(reached);
    xy[3].number_as_double(ratio);
    EXPECT_EQ(ratio, 2) << "the page is not drawn at scale 2";
    EXPECT_EQ(reached, 1) << selector << " is not where a click reaches it";
    const XWindowInfo w = main_window();
    return {w.x + static_cast<int>(cx), w.y + static_cast<int>(cy)};
  }
  void screen_shot(const std::string& name) {
    std::this_thread::sleep_for(1s);
    std::string why;
    EXPECT_TRUE(x_->screenshot(kScreenshots / name, why)) << why;
  }

  RunFolder folder_;
  fs::path logs_;
  std::optional<XDesktop> x_;
  std::optional<testing::SecretServicePeer> keyring_;
  pid_t app_ = -1;
  pid_t driver_ = -1;
  std::unique_ptr<WebDriverClient> page_;
};

TEST_F(DesktopAtScaleTwo, TheWindowFitsCanBeMadeSmallerAndStartsCentredAgain) {
  try {
    ASSERT_NO_FATAL_FAILURE(start(1));
    // The whole window is on the screen: 960 x 540 logical pixels at most.
    const XWindowInfo first = main_window();
    EXPECT_GE(first.x, 0);
    EXPECT_GE(first.y, 0);
    EXPECT_LE(first.x + first.width, kWidth);
    EXPECT_LE(first.y + first.height, kHeight);
    screen_shot("desktop-scale2-1-fits.png");

    // × is where the pointer reaches it; without a tray it puts the window in the task bar.
    const auto [cx, cy] = on_screen(".titlebar .win-btn.close");
    EXPECT_LT(cx, kWidth);
    EXPECT_LT(cy, kHeight);
    ASSERT_TRUE(x_->click_at(cx, cy));
    main_becomes([](const XWindowInfo& w) { return w.iconic && w.listed; },
                 "put away in the task bar by ×");
    x_->click_task_bar_entry(x_->window_titled(kMainTitle)->id);
    main_becomes([&](const XWindowInfo& w) { return w.viewable && w.width == first.width; },
                 "back from the task bar");

    // Smaller than the screen, from its bottom right corner: 400 x 200 pixels (200 x 100 logical)
    // in.
    const XWindowInfo full = main_window();
    ASSERT_TRUE(x_->drag(full.x + full.width - 3, full.y + full.height - 3,
                         full.x + full.width - 403, full.y + full.height - 203));
    main_becomes(
        [&](const XWindowInfo& w) {
          return std::abs(w.width - (full.width - 400)) <= 8 &&
                 std::abs(w.height - (full.height - 200)) <= 8;
        },
        "smaller than the screen");
    screen_shot("desktop-scale2-2-smaller.png");

    // Maximised, and left so.
    const auto [tx, ty] = on_screen(".titlebar .title-text");
    ASSERT_TRUE(x_->double_click_at(tx, ty));
    main_becomes([](const XWindowInfo& w) { return w.maximized; },
                 "maximised by a double click on its title bar");
    x_->park_pointer();
    screen_shot("desktop-scale2-3-maximised.png");
    stop();

    // The next start puts it centred at its first size again, not as it was left.
    ASSERT_NO_FATAL_FAILURE(start(2));
    main_becomes(
        [&](const XWindowInfo& w) {
          return w.viewable && !w.maximized && w.x == first.x && w.y == first.y &&
                 w.width == first.width && w.height == first.height;
        },
        "centred at its first size at the next start");
    screen_shot("desktop-scale2-4-next-start.png");
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
  }
}

}  // namespace
}  // namespace tandrel::desktop::flows

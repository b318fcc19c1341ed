#include "desktop/shell/core/startup.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "core/json/text_reader.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"
#include "core/store/sqlite_store.h"
#include "desktop/assets/web_assets.h"
#include "desktop/shell/core/instance_channel.h"
#include "desktop/shell/core/launch_options.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/startup_gate.h"
#include "desktop/shell/web/resume_keys.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/shell/web/web_app.h"
#include "desktop/shell/web/web_server.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::call;
using testing_support::command_frame;
using testing_support::TempDir;
using testing_support::ticket_of;
using testing_support::WsClient;

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::use_loopback_environment(); }

  StartOptions options(const std::filesystem::path& dir) {
    StartOptions o;
    o.data_dir = dir;
    o.credentials = std::make_shared<MemoryCredentialStore>();
    return o;
  }
};

// The promise of the first tick's result, kept by the options' observer.
std::shared_ptr<std::promise<AppResult<std::string>>> observe_first_tick(StartOptions& o) {
  auto first_tick = std::make_shared<std::promise<AppResult<std::string>>>();
  o.tick_observer = [first_tick, seen = std::make_shared<std::once_flag>()](
                        const AppResult<std::string>& result) {
    std::call_once(*seen, [&] { first_tick->set_value(result); });
  };
  return first_tick;
}

// In a child process, as the program does first of all: afterwards a crash leaves no core file,
// nobody but root can attach to it or read its memory, and the keyring password a start script
// passed is gone from its environment. Each thing that did not hold is one bit of the status.
TEST(ProcessPrivacy, NoCoreFileNoAttachAndNoKeyringPasswordInTheEnvironment) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TANDREL_KEYRING_PASSWORD", "start-script-password", 1);
    int failed = keep_process_private() ? 0 : 1;
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      failed |= 2;
    }
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failed |= 4;
    if (std::getenv("TANDREL_KEYRING_PASSWORD") != nullptr) failed |= 8;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StartupTest, FirstStartCreatesTheDataDirectoryDatabaseAndTicksOnceTheFirstSnapshotIsRead) {
  TempDir tmp;
  const auto dir = tmp.path() / "nested" / "tandrel";
  auto o = options(dir);
  auto first_tick = observe_first_tick(o);
  // Only the page's first snapshot can let the start-up work go within this test.
  o.startup_work_deadline = std::chrono::hours(1);
  auto app = WebApp::start(std::move(o));
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "tandrel.sqlite3"));
  EXPECT_EQ(file_text(dir / "tandrel.lock"), (*app)->url() + "\n");
  for (const char* name : {"tandrel.lock", "tandrel.sqlite3", "cloud_device_id"}) {
    EXPECT_EQ(std::filesystem::status(dir / name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The start-up work waits for the first snapshot, the page's own first read; then the first
  // tick runs at once (the default interval is far longer than this wait).
  auto future = first_tick->get_future();
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  const auto& gate = (*app)->state()->startup_gate;
  ASSERT_TRUE(gate);
  EXPECT_FALSE(gate->is_open());
  ASSERT_TRUE(call((*app)->core(), "cmd_snapshot_update", *parse_json_value(R"({"since":null})")));
  // The gate opens once the answer has gone out, so it is looked at after the tick it let go.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(gate->is_open());
  auto tick = future.get();
  ASSERT_TRUE(tick) << tick.error().to_string();
  EXPECT_TRUE(tick->starts_with("后台轮询完成：")) << *tick;

  const auto tray = (*app)->tray().state();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "奥斯蒂凡坦德尔");
  EXPECT_EQ(tray->menu, tray_menu_items());
  EXPECT_EQ((*app)->windows().state("bubble"), VirtualWindowState{});
  EXPECT_EQ((*app)->state()->services.context->app_version, "0.2.2-rc1");
}

// No page asks for a snapshot: the start-up work runs at the gate's deadline all the same.
TEST_F(StartupTest, WithoutAPageTheFirstTickRunsAtTheStartupDeadline) {
  TempDir tmp;
  auto o = options(tmp.path());
  auto first_tick = observe_first_tick(o);
  o.startup_work_deadline = std::chrono::milliseconds(50);
  auto app = WebApp::start(std::move(o));
  ASSERT_TRUE(app) << app.error();
  auto future = first_tick->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto tick = future.get();
  ASSERT_TRUE(tick) << tick.error().to_string();
  EXPECT_TRUE(tick->starts_with("后台轮询完成：")) << *tick;
  EXPECT_TRUE((*app)->state()->startup_gate->is_open());
}

TEST_F(StartupTest, WholeAppAnswersOverItsSocket) {
  TempDir tmp;
  auto app = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(app) << app.error();
  WsClient page;
  const uint16_t port = (*app)->port();
  ASSERT_EQ(page.connect(port, fmt::format("127.0.0.1:{}", port),
                         fmt::format("http://127.0.0.1:{}", port)),
            "");
  testing_support::HandshakePage opened;
  ASSERT_TRUE(opened.open(page, ticket_of((*app)->url()), port));

  page.send(command_frame(1, "cmd_snapshot", JsonValue::object()));
  auto snapshot = page.read();
  ASSERT_TRUE(snapshot);
  auto frame = parse_json_value(*snapshot);
  ASSERT_TRUE(frame) << *snapshot;
  const JsonValue* value = frame->find("result");
  ASSERT_NE(value, nullptr) << *snapshot;
  ASSERT_TRUE(value->is_object());
  EXPECT_EQ(value->as_object()->size(), 30u);
  EXPECT_TRUE(snapshot->starts_with(R"({"id":1,"ok":true,"result":{"account":)"))
      << snapshot->substr(0, 80);

  page.send(command_frame(2, "cmd_settings", JsonValue::object()));
  const auto before = page.read();
  ASSERT_TRUE(before);

  const char* input = R"({"email":"","imapHost":"","imapPort":993,"pollSeconds":5,
      "aiProvider":"openai_compatible","aiBaseUrl":"http://127.0.0.1:9/v1","aiModel":"m",
      "aiVisionProvider":"openai_compatible","aiVisionBaseUrl":"http://127.0.0.1:9/v1",
      "aiVisionModel":"v","aiEnabled":false,"imageRecognitionEnabled":false,"cloudOn":false,
      "scanWindowDays":30,"privacyLevel":"standard"})";
  JsonValue args = JsonValue::object();
  args.set("input", *parse_json_value(input));
  page.send(command_frame(3, "cmd_update_settings", args));
  EXPECT_EQ(page.read(), R"({"id":3,"ok":false,"error":"validation: 轮询间隔不能小于 10 秒"})");
  page.send(command_frame(4, "cmd_update_settings", JsonValue::object()));
  EXPECT_EQ(page.read(), R"({"id":4,"ok":false,"error":"invalid args `input` for command )"
                         R"(`cmd_update_settings`: command )"
                         R"(cmd_update_settings missing required key input"})");

  page.send(command_frame(5, "cmd_settings", JsonValue::object()));
  auto after = page.read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->substr(after->find(",")), before->substr(before->find(",")));

  page.send(command_frame(6, "cmd_list_recent_harness_runs", *parse_json_value(R"({"limit":-1})")));
  EXPECT_EQ(page.read(), R"({"id":6,"ok":false,"error":"invalid args `limit` for command )"
                         R"(`cmd_list_recent_harness_runs`: )"
                         R"(invalid value: integer `-1`, expected u64"})");
  page.send(command_frame(7, "cmd_list_recent_harness_runs", JsonValue::object()));
  EXPECT_EQ(page.read(), R"({"id":7,"ok":true,"result":[]})");
}

TEST_F(StartupTest, WholeAppServesTheFrontEndAndGuardsItsCalls) {
  TempDir tmp;
  auto app = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(app) << app.error();
  const uint16_t port = (*app)->port();
  const std::string host = fmt::format("127.0.0.1:{}", port);
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  const std::string page = testing_support::http_get(port, "/", host);
  ASSERT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page.substr(0, 200);
  EXPECT_TRUE(page.ends_with("\r\n\r\n" + *index));

  WsClient bubble;
  ASSERT_EQ(
      bubble.connect(port, host, fmt::format("http://127.0.0.1:{}", port), "/ipc?window=bubble"),
      "");
  testing_support::HandshakePage opened;
  ASSERT_TRUE(opened.open(bubble, ticket_of((*app)->url()), port));
  bubble.send(command_frame(1, "plugin:window|set_size", JsonValue::object()));
  EXPECT_EQ(bubble.read(),
            R"({"id":1,"ok":false,"error":"Command plugin:window|set_size not allowed by ACL"})");
  ASSERT_TRUE((*app)->windows().show("bubble"));
  bubble.send(command_frame(2, "plugin:window|hide", JsonValue::object()));
  EXPECT_EQ(bubble.read(), R"({"id":2,"ok":true,"result":null})");
  EXPECT_FALSE((*app)->windows().state("bubble")->visible);
  EXPECT_TRUE((*app)->windows().state("main")->visible);
}

TEST_F(StartupTest, CloudCommandsReachTheConfigurationOfTheEnvironment) {
  TempDir tmp;
  auto app = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(app) << app.error();
  auto status = call((*app)->core(), "cmd_cloud_status");
  ASSERT_TRUE(status) << status.error();
  auto value = parse_json_value(*status);
  ASSERT_TRUE(value) << *status;
  EXPECT_EQ(*value->find("enabled"), JsonValue(true)) << *status;
  EXPECT_EQ(*value->find("baseUrl"), JsonValue("http://127.0.0.1:9")) << *status;
  EXPECT_EQ(*value->find("deviceId"), JsonValue(file_text(tmp.path() / "cloud_device_id")));
  // The tokens live in this run's memory when the test brings its own credential store: none yet,
  // and no request is made without one.
  auto me = call((*app)->core(), "cmd_cloud_me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), "keyring: no matching entry found in the credential store");
}

TEST_F(StartupTest, SecondStartOnTheSameDirectoryIsRefusedUntilTheFirstStops) {
  TempDir tmp;
  auto first = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(first) << first.error();
  std::weak_ptr<ServiceContext> service = (*first)->state()->services.context;

  auto second = WebApp::start(options(tmp.path()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "坦德尔已在运行：" + (*first)->url());
  EXPECT_TRUE(call((*first)->core(), "cmd_settings"));

  (*first)->stop();
  // Every share is gone, so the database is closed, and the address with its ticket is wiped.
  EXPECT_TRUE(service.expired());
  EXPECT_EQ(file_text(tmp.path() / "tandrel.lock"), "");
  auto third = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(third) << third.error();
}

// A keyring that holds settings it will not give out (locked): the start says so at the
// terminal and the page's snapshot carries the same notice, and a save is refused.
TEST_F(StartupTest, UnreadableSettingsAreSaidAtTheTerminalAndOnThePage) {
  class LockedStore final : public CredentialStore {
   public:
    CoreResult<void> write(const CredentialKey&, std::string_view) override {
      return unexpected(CoreError::Adapter("keychain write failed: locked"));
    }
    CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
      if (key.kind != CredentialKind::AppSettings) return std::optional<std::string>{};
      return unexpected(CoreError::Adapter("keychain read failed: locked"));
    }
    CoreResult<void> remove(const CredentialKey&) override { return {}; }
  };
  TempDir tmp;
  auto o = options(tmp.path());
  o.credentials = std::make_shared<LockedStore>();
  ::testing::internal::CaptureStderr();
  auto app = WebApp::start(std::move(o));
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(app) << app.error();
  const std::string notice =
      "无法读取钥匙串中保存的设置：adapter error: keychain read failed: "
      "locked。坦德尔暂以默认设置运行，在能读取之前不写入任何设置或密钥；"
      "解锁钥匙串后会自动重新读取。";
  EXPECT_NE(terminal.find("tandrel: " + notice + "\n"), std::string::npos) << terminal;

  auto snapshot = call((*app)->core(), "cmd_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  auto value = parse_json_value(*snapshot);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->find("settingsUnreadable"), JsonValue(notice));
  auto toggled =
      call((*app)->core(), "cmd_toggle_channel", *parse_json_value(R"({"id":"desktop"})"));
  ASSERT_FALSE(toggled);
  EXPECT_TRUE(toggled.error().starts_with("validation: 钥匙串暂时无法读取")) << toggled.error();
}

// A second start finds the desktop shell holding the directory: it asks it to show its main
// window through the socket in the data directory, and ends with kShownByRunningText. The
// socket is its owner's alone and goes with the run; a request of another text shows nothing.
TEST_F(StartupTest, SecondStartAsksTheRunningDesktopShellToShowItsWindow) {
  namespace fs = std::filesystem;
  TempDir tmp;
  ASSERT_TRUE(prepare_data_dir(tmp.path()));
  auto held = DataDirLock::acquire(tmp.path());
  ASSERT_TRUE(held) << held.error();
  std::atomic<int> shown{0};
  auto listener = ShowRequestListener::start(tmp.path(), [&] {
    ++shown;
    return true;
  });
  ASSERT_TRUE(listener) << listener.error();
  const fs::path socket = tmp.path() / "tandrel.sock";
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket)));
  EXPECT_EQ(fs::symlink_status(socket).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto second = WebApp::start(options(tmp.path()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kShownByRunningText);
  EXPECT_EQ(shown.load(), 1);
  EXPECT_FALSE(fs::exists(tmp.path() / "tandrel.sqlite3"));

  // Anything but the request is closed unanswered and shows nothing.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, "quit\n", 5), 5);
  char answer[16];
  EXPECT_EQ(::read(fd, answer, sizeof answer), 0);
  ::close(fd);
  EXPECT_EQ(shown.load(), 1);

  // A window that could not be shown is no answer: the second start says what it always said.
  (*listener)->stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  EXPECT_FALSE(ask_running_to_show(tmp.path()));
  auto refusing = ShowRequestListener::start(tmp.path(), [] { return false; });
  ASSERT_TRUE(refusing) << refusing.error();
  EXPECT_FALSE(ask_running_to_show(tmp.path()));
  (*refusing)->stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  auto unanswered = WebApp::start(options(tmp.path()));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), "坦德尔已在运行");
}

TEST_F(StartupTest, LockedDirectoryIsRefusedBeforeTheDatabaseIsTouched) {
  TempDir tmp;
  auto held = DataDirLock::acquire(tmp.path());
  ASSERT_TRUE(held) << held.error();
  auto refused = WebApp::start(options(tmp.path()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "坦德尔已在运行");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "tandrel.sqlite3"));
}

// The mail in the database is its owner's alone: a data directory an earlier run left open to
// every local user, with open files in it, is closed at start, and the files made later (the
// device id, the database's write-ahead log) are made closed. A link out of the directory is not
// followed.
// Every file in the folder with its bytes; what a refused start must leave as it was.
std::map<std::string, std::string> folder_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().filename().string()] = file_text(entry.path());
  }
  return out;
}

// A database file of a few hundred mails, closed (its log folded into it).
void write_store(const std::filesystem::path& dir) {
  auto store = SqliteStore::open(dir / "tandrel.sqlite3");
  ASSERT_TRUE(store) << store.error().to_string();
  for (int n = 0; n < 300; ++n) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_a";
    m.message_uid = std::to_string(n + 1);
    m.message_id = "<m" + std::to_string(n) + "@example.com>";
    m.sender = "boss@example.com";
    m.subject = "预算 " + std::to_string(n) + " " + std::string(600, 'x');
    m.received_at = now_utc();
    ASSERT_TRUE((*store)->insert_mail_event(MailEvent::create(m)));
  }
}

// A start on a data folder whose database is damaged, or that cannot be written, is refused with
// a sentence that says what happened and what to do, and changes no file that was there.
TEST_F(StartupTest, AStartOnDamagedOrUnwritableDataIsRefusedWithWhatToDoAndChangesNothing) {
  namespace fs = std::filesystem;
  struct Row {
    std::string name;
    std::function<bool(const fs::path& dir)> spoil;  // false: the machine cannot do it
    std::string sentence_start;
    std::string detail;
    std::function<void(const fs::path& dir)> mend = [](const fs::path&) {};
  } rows[] = {
      {"damaged pages",
       [](const fs::path& dir) {
         // Every fifth page of the file's middle third overwritten with bytes of no page.
         const fs::path file = dir / "tandrel.sqlite3";
         const auto pages = fs::file_size(file) / 4096;
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         for (auto page = pages / 3; page < 2 * pages / 3; page += 5) {
           f.seekp(static_cast<std::streamoff>(page * 4096));
           f << std::string(4096, '\xA5');
         }
         return true;
       },
       "数据库文件 ", "详情：core: storage error: database disk image is malformed"},
      {"cut short",
       [](const fs::path& dir) {
         const fs::path file = dir / "tandrel.sqlite3";
         fs::resize_file(file, fs::file_size(file) / 2);
         return true;
       },
       "数据库文件 ", "详情：core: storage error: database disk image is malformed"},
      {"zeroed header",
       [](const fs::path& dir) {
         std::fstream f(dir / "tandrel.sqlite3", std::ios::in | std::ios::out | std::ios::binary);
         f << std::string(100, '\0');
         return true;
       },
       "数据库文件 ", "详情：core: storage error: file is not a database"},
      {"a folder nobody may write",
       [](const fs::path& dir) {
         return std::system(("chattr +i '" + dir.string() + "' 2>/dev/null").c_str()) == 0;
       },
       "坦德尔不能写入数据文件夹 ", "详情：cannot make ",
       [](const fs::path& dir) {
         (void)std::system(("chattr -i '" + dir.string() + "'").c_str());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    fs::create_directories(dir);
    write_store(dir);
    // The copy an earlier move of the layout left: the damaged file's way back.
    std::ofstream(dir / "tandrel.sqlite3.layout3.bak") << "an older copy";
    if (!r.spoil(dir)) {
      r.mend(dir);
      std::cout << "[  SKIPPED ] " << r.name << ": this machine cannot make it\n";
      continue;
    }
    const auto before = folder_bytes(dir);
    auto refused = WebApp::start(options(dir));
    const auto after = folder_bytes(dir);
    r.mend(dir);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(r.sentence_start)) << refused.error();
    EXPECT_NE(refused.error().find(r.detail), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("然后重新启动"), std::string::npos) << refused.error();
    if (r.sentence_start == "数据库文件 ") {
      EXPECT_NE(refused.error().find("再把 tandrel.sqlite3.layout3.bak 复制为 tandrel.sqlite3"),
                std::string::npos)
          << refused.error();
    }
    for (const auto& [name, bytes] : before) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
    }
  }
}

// The other refusals of the folder's database, as the start tells them.
TEST(DataRefusalText, SaysWhatHappenedAndWhatToDo) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  struct Row {
    std::string detail;
    std::string sentence_start;
  } rows[] = {
      {"core: storage error: database or disk is full", "数据文件夹 " + dir + " 所在的磁盘已满"},
      {"core: storage error: attempt to write a readonly database",
       "坦德尔不能写入数据文件夹 " + dir},
      {"cannot open " + dir + "/tandrel.lock: Read-only file system",
       "坦德尔不能写入数据文件夹 " + dir},
      // A disk with room left: a disk error, not a full disk.
      {"core: storage error: disk I/O error",
       "读写数据库文件 " + dir + "/tandrel.sqlite3 时磁盘出错"},
      {"core: storage error: database disk image is malformed",
       "数据库文件 " + dir + "/tandrel.sqlite3 已损坏"},
      {"core: storage error: something else", "坦德尔打不开数据文件夹 " + dir + " 中的数据库"},
  };
  for (const Row& r : rows) {
    const std::string text = data_refusal_text(r.detail, tmp.path());
    EXPECT_TRUE(text.starts_with(r.sentence_start)) << text;
    EXPECT_TRUE(text.ends_with("。详情：" + r.detail)) << text;
  }
  // Without a layout copy the damaged file's way back is a new, empty database.
  EXPECT_NE(data_refusal_text("file is not a database", tmp.path()).find("这里没有版式副本"),
            std::string::npos);
}

TEST_F(StartupTest, DataDirectoryAndEveryFileInItAreTheOwnersAlone) {
  namespace fs = std::filesystem;
  TempDir tmp;
  const fs::path dir = tmp.path() / "tandrel";
  const fs::path outside = tmp.path() / "outside.txt";
  const mode_t umask_before = ::umask(022);
  fs::create_directories(dir / "webview" / "cache");
  for (const fs::path& p : {dir / "webview" / "cache" / "entry", outside}) std::ofstream(p) << "x";
  fs::create_symlink(outside, dir / "link");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "tandrel.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE probe(x);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto mode = [](const fs::path& p) {
    return fs::symlink_status(p).permissions() & fs::perms::all;
  };
  ASSERT_EQ(mode(dir), fs::perms(0755));
  ASSERT_EQ(mode(dir / "tandrel.sqlite3"), fs::perms(0644));

  auto app = WebApp::start(options(dir));
  ASSERT_TRUE(app) << app.error();
  const auto dir_mode = static_cast<fs::perms>(0700);
  const auto file_mode = static_cast<fs::perms>(0600);
  for (const fs::path& d : {dir, dir / "webview", dir / "webview" / "cache"}) {
    EXPECT_EQ(mode(d), dir_mode) << d;
  }
  for (const fs::path& f : {dir / "tandrel.sqlite3", dir / "tandrel.lock", dir / "cloud_device_id",
                            dir / "webview" / "cache" / "entry"}) {
    EXPECT_EQ(mode(f), file_mode) << f;
  }
  EXPECT_EQ(mode(outside), fs::perms(0644));

  // A write transaction's log and its index get the rights of the database file (once the app,
  // whose first tick may be writing, has let go of it).
  (*app)->stop();
  ASSERT_EQ(sqlite3_open((dir / "tandrel.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; INSERT INTO probe VALUES (1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(mode(dir / "tandrel.sqlite3-wal"), file_mode);
  EXPECT_EQ(mode(dir / "tandrel.sqlite3-shm"), file_mode);
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ::umask(umask_before);
}

// A connected socket to the run.
std::unique_ptr<WsClient> socket_to(WebApp& app) {
  auto client = std::make_unique<WsClient>();
  const uint16_t port = app.port();
  EXPECT_EQ(client->connect(port, fmt::format("127.0.0.1:{}", port),
                            fmt::format("http://127.0.0.1:{}", port)),
            "");
  return client;
}

// Whether the page comes back to the run: the resume handshake, then one call.
bool resumes(WebApp& app, testing_support::HandshakePage& page) {
  auto client = socket_to(app);
  if (!page.resume(*client, app.port())) return false;
  client->send(command_frame(2, "cmd_list_recent_harness_runs", JsonValue::object()));
  return client->read() == R"({"id":2,"ok":true,"result":[]})";
}

std::string keep_file_text(const std::filesystem::path& dir) {
  return file_text(dir / "web_shell.json");
}

// The kept file's value.
JsonValue kept_values(const std::filesystem::path& dir) {
  auto value = parse_json_value(keep_file_text(dir));
  EXPECT_TRUE(value && value->is_object());
  return value ? std::move(*value) : JsonValue::object();
}

// A tab of one run comes back to the next run of the data directory: the next run keeps the
// shell's key and the page's, and listens on the same port at once (the earlier run's
// connections still linger on it), while its printed ticket is its own. A new key, asked for,
// turns the earlier tabs away; a port that another program took is given up for a free one.
TEST_F(StartupTest, ARestartKeepsTheKeysAndThePortForTheOpenTabs) {
  TempDir tmp;
  auto first = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(first) << first.error();
  const uint16_t port = (*first)->port();
  const std::string first_ticket = ticket_of((*first)->url());
  testing_support::HandshakePage page;
  ASSERT_TRUE(page.open(*socket_to(**first), first_ticket, port));
  JsonValue kept = kept_values(tmp.path());
  EXPECT_EQ(kept.find("port")->dump(), std::to_string(port));
  EXPECT_EQ(kept.find("page_keys")->dump(), fmt::format(R"(["{}"])", page.public_key()));
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "web_shell.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(resumes(**first, page));
  (*first)->stop();

  auto second = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->port(), port);
  EXPECT_NE(ticket_of((*second)->url()), first_ticket);
  EXPECT_TRUE(resumes(**second, page));
  EXPECT_EQ(kept_values(tmp.path()).find("page_keys")->dump(),
            fmt::format(R"(["{}"])", page.public_key()));
  (*second)->stop();

  auto o = options(tmp.path());
  o.new_web_key = true;
  auto renewed = WebApp::start(std::move(o));
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ((*renewed)->port(), port);
  EXPECT_FALSE(resumes(**renewed, page));
  EXPECT_EQ(kept_values(tmp.path()).find("page_keys")->dump(), "[]");
  testing_support::HandshakePage reopened;
  ASSERT_TRUE(reopened.open(*socket_to(**renewed), ticket_of((*renewed)->url()), port));
  EXPECT_NE(reopened.shell_key(), page.shell_key());
  EXPECT_TRUE(resumes(**renewed, reopened));
  (*renewed)->stop();

  // Another program listens on the port meanwhile.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  auto moved = WebApp::start(options(tmp.path()));
  ::close(taken);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_NE((*moved)->port(), port);
  EXPECT_EQ(kept_values(tmp.path()).find("port")->dump(), std::to_string((*moved)->port()));

  // A file that is not one this program wrote is not trusted: new keys, its port still used.
  (*moved)->stop();
  std::ofstream(tmp.path() / "web_shell.json")
      << fmt::format(R"({{"resume_key":"short","port":{}}})", port);
  auto fresh = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ((*fresh)->port(), port);
  EXPECT_FALSE(resumes(**fresh, reopened));
}

// What the data folder keeps lets nothing in without the page: neither a text of the file taken
// as a ticket, nor a resume signed with the shell's own key under a kept page key.
TEST_F(StartupTest, AProgramThatReadTheKeptFileCannotComeBackWithIt) {
  TempDir tmp;
  auto app = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(app) << app.error();
  const uint16_t port = (*app)->port();
  testing_support::HandshakePage page;
  ASSERT_TRUE(page.open(*socket_to(**app), ticket_of((*app)->url()), port));
  const JsonValue kept = kept_values(tmp.path());
  const std::string shell_private = *kept.find("shell_key")->as_string();
  const std::string page_public = *kept.find("page_keys")->as_array()->front().as_string();
  EXPECT_EQ(page_public, page.public_key());

  for (const std::string& text : {shell_private, page_public}) {
    testing_support::HandshakePage thief;
    EXPECT_FALSE(thief.open(*socket_to(**app), text, port));
  }
  auto shell = SigningKey::from_private_hex(shell_private);
  ASSERT_TRUE(shell);
  auto next = SigningKey::generate();
  ASSERT_TRUE(next);
  auto client = socket_to(**app);
  const std::string nonce(64, 'e');
  client->send(fmt::format(R"({{"resume":"{}"}})", nonce));
  auto challenge = parse_json_value(client->read().value_or(""));
  ASSERT_TRUE(challenge && challenge->find("challenge"));
  const std::string text = handshake_text(
      "page", port, nonce, *challenge->find("challenge")->as_string(), next->public_hex());
  client->send(fmt::format(R"({{"proofs":[{{"key":"{}","proof":"{}"}}],"next":"{}"}})", page_public,
                           shell->sign(text), next->public_hex()));
  EXPECT_EQ(client->read(), std::nullopt);
  EXPECT_EQ(client->close_code(), 1008);
  // The page itself still comes back.
  EXPECT_TRUE(resumes(**app, page));
}

// The printed address opens one tab: once used, the next one is told (to be printed) and stands
// in the lock file, where a second start shows it, and the used one opens nothing more. An
// address printed by a run that stopped before it was used opens nothing in the next run, whose
// own address does.
TEST_F(StartupTest, APrintedAddressOpensOneTabAndTheNextIsPrinted) {
  TempDir tmp;
  std::mutex mutex;
  std::vector<std::string> told;
  auto o = options(tmp.path());
  o.on_new_address = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    told.push_back(url);
  };
  auto app = WebApp::start(std::move(o));
  ASSERT_TRUE(app) << app.error();
  const uint16_t port = (*app)->port();
  const std::string first = (*app)->url();
  testing_support::HandshakePage page;
  ASSERT_TRUE(page.open(*socket_to(**app), ticket_of(first), port));
  const std::string next = (*app)->url();
  EXPECT_NE(next, first);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, std::vector<std::string>{next});
  }
  EXPECT_EQ(file_text(tmp.path() / "tandrel.lock"), next + "\n");
  auto second = WebApp::start(options(tmp.path()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "坦德尔已在运行：" + next);
  testing_support::HandshakePage again;
  EXPECT_FALSE(again.open(*socket_to(**app), ticket_of(first), port));

  (*app)->stop();
  auto later = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(later) << later.error();
  ASSERT_EQ((*later)->port(), port);
  auto stale = socket_to(**later);
  testing_support::HandshakePage late;
  EXPECT_FALSE(late.open(*stale, ticket_of(next), port));
  EXPECT_EQ(stale->close_code(), 1008);
  EXPECT_TRUE(late.open(*socket_to(**later), ticket_of((*later)->url()), port));
}

// Ctrl+C while a page adds one note after another: every note the page was told was added is
// stored once, and none it was not told of is stored at all, so doing again what the page says
// may not have been done never stores a second copy. The socket ends as going away.
TEST_F(StartupTest, AStopAnswersEveryCallItTookAndCarriesOutNoneItDidNotAnswer) {
  TempDir tmp;
  auto app = WebApp::start(options(tmp.path()));
  ASSERT_TRUE(app) << app.error();
  auto page = socket_to(**app);
  testing_support::HandshakePage opened;
  ASSERT_TRUE(opened.open(*page, ticket_of((*app)->url()), (*app)->port()));
  constexpr int kNotes = 400;
  std::map<int, std::string> answers;
  std::promise<void> halfway;
  for (int i = 1; i <= kNotes; ++i) {
    JsonValue args = *parse_json_value(fmt::format(
        R"({{"draft":{{"kind":"todo","title":"便签 {}","detail":null,"due":null}}}})", i));
    page->send(command_frame(i, "cmd_add_memory_note", args));
  }
  // All sent before the first is read: the client's socket is not read and written at once.
  std::thread reader([&] {
    bool told = false;
    while (auto frame = page->read()) {
      auto value = parse_json_value(*frame);
      const JsonValue* id_value = value ? value->find("id") : nullptr;
      const uint64_t* id = id_value ? id_value->as_u64() : nullptr;
      if (!id) continue;
      answers[static_cast<int>(*id)] = value->find("ok")->dump() == "true" ? "ok" : *frame;
      if (!told && answers.size() >= kNotes / 4) {
        told = true;
        halfway.set_value();
      }
    }
    if (!told) halfway.set_value();
  });
  halfway.get_future().wait();
  (*app)->stop();
  reader.join();
  EXPECT_EQ(page->close_code(), 1001);

  auto store = SqliteStore::open(tmp.path() / "tandrel.sqlite3");
  ASSERT_TRUE(store) << store.error().to_string();
  auto items = (*store)->list_memory_items();
  ASSERT_TRUE(items);
  std::map<std::string, int> copies;
  for (const MemoryItem& item : *items) ++copies[item.title];
  int stored = 0, refused = 0, cut = 0;
  for (int i = 1; i <= kNotes; ++i) {
    const std::string title = fmt::format("便签 {}", i);
    const auto answer = answers.find(i);
    if (answer == answers.end()) {
      ++cut;
      EXPECT_EQ(copies[title], 0) << title << " was stored but never answered";
    } else if (answer->second == "ok") {
      ++stored;
      EXPECT_EQ(copies[title], 1) << title;
    } else {
      ++refused;
      EXPECT_EQ(copies[title], 0) << title << ": " << answer->second;
      EXPECT_NE(answer->second.find(kStoppedBeforeRunText), std::string::npos) << answer->second;
    }
  }
  EXPECT_GE(stored, kNotes / 4);
  EXPECT_EQ(stored + refused + cut, kNotes);
}

TEST_F(StartupTest, EnvironmentDefaultsFillOnlyEmptyOrUnsetVariables) {
  const std::string account(kAccountUrlVariable);
  const std::string cloud(kCloudUrlVariable);
  setenv(account.c_str(), "", 1);
  unsetenv(cloud.c_str());
  ASSERT_TRUE(apply_environment_defaults());
  EXPECT_STREQ(std::getenv(account.c_str()), std::string(kDefaultAccountUrl).c_str());
  EXPECT_STREQ(std::getenv(cloud.c_str()), std::string(kDefaultCloudUrl).c_str());
  testing_support::use_loopback_environment();
  ASSERT_TRUE(apply_environment_defaults());
  EXPECT_STREQ(std::getenv(account.c_str()), "http://127.0.0.1:9");
  EXPECT_STREQ(std::getenv(cloud.c_str()), "http://127.0.0.1:9");
}

TEST(DataDirTest, ChosenThenXdgThenHome) {
  using P = std::filesystem::path;
  EXPECT_EQ(resolve_data_dir(P("/d"), "/x", "/h"), ShellValue<P>(P("/d")));
  EXPECT_EQ(resolve_data_dir(std::nullopt, "/x", "/h"), ShellValue<P>(P("/x/tandrel")));
  EXPECT_EQ(resolve_data_dir(std::nullopt, "relative", "/h"),
            ShellValue<P>(P("/h/.local/share/tandrel")));
  EXPECT_EQ(resolve_data_dir(std::nullopt, "", "/h"), ShellValue<P>(P("/h/.local/share/tandrel")));
  EXPECT_EQ(
      resolve_data_dir(std::nullopt, nullptr, nullptr),
      ShellValue<P>(unexpected(std::string("cannot find the data directory: HOME is not set"))));
}

TEST(LaunchOptionsTest, ReadsTheCommandLine) {
  auto o = parse_launch_options({"--web", "--data-dir", "/tmp/d", "--port=8123"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->web);
  EXPECT_EQ(o->data_dir, std::filesystem::path("/tmp/d"));
  EXPECT_EQ(o->port, 8123);
  EXPECT_TRUE(parse_launch_options({"--version"})->show_version);
  EXPECT_FALSE(o->new_web_key);
  EXPECT_TRUE(parse_launch_options({"--new-web-key"})->new_web_key);
  // Asking for the usage is a request, not an unknown argument.
  auto help = parse_launch_options({"--help"});
  ASSERT_TRUE(help) << help.error();
  EXPECT_TRUE(help->show_help);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{{"--port", "0"}, "invalid port: 0"},
                                         {{"--port", "70000"}, "invalid port: 70000"},
                                         {{"--port", "80x"}, "invalid port: 80x"},
                                         {{"--data-dir"}, "missing value for --data-dir"},
                                         {{"--data-dir="}, "empty data directory"},
                                         {{"--verbose"}, "unknown argument: --verbose"},
                                         {{"--help=yes"}, "unknown argument: --help=yes"}}) {
    auto bad = parse_launch_options(c.args);
    ASSERT_FALSE(bad) << c.error;
    EXPECT_EQ(bad.error(), c.error);
  }
}

}  // namespace
}  // namespace tandrel::desktop

#include "desktop/shell/web/web_app.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/commands/cloud_commands.h"
#include "desktop/context/app_context.h"
#include "desktop/shell/core/bubble_publisher.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/core/shell_url_opener.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/shell/web/web_server.h"
#include "desktop/shell/web/web_shell_keep.h"

namespace tandrel::desktop {
namespace {

// The values of web_shell.json as they are now, written whole at each change.
class Keeper {
 public:
  Keeper(std::filesystem::path dir, WebShellKeep keep)
      : dir_(std::move(dir)), keep_(std::move(keep)) {}
  ShellResult keep_pages(const std::vector<std::string>& pages) {
    std::lock_guard lock(mutex_);
    keep_.page_keys = pages;
    return write_web_shell_keep(dir_, keep_);
  }
  ShellResult keep_port(uint16_t port) {
    std::lock_guard lock(mutex_);
    keep_.port = port;
    return write_web_shell_keep(dir_, keep_);
  }

 private:
  std::mutex mutex_;
  const std::filesystem::path dir_;
  WebShellKeep keep_;
};

}  // namespace

ShellValue<std::unique_ptr<WebApp>> WebApp::start(StartOptions options) {
  std::unique_ptr<WebApp> app(new WebApp());
  if (options.context) {
    app->context_ = std::move(options.context);
  } else {
    auto context = build_app_context(app_config());
    if (!context) return unexpected(std::move(context).error());
    app->context_ = std::make_shared<const AppContext>(std::move(*context));
  }
  if (auto prepared = prepare_data_dir(options.data_dir); !prepared) {
    return unexpected(std::move(prepared).error());
  }
  auto lock = acquire_data_dir(options.data_dir);
  if (!lock) return unexpected(std::move(lock).error());
  app->lock_.emplace(std::move(*lock));

  app->events_ = std::make_shared<EventBus>();
  app->ui_ = std::make_shared<ThreadUiLoop>();
  app->windows_ = std::make_shared<VirtualWindows>();
  app->tray_ = std::make_shared<VirtualTray>();
  // The main window is the browser tab that opens the printed address.
  app->windows_->create("main", {.visible = true});
  ShellHandle handle{app->events_,
                     app->ui_,
                     app->windows_,
                     app->tray_,
                     std::make_shared<XdgUrlOpener>(),
                     std::make_shared<VirtualSaveDialog>()};

  app->bubbles_ = std::make_shared<BubblePublisher>(bubble_payload_json);
  app->bubbles_->attach(handle);
  // The bubble window exists from the start, hidden until a bubble is stacked.
  app->windows_->create("bubble", {});

  const auto& icon = app->context_->default_icon;
  std::optional<IconImage> small_icon;
  if (!icon.empty()) {
    small_icon = IconImage{{icon.begin(), icon.end()},
                           app->context_->default_icon_width,
                           app->context_->default_icon_height};
  }
  if (auto started = start_app_core({.shell = handle,
                                     .bubbles = app->bubbles_,
                                     .data_dir = options.data_dir,
                                     .credentials = options.credentials,
                                     .tick_observer = std::move(options.tick_observer),
                                     .startup_work_deadline = options.startup_work_deadline,
                                     .tray_image = IconImage{},
                                     // Only the small default icon: this back end reads no
                                     // images.
                                     .toast_icon = small_icon},
                                    app->app_);
      !started) {
    return unexpected(std::move(started).error());
  }

  auto keep = read_web_shell_keep(options.data_dir, options.new_web_key);
  if (!keep) return unexpected(std::move(keep).error());
  WebServerOptions server_options;
  server_options.port = options.port != 0 ? options.port : keep->port.value_or(0);
  server_options.shell_key = keep->shell_key;
  server_options.page_keys = keep->page_keys;
  if (options.max_frame_bytes) server_options.max_frame_bytes = *options.max_frame_bytes;
  // The file is rewritten with each page let in, which may happen as soon as the server
  // listens, before the start writes the port it bound.
  auto keeper = std::make_shared<Keeper>(options.data_dir, *keep);
  server_options.keep_page_keys = [keeper](const std::vector<std::string>& pages) {
    if (auto kept = keeper->keep_pages(pages); !kept) {
      fmt::print(stderr, "tandrel: {}\n", kept.error());
    }
  };
  // A second start shows the address in the lock file: always the newest, whose ticket is good.
  server_options.new_address = [app = app.get(),
                                tell = std::move(options.on_new_address)](const std::string& url) {
    {
      std::lock_guard lock(app->address_mutex_);
      if (auto published = app->lock_->publish_url(url); !published) {
        fmt::print(stderr, "tandrel: {}\n", published.error());
      }
    }
    if (tell) tell(url);
  };
  server_options.permissions =
      std::shared_ptr<const CommandPermissions>(app->context_, &app->context_->permissions);
  app->server_ = std::make_unique<WebServer>(server_options, app->app_.core, app->events_);
  auto started = app->server_->start();
  if (!started && options.port == 0 && server_options.port != 0) {
    // The last run's port is taken: the tabs it opened cannot follow, the printed address can.
    server_options.port = 0;
    app->server_ = std::make_unique<WebServer>(server_options, app->app_.core, app->events_);
    started = app->server_->start();
  }
  if (!started) return unexpected(std::move(started).error());
  if (auto kept = keeper->keep_port(app->server_->port()); !kept) {
    return unexpected(std::move(kept).error());
  }
  {
    std::lock_guard lock(app->address_mutex_);
    if (auto published = app->lock_->publish_url(app->server_->url()); !published) {
      return unexpected(std::move(published).error());
    }
  }
  return app;
}

WebApp::~WebApp() { stop(); }

std::string WebApp::url() const { return server_ ? server_->url() : std::string(); }

uint16_t WebApp::port() const { return server_ ? server_->port() : 0; }

void WebApp::stop() {
  // No call is taken from here on, and every call taken is answered before the pages' sockets
  // close: a page never has to guess whether a step it asked for was done.
  if (server_) server_->stop_taking();
  if (app_.worker) app_.worker->stop();
  // A sign-in wait may hold a command for minutes; the commands are waited for next.
  if (app_.state && app_.state->cloud) cancel_sign_in_waits(app_.state->cloud->config);
  if (app_.core) app_.core->stop();
  if (server_) server_->stop();
  if (ui_) ui_->stop();
  app_.worker.reset();
  server_.reset();
  app_.core.reset();
  if (app_.state) app_.state->services.reset();
  if (lock_) lock_->release();
}

}  // namespace tandrel::desktop

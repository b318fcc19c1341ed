// One page's end of the command bridge in a native web view: the page posts frames
// ({"id","cmd","args"}), the bridge answers each exactly once and forwards the events the page
// listens to. The shell's own operations (listen, unlisten, hide, close, drag, maximize,
// "plugin:mail_frame|publish" {html, remoteImages} where the window serves mail frames) are
// answered here; everything else goes to the shell core. No toolkit type appears
// here, so the rules can be tested without a display; the web view supplies the sender and the
// window actions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/shell/core/command_table.h"

namespace tandrel::desktop {

class CommandPermissions;
class EventBus;
class ShellCore;

// The answer frame of a call: {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":"…"};
// a result's frame is made in the result's own text.
std::string bridge_answer_frame(const std::string& id_json, CommandOutcome outcome);
// The event frame: {"event":"…","payload":…}, the payload's JSON text as given.
std::string bridge_event_frame(std::string_view name, std::string_view payload_json);

// The origin the app's pages are served from, through the web view's own URI scheme.
inline constexpr std::string_view kAppScheme = "tandrel";
inline constexpr std::string_view kAppOrigin = "tandrel://app";

// Whether the address belongs to the app's own origin ("tandrel://app" and below it).
bool is_app_url(std::string_view uri);

enum class NavigationVerdict {
  kAllow,
  // Refused in the view; handed to the system's URL opener instead.
  kOpenExternally,
  kRefuse,
};

// What a view does with a navigation: the app's own pages load, and so do an empty and an inline
// document (about:blank, about:srcdoc: a frame inside a page; such a document gets no bridge); a
// web or mail address the user followed opens in the system's handler; everything else is
// refused.
NavigationVerdict classify_navigation(std::string_view uri, bool user_gesture);

// Where a frame came from, as the web view tells.
struct PageSource {
  // The page was loaded from the app's own origin.
  bool app_assets = false;
  // The page's top frame sent it, not a frame inside the page.
  bool top_frame = false;
};

// The view's script interface is reachable from every frame of a page, but only the top frame
// holds the run's key: its bridge script sends "{key}:{frame}". A message with the key is the
// frame after it, from the top frame; any other message is taken whole, from an inner frame.
std::pair<std::string_view, bool> unwrap_page_message(std::string_view message,
                                                      std::string_view key);

// What only the native window can do for its page.
struct PageWindowActions {
  std::function<ShellResult()> start_dragging;
  std::function<ShellResult()> toggle_maximize;
  // Whether a tray host shows the tray icon now; none counts as yes. Without one the page's hide
  // and close minimise the main window (put_window_away).
  std::function<bool()> tray_host;
  // Keeps the document of an HTML mail's frame for one load and answers the path it is served
  // from (see mail_frame.h); none: the window shows no mail and refuses the call.
  std::function<ShellValue<std::string>(std::string html, bool remote_images)> publish_mail_frame;
};

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  // Receives a frame for the page; may be called from any thread (the web view posts it to its
  // own). A page that is gone drops it.
  using Sender = std::function<void(std::string frame)>;

  // One frame for the page that leaves in pieces while it is written, after every frame sent
  // before it was opened and before any sent after; used from one thread at a time.
  class FrameStream {
   public:
    virtual ~FrameStream() = default;
    // The frame's next piece; may wait while the page is behind in reading it. False when the
    // page is gone: nothing more reaches it.
    virtual bool write(std::string_view piece) = 0;
    // The frame's last piece: it is whole.
    virtual void end(std::string last) = 0;
    // The frame cannot be finished, and the page cannot be told so in it: the page's connection
    // ends, so that its calls on it fail as cut off and it connects again.
    virtual void abort() = 0;
  };
  // Opens a frame stream; null when the page is gone.
  using StreamOpener = std::function<std::unique_ptr<FrameStream>()>;

  // `permissions` may be null (every call allowed); otherwise each call is checked against the
  // window's label and whether the page came from the app's own assets. With `open_stream`, a
  // call answered through the page's sender whose answer can be written in pieces (the
  // snapshot's) leaves in pieces while it is written, once it has reached a piece's size; an
  // answer that fails after its first piece left aborts its stream. Without one, answers are
  // sent whole.
  static std::shared_ptr<PageBridge> create(std::string window, std::shared_ptr<ShellCore> core,
                                            std::shared_ptr<EventBus> events,
                                            std::shared_ptr<const CommandPermissions> permissions,
                                            PageWindowActions actions, Sender send,
                                            StreamOpener open_stream = nullptr);
  // Leaves the event bus.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Handles one frame of the page. The call's one answer goes to `answer` (given: the reply of
  // the message that carried it; empty: the page's sender). A frame that is not an object with a
  // string "cmd" is answered with "invalid message: …"; a call the permissions refuse for its
  // source, with their text.
  void receive(std::string_view text, const PageSource& source, Sender answer = nullptr);
  // The same for a page whose transport reaches only its top frame (a web shell's socket):
  // `app_assets` as in PageSource.
  void receive(std::string_view text, bool app_assets, Sender answer = nullptr) {
    receive(text, PageSource{app_assets, true}, std::move(answer));
  }
  // Drops the page's listeners (a new document was loaded into the view).
  void reset_listeners();

  const std::string& window() const { return window_; }

 private:
  PageBridge(std::string window, std::shared_ptr<ShellCore> core, std::shared_ptr<EventBus> events,
             std::shared_ptr<const CommandPermissions> permissions, PageWindowActions actions,
             Sender send, StreamOpener open_stream);
  std::optional<CommandOutcome> shell_operation(std::string_view name, const JsonValue& args);
  bool listening(std::string_view event) const;

  const std::string window_;
  const std::shared_ptr<ShellCore> core_;
  const std::shared_ptr<EventBus> events_;
  const std::shared_ptr<const CommandPermissions> permissions_;
  const PageWindowActions actions_;
  const Sender send_;
  const StreamOpener open_stream_;
  std::optional<uint64_t> subscription_;

  mutable std::mutex mutex_;
  // The page's listeners by the id its listen call was answered with (random, so that nothing
  // but the page that listened can end one), each with its event.
  std::map<uint64_t, std::string> listens_;
};

}  // namespace tandrel::desktop

/*
 * Runs a separate X desktop, with Xvfb as the screen and openbox as the window manager, and lets a
 * test look at it and work it. XDesktop::start brings up the server, then the connection, then the
 * window manager, and the other methods need the connection it leaves in display_. Questions are
 * answered from window properties and from the pixels of the root window. Requests to the window
 * manager go out as client messages to the root, while keys and pointer go through xdotool.
 * Starting also changes the whole process: it sets DISPLAY and replaces the Xlib error handler.
 */
#include "desktop/tests/desktop_flows/x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "testing/process.h"

namespace tandrel::desktop::flows {
namespace {

// As spawn_logged, and `keep_fd` (when not negative) left open in the program.
pid_t spawn_with(const std::vector<std::string>& argv, const std::filesystem::path& log,
                 const std::vector<std::string>& env, int keep_fd) {
  // The pointers borrow the strings of `argv`, which outlive the exec; the null at the end is how
  // exec finds the end of the list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Made before the fork: the child of a threaded process may only call what is safe there.
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // The name keeps its '=', so that only the same variable is replaced: with "PATH=/x" in `env`,
    // the inherited "PATH=/bin" is dropped but "PATHS=1" stays.
    const auto name = entry.substr(0, entry.find('=') + 1);
    const bool replaced =
        std::ranges::any_of(env, [&](const std::string& extra) { return extra.starts_with(name); });
    if (!replaced) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // Taken only once `entries` is complete: adding to it later could move the strings and leave
  // these pointers dangling.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  // The parent leaves here, also with -1 when the fork failed. Everything below runs in the child.
  if (pid != 0) return pid;
  // The log is appended to, so an earlier run's lines stay. The descriptors opened here close at
  // the exec, but the copies dup2 makes as 0, 1 and 2 do not inherit that flag and stay open in
  // the program.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in >= 0) dup2(in, 0);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  // Cleared in the child's own descriptor table only, so the parent's copy still closes at exec
  // and does not leak into programs started later.
  if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
  // Its own process group, so that ending it ends what it started.
  setpgid(0, 0);
  // The program is looked up in the PATH of this process, not in one given through `env`.
  execvpe(args[0], args.data(), envp.data());
  // Reached only when the exec failed. _exit skips the exit handlers and the buffered output
  // copied from the parent, which would otherwise run or be written twice.
  _exit(127);
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A window property of 32-bit items (long in Xlib's hands), empty when absent.
std::vector<unsigned long> cardinals(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length counts 32-bit units, so at most 1024 items are read. A property of another type
  // than `type` answers with no items, and the result is empty as if it were absent.
  if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::string title_of(Display* d, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The UTF-8 title set by newer toolkits comes first, up to 4096 bytes (1024 units of four); the
  // older WM_NAME is read only when that one is absent or empty.
  if (XGetWindowProperty(d, w, atom(d, "_NET_WM_NAME"), 0, 1024, False, atom(d, "UTF8_STRING"),
                         &actual, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// The client windows under `w` (itself included): those the toolkit gave a WM_STATE or a title,
// found through the window manager's frames.
void collect(Display* d, Window w, int depth, std::vector<Window>& out) {
  // A window is taken when title_of finds a text for it, and before its children, so a parent
  // stands ahead of its descendants in `out`. With depth 4 the walk covers `w` and four
  // generations below it; windows at depth 0 are still tested but not opened further.
  if (!title_of(d, w).empty()) out.push_back(w);
  if (depth == 0) return;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // Fails for a window that went away since its parent was asked; the walk goes on with the
  // others.
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) collect(d, children[i], depth - 1, out);
  if (children) XFree(children);
}

// Xlib's default handler ends the process on an error. With this one, a call on a vanished window
// merely reports failure, which the callers test for.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The window manager listens on the root with these two masks, so the message names the window `w`
// but is sent to the root. The data items beyond `l0` and `l1` stay zero. It only flushes: the
// request is on its way when this returns, not yet carried out.
void send_to_root(Display* d, Window w, const char* message, long l0, long l1) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = atom(d, message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(d);
}

// Writes the image as a PNG (its folder made first) and lets go of it; false with the reason.
bool save_png(GdkPixbuf* pixbuf, const std::filesystem::path& png, std::string& why) {
  std::error_code ec;
  // A failure here is not reported on its own; the save into the absent folder then fails and
  // gives the reason.
  std::filesystem::create_directories(png.parent_path(), ec);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
  // The caller's reference is used up whether or not the save worked, so the pixbuf must not be
  // touched after this call.
  g_object_unref(pixbuf);
  if (!saved) {
    why = error ? error->message : "cannot write the image";
    g_clear_error(&error);
  }
  return saved;
}

}  // namespace

pid_t spawn_logged(const std::vector<std::string>& argv, const std::filesystem::path& log,
                   const std::vector<std::string>& env) {
  return spawn_with(argv, log, env, -1);
}

// Each early return destroys `desktop`, whose destructor closes the connection and stops the
// processes recorded by then; that is why each process id is stored before waiting on the process.
std::optional<XDesktop> XDesktop::start(const std::filesystem::path& logs, std::string& why,
                                        int width, int height) {
  for (const char* program : {"Xvfb", "openbox"}) {
    if (!testing::on_path(program)) {
      why = std::string(program) + " is not installed";
      return std::nullopt;
    }
  }
  std::filesystem::create_directories(logs);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = "no pipe";
    return std::nullopt;
  }
  XDesktop desktop;
  desktop.width_ = width;
  desktop.height_ = height;
  // -displayfd: the server picks a free display and writes its number when it is ready.
  desktop.xvfb_ = spawn_with({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                              fmt::format("{}x{}x24", width, height), "-nolisten", "tcp"},
                             logs / "xvfb.log", {}, fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The parent's write end is closed by now, so a server that dies ends the read with 0 bytes
  // instead of leaving it waiting. The 15 seconds apply to each byte, not to the whole number.
  // Reading "99" and a newline gives the display name ":99".
  while (poll(&p, 1, 15000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) {
    why = "Xvfb did not come up (see " + (logs / "xvfb.log").string() + ")";
    return std::nullopt;
  }
  desktop.name_ = ":" + number;
  // Must come before openbox is started: spawn_with copies this process's environment, and that is
  // how openbox learns which display to manage.
  setenv("DISPLAY", desktop.name_.c_str(), 1);
  // The program's own windows come and go; errors for those already gone are expected.
  XSetErrorHandler(&ignore_errors);
  desktop.display_ = XOpenDisplay(desktop.name_.c_str());
  if (!desktop.display_) {
    why = "cannot open display " + desktop.name_;
    return std::nullopt;
  }
  desktop.wm_ = spawn_logged({"openbox", "--sm-disable"}, logs / "openbox.log");
  auto* d = static_cast<Display*>(desktop.display_);
  // The window manager is up once it names itself on the root window.
  const bool managed = eventually(
      [&] {
        return !cardinals(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW)
                    .empty();
      },
      15);
  if (!managed) {
    why = "openbox did not come up (see " + (logs / "openbox.log").string() + ")";
    return std::nullopt;
  }
  return desktop;
}

// The source is left with no display and -1 for both processes, so its destructor no longer holds
// what the new object owns. The return at the end of start depends on this.
XDesktop::XDesktop(XDesktop&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      xvfb_(std::exchange(other.xvfb_, -1)),
      wm_(std::exchange(other.wm_, -1)),
      name_(std::move(other.name_)),
      width_(other.width_),
      height_(other.height_) {}

XDesktop::~XDesktop() {
  // Closed while the server still runs: XCloseDisplay talks to the server, and Xlib ends the whole
  // process when the connection is lost.
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
  testing::stop_process(wm_);
  testing::stop_process(xvfb_);
}

std::vector<XWindowInfo> XDesktop::windows_titled(const std::string& title) const {
  auto all = windows();
  // The whole title must match, including case.
  std::erase_if(all, [&](const XWindowInfo& w) { return w.title != title; });
  return all;
}

std::vector<XWindowInfo> XDesktop::windows() const {
  auto* d = static_cast<Display*>(display_);
  // Waits until the server has handled what was sent earlier on this connection, so the answers
  // below reflect it.
  XSync(d, False);
  const Window root = DefaultRootWindow(d);
  const auto listed = cardinals(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  std::vector<Window> found;
  collect(d, root, 4, found);
  std::vector<XWindowInfo> out;
  for (Window w : found) {
    XWindowAttributes attributes{};
    // The window may have closed between the walk and this question.
    if (!XGetWindowAttributes(d, w, &attributes)) continue;
    // Toolkit helper windows carry the title too but are never top level clients.
    if (attributes.c_class == InputOnly) continue;
    XWindowInfo info;
    info.id = w;
    info.title = title_of(d, w);
    info.viewable = attributes.map_state == IsViewable;
    // WM_STATE is both the property's name and its type, and its first item is the state. A window
    // without it counts as not iconic.
    const auto state = cardinals(d, w, atom(d, "WM_STATE"), atom(d, "WM_STATE"));
    info.iconic = !state.empty() && state[0] == IconicState;
    info.listed = std::ranges::find(listed, w) != listed.end();
    const auto net_state = cardinals(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM);
    info.skip_taskbar =
        std::ranges::find(net_state, atom(d, "_NET_WM_STATE_SKIP_TASKBAR")) != net_state.end();
    // Both directions are needed; a window stretched only in height is not maximized.
    info.maximized =
        std::ranges::find(net_state, atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")) != net_state.end() &&
        std::ranges::find(net_state, atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ")) != net_state.end();
    // Only the presence matters, so it is no matter that cardinals stops at 1024 items of a large
    // icon.
    info.has_icon = !cardinals(d, w, atom(d, "_NET_WM_ICON"), XA_CARDINAL).empty();
    Window owner = 0;
    if (XGetTransientForHint(d, w, &owner)) info.transient_for = owner;
    Window child = 0;
    // The attributes give a position within the parent, which is usually the window manager's
    // frame. Translating the window's own corner gives screen coordinates: a client at (1, 20) in
    // a borderless frame at (100, 50) comes out as (101, 70).
    XTranslateCoordinates(d, w, root, 0, 0, &info.x, &info.y, &child);
    info.width = attributes.width;
    info.height = attributes.height;
    out.push_back(info);
  }
  return out;
}

std::optional<XWindowInfo> XDesktop::window_titled(const std::string& title) const {
  auto all = windows_titled(title);
  if (all.empty()) return std::nullopt;
  // The one the window manager lists, when there is one.
  auto it = std::ranges::find_if(all, [](const XWindowInfo& w) { return w.listed; });
  // Without a listed one, the first found in the walk is taken; `all` is not empty here.
  return it != all.end() ? *it : all.front();
}

std::optional<XWindowInfo> XDesktop::active_window() const {
  auto* d = static_cast<Display*>(display_);
  XSync(d, False);
  const auto active = cardinals(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // The window manager may write 0 rather than remove the property when nothing is active.
  if (active.empty() || active[0] == 0) return std::nullopt;
  for (const auto& w : windows()) {
    // An active window that windows() leaves out, such as one without a title, also answers
    // nullopt.
    if (w.id == active[0]) return w;
  }
  return std::nullopt;
}

void XDesktop::activate(unsigned long window) const {
  // Source 2: a pager or task bar, which the window manager obeys without focus stealing rules.
  send_to_root(static_cast<Display*>(display_), window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

void XDesktop::click_task_bar_entry(unsigned long window) const {
  auto* d = static_cast<Display*>(display_);
  XSync(d, False);
  const auto active = cardinals(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // Acts as a task bar does: the entry of the active window minimizes it, any other entry brings
  // its window forward.
  if (!active.empty() && active[0] == window) {
    send_to_root(d, window, "WM_CHANGE_STATE", IconicState, 0);
  } else {
    activate(window);
  }
}

void XDesktop::close(unsigned long window) const {
  // This message has the time first and the source second, the reverse of _NET_ACTIVE_WINDOW. The
  // window may still be there when this returns.
  send_to_root(static_cast<Display*>(display_), window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

void XDesktop::maximize(unsigned long window, bool maximized) const {
  auto* d = static_cast<Display*>(display_);
  // Built here because send_to_root carries two data items and this message needs four. Both
  // directions travel in one message, so they change together.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(d, "_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = maximized ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
  event.xclient.data.l[1] = static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT"));
  event.xclient.data.l[2] = static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  event.xclient.data.l[3] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(d);
}

bool XDesktop::press(const std::string& keys) const {
  // `keys` is in xdotool's notation, such as "ctrl+c", and goes to whichever window has the focus.
  return testing::run_quiet({"xdotool", "key", "--clearmodifiers", keys});
}

bool XDesktop::type(const std::string& text) const {
  // The delay is 60 ms a key, so 20 characters take a little over a second.
  return testing::run_quiet({"xdotool", "type", "--clearmodifiers", "--delay", "60", text});
}

bool XDesktop::looks_empty(const XWindowInfo& window) const {
  auto* d = static_cast<Display*>(display_);
  XSync(d, False);
  // XGetImage fails for a rectangle that reaches outside the root. On a screen 1280 wide, a window
  // at x 1200 with width 300 is read as the 80 columns from 1200.
  const int left = std::clamp(window.x, 0, screen_width() - 1);
  const int top = std::clamp(window.y, 0, screen_height() - 1);
  const int width = std::clamp(window.width, 1, screen_width() - left);
  const int height = std::clamp(window.height, 1, screen_height() - top);
  XImage* image = XGetImage(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // A screen that cannot be read counts as empty.
  if (!image) return true;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool empty = true;
  // Compares every second pixel of every second row with the top left one and stops at the first
  // that differs. The pixels come from the root, so another window lying on top is judged along
  // with this one.
  for (int y = 0; y < height && empty; y += 2) {
    for (int x = 0; x < width && empty; x += 2) empty = XGetPixel(image, x, y) == first;
  }
  XDestroyImage(image);
  return empty;
}

bool XDesktop::click_at(int x, int y, bool stay) const {
  // One xdotool run does all steps in order, and --sync holds the click back until the pointer has
  // moved.
  std::vector<std::string> steps = {"xdotool",         "mousemove", "--sync", std::to_string(x),
                                    std::to_string(y), "click",     "1"};
  // Off the window again, so that no tooltip of what was clicked stays in the screenshots.
  if (!stay) steps.insert(steps.end(), {"mousemove", "0", "0"});
  return testing::run_quiet(steps);
}

bool XDesktop::park_pointer() const {
  return testing::run_quiet({"xdotool", "mousemove", "0", "0"});
}

bool XDesktop::right_click_at(int x, int y) const {
  return testing::run_quiet(
      {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "3"});
}

bool XDesktop::double_click_at(int x, int y) const {
  // Two presses 80 ms apart, close enough to be taken as one double click.
  return testing::run_quiet({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                             "click", "--repeat", "2", "--delay", "80", "1"});
}

bool XDesktop::drag(int from_x, int from_y, int to_x, int to_y) const {
  std::vector<std::string> steps = {
      "xdotool",   "mousemove", "--sync", std::to_string(from_x), std::to_string(from_y),
      "mousedown", "1"};
  // In steps, as a hand moves: a window manager follows motion, not a jump.
  constexpr int kSteps = 10;
  // Multiplying before dividing makes the last step land exactly on the target: from 100 to 205
  // the stops are 110, 121 and so on up to 205. The drag takes at least 0.7 seconds, ten pauses of
  // 0.05 and one of 0.2 before the release.
  for (int i = 1; i <= kSteps; ++i) {
    steps.insert(steps.end(), {"sleep", "0.05", "mousemove", "--sync",
                               std::to_string(from_x + (to_x - from_x) * i / kSteps),
                               std::to_string(from_y + (to_y - from_y) * i / kSteps)});
  }
  steps.insert(steps.end(), {"sleep", "0.2", "mouseup", "1", "mousemove", "0", "0"});
  return testing::run_quiet(steps);
}

void XDesktop::cover(const XWindowInfo& area, double seconds) const {
  auto* d = static_cast<Display*>(display_);
  XSetWindowAttributes attributes{};
  // Keeps the window manager from framing or moving the window, so it covers exactly `area`. Width
  // and height must not be 0, which the server refuses.
  attributes.override_redirect = True;
  attributes.background_pixel = 0x2e7d32;
  const Window w =
      XCreateWindow(d, DefaultRootWindow(d), area.x, area.y, static_cast<unsigned>(area.width),
                    static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(d, w);
  // The server has mapped the window before the time starts to count. The call blocks for all of
  // `seconds`.
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  XDestroyWindow(d, w);
  XSync(d, False);
}

// The area is not clamped as in looks_empty: it must lie wholly on the screen, or the result is
// empty. Pixels come row by row, so with a width of 200 the pixel at x 5, y 3 is item 605.
std::vector<uint32_t> XDesktop::pixels(const XWindowInfo& area) const {
  auto* d = static_cast<Display*>(display_);
  XSync(d, False);
  std::vector<uint32_t> out;
  XImage* image =
      XGetImage(d, DefaultRootWindow(d), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<size_t>(area.width) * area.height);
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return out;
}

std::optional<std::string> XDesktop::clipboard_text(double seconds) const {
  auto* d = static_cast<Display*>(display_);
  // Never mapped; it only gives the clipboard's owner a place to put its answer. The owner writes
  // the text into the property `into` of this window and then sends SelectionNotify.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom into = atom(d, "TANDREL_FLOWS_CLIPBOARD");
  XConvertSelection(d, atom(d, "CLIPBOARD"), atom(d, "UTF8_STRING"), into, w, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  XEvent event{};
  const bool answered = eventually(
      [&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &event) == True; }, seconds);
  // The property is None when nobody owns the clipboard or the owner cannot give UTF-8 text. That
  // and a missed deadline both answer nullopt.
  if (answered && event.xselection.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 4 MiB (1 << 20 units of four bytes) and deletes the property once it has been
    // read to its end.
    if (XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8) {
      text.emplace(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
  }
  XDestroyWindow(d, w);
  XSync(d, False);
  return text;
}

bool XDesktop::screenshot(const std::filesystem::path& png, std::string& why) const {
  // The position keeps the defaults of XWindowInfo; only the size is set, to the whole screen.
  XWindowInfo screen;
  screen.width = screen_width();
  screen.height = screen_height();
  return screenshot(png, screen, why);
}

bool XDesktop::screenshot(const std::filesystem::path& png, const XWindowInfo& window,
                          std::string& why) const {
  auto* d = static_cast<Display*>(display_);
  XSync(d, False);
  const int left = std::clamp(window.x, 0, screen_width() - 1);
  const int top = std::clamp(window.y, 0, screen_height() - 1);
  const int width = std::clamp(window.width, 1, screen_width() - left);
  const int height = std::clamp(window.height, 1, screen_height() - top);
  // What the screen shows there: the root window's contents, with every window on it.
  XImage* image = XGetImage(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) {
    why = "cannot read the screen";
    return false;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows are padded to a multiple of four bytes, so a row must be found by the stride: at width 5
  // the pixels take 15 bytes but the next row starts at 16.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      // The fixed shifts fit the 24-bit screen that start asks for, with red on top and blue at
      // the bottom: 0x102030 becomes 0x10, 0x20, 0x30.
      out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<guchar>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return save_png(pixbuf, png, why);
}

bool save_rgba_png(const std::filesystem::path& png, int width, int height,
                   const std::vector<uint8_t>& rgba, std::string& why) {
  // The signs are tested first, since a negative size would turn huge as size_t. Four bytes a
  // pixel without padding: 2 by 3 needs exactly 24 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
    why = "not an RGBA image of that size";
    return false;
  }
  // The pixbuf borrows the bytes of `rgba` without copying them. This holds because save_png
  // writes the file and drops the pixbuf before it returns, while the caller's vector still
  // exists.
  return save_png(gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                           width * 4, nullptr, nullptr),
                  png, why);
}

}  // namespace tandrel::desktop::flows

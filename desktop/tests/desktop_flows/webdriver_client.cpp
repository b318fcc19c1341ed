/*
 * Drives an app's web page from tests by sending WebDriver commands as JSON over HTTP to a driver
 * on the loopback address. start_session has to succeed first: it stores the session id that
 * session_request puts into the path of the later commands. Element ids come from find or
 * find_by_script, which poll a script in the page, and are then handed to click, type, text and
 * scroll_to. Failures travel back as text in Driven, and while_settling reads that text to decide
 * whether an action is worth repeating.
 */
#include "desktop/tests/desktop_flows/webdriver_client.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <fstream>
#include <thread>

#include "core/json/text_reader.h"
#include "core/net/http_client.h"

namespace tandrel::desktop::flows {
namespace {

// The WebDriver standard fixes this property name: an object holding it stands for a DOM element,
// and its value is the element's id.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Standard padded Base64 to bytes; none for text that is not.
std::optional<std::string> decode_base64(const std::string& text) {
  // Every four characters decode to three bytes, so 8 characters need 6 and get 9 here; the spare
  // 3 also keep the buffer from being empty when the text is.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // "TQ==" decodes to n = 3, and its two '=' bring the size down to 1, the single byte "M".
  // Without this the result would end in stray zero bytes.
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as bytes.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

// The JSON text of a function body that finds the first element matching arguments[0] whose
// text holds arguments[1], or null.
constexpr const char* kFindScript = R"JS(
const [selector, text] = arguments;
for (const el of document.querySelectorAll(selector)) {
  if (!text || (el.innerText || el.textContent || '').includes(text)) return el;
}
return null;)JS";

// Runs the action again while the driver finds its element not interactable yet (a panel still
// sliding in, a pane still scrolling), up to five seconds, as a user waits for it to settle.
template <class F>
Driven<void> while_settling(F action) {
  // The deadline is tested only after an attempt, so the action runs at least once, and a slow
  // last attempt can end later than five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    auto done = action();
    // The match relies on request() copying the driver's answer into its error text, where the
    // standard code "element not interactable" appears. Rewording that message without the answer
    // would stop the retries. Any other error returns at once.
    if (done || done.error().find("not interactable") == std::string::npos ||
        std::chrono::steady_clock::now() >= deadline) {
      return done;
    }
    std::this_thread::sleep_for(200ms);
  }
}

}  // namespace

// Gives an empty string for anything but an element, such as the null a script returns when
// nothing matched; find_by_script takes that as "not yet".
std::string element_id(const JsonValue& value) {
  const JsonValue* id = value.find(kElementKey);
  return id && id->is_string() ? *id->as_string() : std::string();
}

// The reverse of element_id: passed among a script's arguments, the object reaches the script as
// the DOM element itself.
JsonValue element_reference(const std::string& id) {
  JsonValue reference = JsonValue::object();
  reference.set(std::string(kElementKey), JsonValue(id));
  return reference;
}

WebDriverClient::WebDriverClient(uint16_t port) : base_(fmt::format("http://127.0.0.1:{}", port)) {}

Driven<JsonValue> WebDriverClient::request(const std::string& method, const std::string& path,
                                           const JsonValue* body) {
  HttpRequest http;
  http.method = method;
  http.url = base_ + path;
  if (method == "POST") {
    http.headers = {{"Content-Type", "application/json"}};
    // WebDriver expects a JSON object with every POST, so a command without parameters still sends
    // "{}". For other methods the body argument is ignored.
    http.body = body ? body->dump() : "{}";
  }
  auto response = send_http(http, 120s);
  if (!response) return unexpected(response.error().to_string());
  auto parsed = parse_json_value(response->body);
  // Parsing comes before the status check, so an answer that is not JSON is reported with its raw
  // body, whatever its status.
  if (!parsed) return unexpected(fmt::format("{} {}: {}", method, path, response->body));
  const JsonValue* value = parsed->find("value");
  if (response->status != 200) {
    return unexpected(fmt::format("{} {} answered {}: {}", method, path, response->status,
                                  value ? value->dump() : response->body));
  }
  // An answer without "value" still counts as success and yields a default JsonValue.
  return value ? *value : JsonValue();
}

Driven<JsonValue> WebDriverClient::session_request(const std::string& method,
                                                   const std::string& path, const JsonValue* body) {
  return request(method, "/session/" + session_ + path, body);
}

Driven<void> WebDriverClient::start_session(std::chrono::milliseconds wait) {
  // An empty alwaysMatch demands no particular capability, so the driver may open whatever session
  // it offers.
  JsonValue always = JsonValue::object();
  JsonValue capabilities = JsonValue::object();
  capabilities.set("alwaysMatch", std::move(always));
  JsonValue body = JsonValue::object();
  body.set("capabilities", std::move(capabilities));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string last;
  // Failed requests are repeated every 300 ms, which lets a driver that is still starting come up.
  // The deadline is tested before the request, so a wait of zero sends nothing and fails.
  while (std::chrono::steady_clock::now() < deadline) {
    auto started = request("POST", "/session", &body);
    if (started) {
      const JsonValue* id = started->find("sessionId");
      if (id && id->is_string()) {
        session_ = *id->as_string();
        return {};
      }
      last = started->dump();
    } else {
      last = started.error();
    }
    std::this_thread::sleep_for(300ms);
  }
  return unexpected("no WebDriver session: " + last);
}

Driven<std::vector<std::string>> WebDriverClient::window_handles() {
  auto value = session_request("GET", "/window/handles");
  if (!value) return unexpected(value.error());
  std::vector<std::string> handles;
  // An answer that is not an array gives an empty list rather than an error, so callers must be
  // ready for no handles.
  if (const auto* list = value->as_array()) {
    for (const JsonValue& h : *list) {
      if (h.is_string()) handles.push_back(*h.as_string());
    }
  }
  return handles;
}

Driven<void> WebDriverClient::switch_to(const std::string& handle) {
  JsonValue body = JsonValue::object();
  body.set("handle", JsonValue(handle));
  auto done = session_request("POST", "/window", &body);
  if (!done) return unexpected(done.error());
  return {};
}

// The body is the inside of a function: it reads its inputs from arguments and needs an explicit
// return to produce a value. args must be a JSON array.
Driven<JsonValue> WebDriverClient::execute(const std::string& body, JsonValue args) {
  JsonValue payload = JsonValue::object();
  payload.set("script", JsonValue(body));
  payload.set("args", std::move(args));
  return session_request("POST", "/execute/sync", &payload);
}

// The driver appends a callback after args, and the command completes when the script calls it;
// the value passed to it is the result.
Driven<JsonValue> WebDriverClient::execute_async(const std::string& body, JsonValue args) {
  JsonValue payload = JsonValue::object();
  payload.set("script", JsonValue(body));
  payload.set("args", std::move(args));
  return session_request("POST", "/execute/async", &payload);
}

// An empty text is false in the script, so the first element matching the selector is taken
// whatever it contains.
Driven<std::string> WebDriverClient::find(const std::string& selector, const std::string& text,
                                          std::chrono::milliseconds wait) {
  JsonValue args = JsonValue::array();
  args.push(JsonValue(selector));
  args.push(JsonValue(text));
  auto found = find_by_script(kFindScript, std::move(args), wait);
  if (!found) {
    return unexpected(
        fmt::format("no element {} with text \"{}\" ({})", selector, text, found.error()));
  }
  return found;
}

Driven<std::string> WebDriverClient::find_by_script(const std::string& body, JsonValue args,
                                                    std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string last;
  for (;;) {
    // args is copied, not moved, because the next round sends it again.
    auto found = execute(body, args);
    // A script error is retried just like a null result, since the page may still be loading; only
    // the last answer is kept for the message.
    if (found && !element_id(*found).empty()) return element_id(*found);
    last = found ? found->dump() : found.error();
    // Tested after the attempt, so a wait of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  return unexpected("last answer " + last);
}

Driven<void> WebDriverClient::wait_until(const std::string& body, std::chrono::milliseconds wait,
                                         JsonValue args) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string last;
  for (;;) {
    auto value = execute(body, args);
    // Only a boolean true ends the wait; false and script errors are polled again until the
    // deadline.
    if (value && value->as_bool() && *value->as_bool()) return {};
    last = value ? value->dump() : value.error();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  return unexpected(fmt::format("never true: {} (last {})", body, last));
}

Driven<void> WebDriverClient::scroll_to(const std::string& element) {
  JsonValue args = JsonValue::array();
  args.push(element_reference(element));
  // The driver scrolls only the document; the app scrolls its screens in a pane of their own.
  auto done = execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});",
                      std::move(args));
  if (!done) return unexpected(done.error());
  return {};
}

Driven<void> WebDriverClient::click(const std::string& element) {
  return while_settling([&]() -> Driven<void> {
    // Scrolling is repeated with every attempt, because a layout that is still moving can carry
    // the element out of view again.
    if (auto scrolled = scroll_to(element); !scrolled) return scrolled;
    JsonValue body = JsonValue::object();
    auto done = session_request("POST", "/element/" + element + "/click", &body);
    if (!done) return unexpected(done.error());
    return {};
  });
}

Driven<void> WebDriverClient::type(const std::string& element, const std::string& text) {
  return while_settling([&]() -> Driven<void> {
    if (auto scrolled = scroll_to(element); !scrolled) return scrolled;
    JsonValue empty = JsonValue::object();
    // Clearing makes the text replace the old content instead of adding to it. As it lies inside
    // the retried action, a second attempt starts from an empty field too.
    if (auto cleared = session_request("POST", "/element/" + element + "/clear", &empty);
        !cleared) {
      return unexpected(cleared.error());
    }
    JsonValue body = JsonValue::object();
    body.set("text", JsonValue(text));
    auto done = session_request("POST", "/element/" + element + "/value", &body);
    if (!done) return unexpected(done.error());
    return {};
  });
}

Driven<std::string> WebDriverClient::text(const std::string& element) {
  // The driver reads the text the screen shows: the element is scrolled to first.
  if (auto scrolled = scroll_to(element); !scrolled) return unexpected(scrolled.error());
  auto value = session_request("GET", "/element/" + element + "/text");
  if (!value) return unexpected(value.error());
  return value->is_string() ? *value->as_string() : value->dump();
}

// The wait covers only the search; click then has its own settling time, so a wait of 10 s can
// take about 15 s or more in total.
Driven<void> WebDriverClient::click_on(const std::string& selector, const std::string& text,
                                       std::chrono::milliseconds wait) {
  auto element = find(selector, text, wait);
  if (!element) return unexpected(element.error());
  return click(*element);
}

Driven<void> WebDriverClient::painted() {
  // A frame callback runs before its frame is painted. The second one, requested from inside the
  // first, runs in the following frame, when the changes made before the call have had a frame to
  // be drawn.
  auto done = execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  if (!done) return unexpected(done.error());
  return {};
}

// Reloading replaces the document, so element ids found earlier go stale and have to be looked up
// again.
Driven<void> WebDriverClient::refresh() {
  JsonValue body = JsonValue::object();
  auto done = session_request("POST", "/refresh", &body);
  if (!done) return unexpected(done.error());
  return {};
}

Driven<void> WebDriverClient::screenshot(const std::filesystem::path& png) {
  auto value = session_request("GET", "/screenshot");
  if (!value) return unexpected(value.error());
  if (!value->is_string()) return unexpected("screenshot answered " + value->dump());
  auto bytes = decode_base64(*value->as_string());
  if (!bytes) return unexpected(std::string("screenshot is not Base64"));
  std::error_code ec;
  // The error code is not examined: if the directory cannot be made, the file fails to open and
  // the stream check after the write reports it. A bare file name has an empty parent and goes to
  // the working directory.
  std::filesystem::create_directories(png.parent_path(), ec);
  std::ofstream out(png, std::ios::binary);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!out) return unexpected("cannot write " + png.string());
  return {};
}

}  // namespace tandrel::desktop::flows

// A small client of the W3C WebDriver protocol, for the web engine's own driver (WebKitWebDriver)
// attached to the running program: one session, its windows (the program's web views) by
// handle, elements found by CSS selector, clicks and typing as the driver makes them (real
// input events in the view), scripts run in the page, and screenshots of the page.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/util/expected.h"

namespace tandrel::desktop::flows {

using namespace std::chrono_literals;

template <class T>
using Driven = Expected<T, std::string>;

class WebDriverClient {
 public:
  // The driver listening on 127.0.0.1:`port`.
  explicit WebDriverClient(uint16_t port);

  // Starts the session (retrying while the driver or the program is still coming up, up to
  // `wait`); fails with the driver's last answer.
  Driven<void> start_session(std::chrono::milliseconds wait);

  // The handles of the program's windows, and the current one.
  Driven<std::vector<std::string>> window_handles();
  Driven<void> switch_to(const std::string& handle);

  // Runs `body` as a function in the page with `args` (arguments[0], ...) and answers its value
  // (an element comes back as a reference object). An async body calls arguments[last] with the
  // value.
  Driven<JsonValue> execute(const std::string& body, JsonValue args = JsonValue::array());
  Driven<JsonValue> execute_async(const std::string& body, JsonValue args = JsonValue::array());

  // The first element matching the selector whose text contains `text` (any text when empty),
  // waiting up to `wait` for one; its element id.
  Driven<std::string> find(const std::string& selector, const std::string& text = "",
                           std::chrono::milliseconds wait = 15s);
  // The element the script answers (as `find` does, but chosen by the script), waiting up to
  // `wait` for one.
  Driven<std::string> find_by_script(const std::string& body, JsonValue args,
                                     std::chrono::milliseconds wait = 15s);
  // Waits until the script's value is true; fails with the script's last value after `wait`.
  Driven<void> wait_until(const std::string& body, std::chrono::milliseconds wait = 15s,
                          JsonValue args = JsonValue::array());

  // Scrolls the element to the middle of its scrolling pane, as a user would before using it.
  Driven<void> scroll_to(const std::string& element);
  // Clicks the element (scrolled into view first).
  Driven<void> click(const std::string& element);
  // Clears the field, then types the text into it (scrolled into view first).
  Driven<void> type(const std::string& element, const std::string& text);
  // The element's text as it shows on the screen (scrolled into view first).
  Driven<std::string> text(const std::string& element);

  // Finds, then clicks.
  Driven<void> click_on(const std::string& selector, const std::string& text = "",
                        std::chrono::milliseconds wait = 15s);

  // Waits until the current page has drawn a frame with everything it holds now (two animation
  // frames); only for a page whose window is on the screen, which alone draws frames.
  Driven<void> painted();

  // Loads the current window's page again, as the user's reload does, and waits for it.
  Driven<void> refresh();

  // Writes a PNG of the current window's page.
  Driven<void> screenshot(const std::filesystem::path& png);

 private:
  Driven<JsonValue> request(const std::string& method, const std::string& path,
                            const JsonValue* body);
  Driven<JsonValue> session_request(const std::string& method, const std::string& path,
                                    const JsonValue* body = nullptr);

  std::string base_;
  std::string session_;
};

// The value of an element reference object, or empty.
std::string element_id(const JsonValue& value);
// The reference object of an element id, to hand the element to a script.
JsonValue element_reference(const std::string& id);

}  // namespace tandrel::desktop::flows

/*
 * Checks an address, starts a program with it and collects the child on another thread. The opener
 * built here runs these steps in that order and returns the text of the first one that fails, so
 * nothing is started for a refused address.
 */
#include "account/url_opener.h"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "core/net/curl_global.h"
#include "core/text/text_helpers.h"

extern char** environ;

namespace ostivane::account {

using tandrel::unexpected;

tandrel::Expected<void, std::string> check_external_url(std::string_view url) {
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count
  // as control characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F)
      return unexpected(std::string("invalid url: holds a blank or a control character"));
  }
  const size_t colon = url.find(':');
  // Without a colon the scheme is empty and refused below, as happens with "--help".
  const std::string_view scheme = url.substr(0, colon == std::string_view::npos ? 0 : colon);
  if (!tandrel::ascii_equals_ignoring_case(scheme, "http") &&
      !tandrel::ascii_equals_ignoring_case(scheme, "https")) {
    return unexpected("refusing to open non-http(s) url: " + std::string(url));
  }
  std::unique_ptr<CURLU, tandrel::CurlUrlFree> parsed(curl_url());
  if (!parsed) return unexpected(std::string("invalid url: out of memory"));
  // libcurl needs a null-terminated string, which a string_view does not promise.
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return unexpected("invalid url: " + std::string(curl_url_strerror(rc)));
  }
  return {};
}

tandrel::Expected<pid_t, std::string> spawn_url_program(const std::string& program,
                                                        std::string_view url) {
  // argv takes pointers to mutable characters, hence the local copies; they must live until
  // posix_spawnp returns.
  std::string arg0 = program;
  std::string arg1(url);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
      rc != 0) {
    return unexpected("spawn " + program + ": " + std::strerror(rc));
  }
  return pid;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child ends, so it is repeated on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

UrlOpener spawning_url_opener(std::string program) {
  return
      [program = std::move(program)](std::string_view url) -> tandrel::Expected<void, std::string> {
        if (auto ok = check_external_url(url); !ok) return ok;
        auto pid = spawn_url_program(program, url);
        if (!pid) return unexpected(std::move(pid).error());
        // The opener may outlive the call (some hand over to a running browser, some do not
        // return until it closes).
        reap_in_background(*pid);
        return {};
      };
}

const UrlOpener& system_url_opener() {
  // Built once, on first use, so the returned reference stays valid between calls.
  static const UrlOpener opener = spawning_url_opener();
  return opener;
}

}  // namespace ostivane::account

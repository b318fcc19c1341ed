// Opening an address in the user's browser. Only http and https addresses are opened, and the
// browser is started directly (no shell), so no part of an address can run a command.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/util/expected.h"

namespace ostivane::account {

// Whether the address may be handed to the browser: an absolute http or https URL (scheme in any
// case) with a host, and no control characters or blanks. The refusal text otherwise:
// "refusing to open non-http(s) url: {url}", "invalid url: holds a blank or a control character"
// or "invalid url: {parser text}".
tandrel::Expected<void, std::string> check_external_url(std::string_view url);

// Opens one address; returns nothing, or the failure text. Tests put their own in place to play
// the browser.
using UrlOpener = std::function<tandrel::Expected<void, std::string>(std::string_view url)>;

// Starts `program` (looked up on PATH) with `url` as its only argument through posix_spawnp,
// without a shell; the address is not checked here (every caller checks it first with its own
// rule). The child's pid, which the caller must wait for (or hand to reap_in_background). Fails
// with "spawn {program}: {system text}".
tandrel::Expected<pid_t, std::string> spawn_url_program(const std::string& program,
                                                        std::string_view url);

// Waits for the child on a detached thread of its own, so that a handler that runs for as long as
// the browser does leaves no zombie and holds up no caller.
void reap_in_background(pid_t pid);

// An opener that checks the address with check_external_url and then starts `program` (looked up
// on PATH) with the address as its only argument through posix_spawnp, without a shell. The
// child is reaped in the background and its exit status is not waited for. Fails with the check's
// text or "spawn {program}: {system text}".
UrlOpener spawning_url_opener(std::string program = "xdg-open");

// The system's opener: spawning_url_opener("xdg-open").
const UrlOpener& system_url_opener();

}  // namespace ostivane::account

// One private D-Bus session bus for the whole test process, shared by the peers that need one
// (the Secret Service, the notification service).
//
// GLib keeps a single session bus connection per process, and libraries hold on to it past their
// calls (libsecret keeps a Secret Service proxy, and with it the connection, even after
// secret_service_disconnect). A bus that went away would leave that connection closed for every
// later test in the same process, so the bus is never stopped while the process runs: the peers
// start and stop their services on it instead.
#pragma once

#include <optional>
#include <string>

namespace tandrel::testing {

// Starts the bus on first use (later calls return the same one) and points this process's session
// bus at it (DBUS_SESSION_BUS_ADDRESS). Its address, or none with the reason in `why` when
// dbus-daemon is missing or does not come up (a later call tries again). The bus ends with the
// process that started it, however that process ends. Call it from the main thread: the daemon
// is told to end when the thread that started it ends.
std::optional<std::string> private_session_bus(std::string& why);

}  // namespace tandrel::testing

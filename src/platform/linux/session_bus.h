#pragma once
// The buses, reached only where they run. The user's session bus: the address in
// DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus. GLib's own lookup would
// start one with dbus-launch where none runs, which a service at rest must never do.

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace pallimor {

// The address to use, from the environment and the runtime folder; none when no bus runs.
std::optional<std::string> sessionBusAddress();

// The system bus's address from the environment (DBUS_SYSTEM_BUS_ADDRESS), else the usual socket.
std::string systemBusAddress();

// Connects to `address` as a bus client; null (and quiet) when it cannot. Call it on the
// thread whose GLib context is to receive the connection's signals.
GDBusConnection* connectToBus(const std::string& address);

}  // namespace pallimor

#include "platform/linux/logind_lock.h"

#include "platform/linux/session_bus.h"

#include <gio/gio.h>

namespace pallimor {

namespace {

constexpr int kCallTimeoutMs = 5000;

}  // namespace

Result<void> LogindLock::lock() {
    GDBusConnection* bus = connectToBus(address_);
    if (!bus) return Error{"Cannot reach the system bus to lock the session"};
    GError* error = nullptr;
    // "auto" is the caller's own session (or its user's display session).
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                                  "org.freedesktop.login1.Session", "Lock", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    // Closed first: an open connection is held by GDBus's worker and would outlive the unref.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    std::string message = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return Error{"The session could not be locked: " + message};
}

}  // namespace pallimor

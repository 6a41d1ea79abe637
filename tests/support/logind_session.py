#!/usr/bin/python3
"""A stand-in for logind's session object, for tests of the session lock (no locker listens
under Xvfb, and the real logind belongs to the system).

    logind_session.py CALL_LOG

Owns org.freedesktop.login1 on the bus in DBUS_SESSION_BUS_ADDRESS and serves
/org/freedesktop/login1/session/auto with org.freedesktop.login1.Session.Lock and Unlock,
which logind offers there. Every call is appended to CALL_LOG, one name per line. Prints
"ready" once it owns its name.
"""
import sys

from gi.repository import Gio, GLib

CALL_LOG = sys.argv[1]
INTERFACE = """
<node>
  <interface name="org.freedesktop.login1.Session">
    <method name="Lock"/>
    <method name="Unlock"/>
  </interface>
</node>
"""


def on_call(connection, sender, path, interface, method, parameters, invocation):
    with open(CALL_LOG, "a") as log:
        log.write(method + "\n")
    invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/login1/session/auto", info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()

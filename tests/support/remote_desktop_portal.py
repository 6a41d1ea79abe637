#!/usr/bin/python3
"""A stand-in for the desktop portal's remote desktop, for tests of keys pressed in a Wayland
session (no compositor runs in the tests, and a real portal asks the user in a dialog).

    remote_desktop_portal.py CALL_LOG [--version N] [--answer grant|refuse|never]

Owns org.freedesktop.portal.Desktop on the bus in DBUS_SESSION_BUS_ADDRESS and serves
org.freedesktop.portal.RemoteDesktop at /org/freedesktop/portal/desktop, of version N (1 by
default, as Debian 12's portal). Its requests answer through their Request's Response signal,
sent to the caller, as the portal's do. Start grants the keyboard, is turned down (--answer
refuse: response 1) or is never answered (--answer never). Version 2 on, a session asked to
persist gets a restore token, "token-1", "token-2", ….
SIGUSR1 ends every session, as a user who stops the sharing on the desktop.

Each call is appended to CALL_LOG, one line each:
    CreateSession
    SelectDevices types=1 [persist=2] [restore=TOKEN]
    Start
    key 0xff56 down|up
    Close
    Ended                (SIGUSR1)
Prints "ready" once it owns its name.
"""
import argparse
import signal

from gi.repository import Gio, GLib

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("--version", type=int, default=1)
parser.add_argument("--answer", choices=["grant", "refuse", "never"], default="grant")
args = parser.parse_args()

PORTAL = "/org/freedesktop/portal/desktop"
INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
""")
REMOTE, SESSION = INTERFACES.interfaces

bus = None
sessions = {}  # path -> {"owner": sender, "registration": id, "started": bool, "persist": mode}
tokens = 0


def log(line):
    with open(args.log, "a") as out:
        out.write(line + "\n")


def object_path(kind, sender, token):
    return "%s/%s/%s/%s" % (PORTAL, kind, sender[1:].replace(".", "_"), token)


def respond(sender, handle, response, results):
    # Later, as a real portal's answer comes after the call's reply.
    def send():
        bus.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (response, results)))
        return False
    GLib.idle_add(send)


def close_session(path):
    session = sessions.pop(path, None)
    if session:
        bus.unregister_object(session["registration"])
        bus.emit_signal(session["owner"], path, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))


def on_session_call(connection, sender, path, interface, method, parameters, invocation):
    log("Close")
    close_session(path)
    invocation.return_value(None)


def fail(invocation, message):
    invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", message)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global tokens
    if method == "CreateSession":
        (options,) = parameters.unpack()
        handle = object_path("request", sender, options["handle_token"])
        session = object_path("session", sender, options["session_handle_token"])
        registration = connection.register_object(session, SESSION, on_session_call, lambda *a: GLib.Variant("u", 1), None)
        sessions[session] = {"owner": sender, "registration": registration, "started": False, "persist": 0}
        log("CreateSession")
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond(sender, handle, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "SelectDevices":
        session, options = parameters.unpack()
        if session not in sessions:
            return fail(invocation, "Invalid session")
        line = "SelectDevices types=%d" % options.get("types", 7)
        if "persist_mode" in options:
            line += " persist=%d" % options["persist_mode"]
            sessions[session]["persist"] = options["persist_mode"]
        if "restore_token" in options:
            line += " restore=" + options["restore_token"]
        log(line)
        handle = object_path("request", sender, options["handle_token"])
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond(sender, handle, 0, {})
    elif method == "Start":
        session, parent, options = parameters.unpack()
        if session not in sessions:
            return fail(invocation, "Invalid session")
        log("Start")
        handle = object_path("request", sender, options["handle_token"])
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if args.answer == "refuse":
            respond(sender, handle, 1, {})
        elif args.answer == "grant":
            sessions[session]["started"] = True
            results = {"devices": GLib.Variant("u", 1)}
            if args.version >= 2 and sessions[session]["persist"]:
                tokens += 1
                results["restore_token"] = GLib.Variant("s", "token-%d" % tokens)
            respond(sender, handle, 0, results)
    elif method == "NotifyKeyboardKeysym":
        session, options, keysym, state = parameters.unpack()
        if not sessions.get(session, {}).get("started"):
            return fail(invocation, "Invalid session")
        log("key %#x %s" % (keysym, "down" if state else "up"))
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", args.version if name == "version" else 1)


def on_bus(connection, name):
    global bus
    bus = connection
    connection.register_object(PORTAL, REMOTE, on_call, on_property, None)


def on_name(connection, name):
    print("ready", flush=True)


def end_sessions():
    for path in list(sessions):
        close_session(path)
    log("Ended")
    return True


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, end_sessions)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()

#!/usr/bin/python3
"""A stand-in MPRIS player on the session bus, for tests that need a player they control.

    mpris_player.py NAME STATE_FILE COMMAND_LOG

Owns org.mpris.MediaPlayer2.NAME. Its track and status come from STATE_FILE (JSON:
{"status": "Playing", "title", "artist", "album", "length" (microseconds), "position"
(microseconds), "artUrl", "trackid"}; {} or an empty file for no track), read again and
signalled (PropertiesChanged) whenever the file changes. Every method called on it is
appended to COMMAND_LOG, one name per line. Prints "ready" once it owns its name.
"""
import json
import sys

from gi.repository import Gio, GLib

NAME, STATE_FILE, COMMAND_LOG = sys.argv[1:4]
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
INTERFACES = """
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="Identity" type="s" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="PlayPause"/>
    <method name="Play"/>
    <method name="Pause"/>
    <method name="Next"/>
    <method name="Previous"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
"""

state = {}
connection = None


def read_state():
    global state
    try:
        with open(STATE_FILE) as f:
            text = f.read()
        state = json.loads(text) if text.strip() else {}
    except (OSError, ValueError):
        state = {}


def metadata():
    if not state.get("title") and not state.get("trackid"):
        return GLib.Variant("a{sv}", {})
    fields = {
        "mpris:trackid": GLib.Variant("o", state.get("trackid", "/org/mpris/MediaPlayer2/Track/0")),
        "xesam:title": GLib.Variant("s", state.get("title", "")),
        "xesam:artist": GLib.Variant("as", [state["artist"]] if state.get("artist") else []),
        "xesam:album": GLib.Variant("s", state.get("album", "")),
    }
    if "length" in state:
        fields["mpris:length"] = GLib.Variant("x", int(state["length"]))
    if state.get("artUrl"):
        fields["mpris:artUrl"] = GLib.Variant("s", state["artUrl"])
    return GLib.Variant("a{sv}", fields)


def properties():
    return {
        "PlaybackStatus": GLib.Variant("s", state.get("status", "Stopped")),
        "Metadata": metadata(),
        "Position": GLib.Variant("x", int(state.get("position", 0))),
        "Rate": GLib.Variant("d", 1.0),
        "CanControl": GLib.Variant("b", True),
        "Identity": GLib.Variant("s", NAME),
        "CanRaise": GLib.Variant("b", True),
    }


def on_call(conn, sender, path, interface, method, parameters, invocation):
    with open(COMMAND_LOG, "a") as log:
        log.write(method + "\n")
    invocation.return_value(None)


def on_get(conn, sender, path, interface, name):
    return properties()[name]


def on_state_changed(*_):
    read_state()
    changed = {key: properties()[key] for key in ("PlaybackStatus", "Metadata")}
    connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                           GLib.Variant("(sa{sv}as)", (PLAYER, changed, [])))


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    for interface in info.interfaces:
        conn.register_object(PATH, interface, on_call, on_get, None)


def on_name(conn, name):
    print("ready", flush=True)


read_state()
monitor = Gio.File.new_for_path(STATE_FILE).monitor_file(Gio.FileMonitorFlags.NONE, None)
monitor.set_rate_limit(0)
monitor.connect("changed", on_state_changed)
Gio.bus_own_name(Gio.BusType.SESSION, "org.mpris.MediaPlayer2." + NAME, Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()

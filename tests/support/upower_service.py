#!/usr/bin/python3
"""A stand-in for UPower on a private bus, for tests of the battery survey (the real daemon
belongs to the system and reports the machine's own devices).

    upower_service.py [DEVICES_FILE]

Owns org.freedesktop.UPower on the bus in DBUS_SYSTEM_BUS_ADDRESS (or, when the bus started
it on demand, DBUS_STARTER_ADDRESS) and serves the daemon
object /org/freedesktop/UPower (EnumerateDevices, GetDisplayDevice, GetCriticalAction, the
DeviceAdded and DeviceRemoved signals) and a device object for each device added, with
UPower's own property names and types under /org/freedesktop/UPower/devices/: those in
DEVICES_FILE ({"mouse_dev_1": {"Type": 5, ...}, ...}) from the start, others on command. Prints
"ready" once it owns its name, then reads one JSON command a line from standard input and
prints "done" once it has been carried out:

    {"add": "mouse_dev_1", "properties": {"Type": 5, "Model": "MX", ...}}
        a device (DeviceAdded); properties not given keep UPower's defaults
    {"set": "mouse_dev_1", "properties": {"Percentage": 40.0}}
        changes them and signals PropertiesChanged, as UPower does
    {"remove": "mouse_dev_1"}
        the device goes (DeviceRemoved)
    {"forge": "mouse_dev_1", "properties": {...}}
        that PropertiesChanged and the device's DeviceRemoved, sent from a second
        connection to the bus (the device stays): signals a client must not take for UPower's
"""
import json
import os
import sys

from gi.repository import Gio, GLib

ROOT = "/org/freedesktop/UPower"
DEVICES = ROOT + "/devices/"
DEVICE = "org.freedesktop.UPower.Device"
DAEMON = "org.freedesktop.UPower"

# UPower's device properties, their types and the daemon's defaults.
PROPERTIES = {
    "NativePath": ("s", ""), "Vendor": ("s", ""), "Model": ("s", ""), "Serial": ("s", ""),
    "UpdateTime": ("t", 0), "Type": ("u", 0), "PowerSupply": ("b", False), "HasHistory": ("b", False),
    "HasStatistics": ("b", False), "Online": ("b", False), "Energy": ("d", 0.0), "EnergyEmpty": ("d", 0.0),
    "EnergyFull": ("d", 0.0), "EnergyFullDesign": ("d", 0.0), "EnergyRate": ("d", 0.0), "Voltage": ("d", 0.0),
    "ChargeCycles": ("i", -1), "Luminosity": ("d", 0.0), "TimeToEmpty": ("x", 0), "TimeToFull": ("x", 0),
    "Percentage": ("d", 0.0), "Temperature": ("d", 0.0), "IsPresent": ("b", False), "State": ("u", 0),
    "IsRechargeable": ("b", False), "Capacity": ("d", 0.0), "Technology": ("u", 0), "WarningLevel": ("u", 1),
    "BatteryLevel": ("u", 1), "IconName": ("s", ""),
}

INTERFACES = """
<node>
  <interface name="org.freedesktop.UPower">
    <method name="EnumerateDevices"><arg name="devices" type="ao" direction="out"/></method>
    <method name="GetDisplayDevice"><arg name="device" type="o" direction="out"/></method>
    <method name="GetCriticalAction"><arg name="action" type="s" direction="out"/></method>
    <signal name="DeviceAdded"><arg name="device" type="o"/></signal>
    <signal name="DeviceRemoved"><arg name="device" type="o"/></signal>
    <property name="DaemonVersion" type="s" access="read"/>
    <property name="OnBattery" type="b" access="read"/>
    <property name="LidIsClosed" type="b" access="read"/>
    <property name="LidIsPresent" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.UPower.Device">
    <method name="Refresh"/>
    <method name="GetHistory">
      <arg name="type" type="s" direction="in"/><arg name="timespan" type="u" direction="in"/>
      <arg name="resolution" type="u" direction="in"/><arg name="data" type="a(udu)" direction="out"/>
    </method>
    <method name="GetStatistics">
      <arg name="type" type="s" direction="in"/><arg name="data" type="a(dd)" direction="out"/>
    </method>
""" + "".join(f'    <property name="{name}" type="{kind}" access="read"/>\n' for name, (kind, _) in PROPERTIES.items()) + """
  </interface>
</node>
"""

node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
connection = None
devices = {}  # name -> {property: value}, in the order they were added
registrations = {}


def variant(name, value):
    return GLib.Variant(PROPERTIES[name][0], value)


def on_daemon_call(conn, sender, path, interface, method, parameters, invocation):
    if method == "EnumerateDevices":
        invocation.return_value(GLib.Variant("(ao)", ([DEVICES + name for name in devices],)))
    elif method == "GetDisplayDevice":
        invocation.return_value(GLib.Variant("(o)", (DEVICES + "DisplayDevice",)))
    elif method == "GetCriticalAction":
        invocation.return_value(GLib.Variant("(s)", ("HybridSleep",)))


def on_daemon_property(conn, sender, path, interface, name):
    return {"DaemonVersion": GLib.Variant("s", "0.99.20"), "OnBattery": GLib.Variant("b", False),
            "LidIsClosed": GLib.Variant("b", False), "LidIsPresent": GLib.Variant("b", False)}[name]


def on_device_call(conn, sender, path, interface, method, parameters, invocation):
    if method == "GetHistory":
        invocation.return_value(GLib.Variant("(a(udu))", ([],)))
    elif method == "GetStatistics":
        invocation.return_value(GLib.Variant("(a(dd))", ([],)))
    else:
        invocation.return_value(None)


def on_device_property(conn, sender, path, interface, name):
    device = devices.get(path[len(DEVICES):])
    return variant(name, device[name]) if device is not None else None


def properties_changed(name, changed):
    return GLib.Variant("(sa{sv}as)", (DEVICE, {key: variant(key, value) for key, value in changed.items()}, []))


def carry_out(command):
    if "add" in command:
        name = command["add"]
        devices[name] = {key: default for key, (_, default) in PROPERTIES.items()}
        devices[name].update(command.get("properties", {}))
        registrations[name] = connection.register_object(DEVICES + name, node.interfaces[1], on_device_call,
                                                         on_device_property, None)
        connection.emit_signal(None, ROOT, DAEMON, "DeviceAdded", GLib.Variant("(o)", (DEVICES + name,)))
    elif "set" in command:
        name = command["set"]
        devices[name].update(command["properties"])
        connection.emit_signal(None, DEVICES + name, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                               properties_changed(name, command["properties"]))
    elif "remove" in command:
        name = command["remove"]
        connection.unregister_object(registrations.pop(name))
        del devices[name]
        connection.emit_signal(None, ROOT, DAEMON, "DeviceRemoved", GLib.Variant("(o)", (DEVICES + name,)))
    elif "forge" in command:
        stranger = connect()
        stranger.emit_signal(None, DEVICES + command["forge"], "org.freedesktop.DBus.Properties", "PropertiesChanged",
                             properties_changed(command["forge"], command["properties"]))
        stranger.emit_signal(None, ROOT, DAEMON, "DeviceRemoved", GLib.Variant("(o)", (DEVICES + command["forge"],)))
        stranger.flush_sync(None)
        stranger.close_sync(None)
    connection.flush_sync(None)


def on_command(channel, condition):
    line = channel.readline()
    if not line:
        return False  # no more commands; the devices stay
    if line.strip():
        carry_out(json.loads(line))
        print("done", flush=True)
    return True


def connect():
    address = os.environ.get("DBUS_STARTER_ADDRESS") or Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None)
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def on_name(conn, name):
    print("ready", flush=True)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)


loop = GLib.MainLoop()
connection = connect()
connection.connect("closed", lambda *args: loop.quit())  # the bus went: so does UPower
connection.register_object(ROOT, node.interfaces[0], on_daemon_call, on_daemon_property, None)
if len(sys.argv) > 1:
    with open(sys.argv[1]) as f:
        for name, properties in json.load(f).items():
            carry_out({"add": name, "properties": properties})
Gio.bus_own_name_on_connection(connection, DAEMON, Gio.BusNameOwnerFlags.NONE, on_name, None)
loop.run()

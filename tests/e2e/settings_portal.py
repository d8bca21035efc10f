#!/usr/bin/python3
"""A stand-in for the XDG settings portal (org.freedesktop.portal.Desktop) for the end-to-end tests.

Run on a session bus of its own: dbus-run-session -- settings_portal.py SCHEME [read-only]. It
serves org.freedesktop.portal.Settings with org.freedesktop.appearance color-scheme = SCHEME;
with "read-only" it is an old portal that knows Read but not ReadOne. It prints the bus address as
its first line. Each line on its standard input is a new color-scheme: the value changes, the
SettingChanged signal goes out, and "changed" is printed. It ends when its standard input closes."""

import os
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
INTERFACE_NAME = "org.freedesktop.portal.Settings"
READ_ONE = """
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>"""
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>%s
    <signal name="SettingChanged">
      <arg type="s"/><arg type="s"/><arg type="v"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

scheme = [int(sys.argv[1])]
read_one = not (len(sys.argv) > 2 and sys.argv[2] == "read-only")
loop = GLib.MainLoop()
bus = [None]


def on_call(connection, sender, path, interface, method, parameters, invocation):
    namespace, key = parameters.unpack()
    if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    value = GLib.Variant("u", scheme[0])
    # Read answers with the value wrapped once more, as portals have always done.
    invocation.return_value(GLib.Variant("(v)", (value if method == "ReadOne" else GLib.Variant("v", value),)))


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 2 if read_one else 1)


def on_bus(connection, name):
    bus[0] = connection
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE % (READ_ONE if read_one else ""))
    connection.register_object(PATH, node.interfaces[0], on_call, on_property, None)


def on_name(connection, name):
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)


def on_input(channel, condition):
    data = os.read(0, 4096) if condition & GLib.IO_IN else b""
    if not data:
        loop.quit()
        return False
    for line in data.decode().split():
        scheme[0] = int(line)
        bus[0].emit_signal(None, PATH, INTERFACE_NAME, "SettingChanged",
                           GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                  GLib.Variant("u", scheme[0]))))
        bus[0].flush_sync(None)
        print("changed", flush=True)
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                  on_input)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda connection, name: loop.quit())
loop.run()

#!/usr/bin/python3
"""Stands in for PackageKit on a bus of its own for the end-to-end tests.

Run as: dbus-run-session -- packagekit_standin.py [FAILURE TEXT]. It takes the name
org.freedesktop.PackageKit, prints the bus address as its first line (pass it on as
DBUS_SYSTEM_BUS_ADDRESS), then one JSON line per InstallFiles call: {"flags", "files", "hints",
"sha256" (of each file, read when the call came)}. Each transaction answers Finished with success,
or, given a FAILURE TEXT, ErrorCode with that text and Finished with failure. It ends when its
standard input closes."""

import hashlib
import json
import os
import sys

from gi.repository import Gio, GLib

MANAGER = """
<node><interface name="org.freedesktop.PackageKit">
  <method name="CreateTransaction"><arg type="o" direction="out"/></method>
</interface></node>"""
TRANSACTION = """
<node><interface name="org.freedesktop.PackageKit.Transaction">
  <method name="SetHints"><arg type="as" direction="in"/></method>
  <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
  <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
  <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""
EXIT_SUCCESS, EXIT_FAILED, ERROR_PACKAGE_FAILED = 1, 2, 26

failure = sys.argv[1] if len(sys.argv) > 1 else None
loop = GLib.MainLoop()
transactions = {}


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        return "unreadable: " + str(e)


def on_transaction(connection, sender, path, interface, method, parameters, invocation):
    state = transactions[path]
    if method == "SetHints":
        state["hints"] = parameters.unpack()[0]
        invocation.return_value(None)
        return
    flags, files = parameters.unpack()
    print(json.dumps({"flags": flags, "files": files, "hints": state.get("hints", []),
                      "sha256": [digest(f) for f in files]}), flush=True)
    invocation.return_value(None)

    def finish():
        if failure:
            connection.emit_signal(None, path, interface, "ErrorCode",
                                   GLib.Variant("(us)", (ERROR_PACKAGE_FAILED, failure)))
        connection.emit_signal(None, path, interface, "Finished",
                               GLib.Variant("(uu)", (EXIT_FAILED if failure else EXIT_SUCCESS, 5)))
        return False

    GLib.timeout_add(50, finish)


def on_manager(connection, sender, path, interface, method, parameters, invocation):
    path = "/%d_standin" % (len(transactions) + 1)
    transactions[path] = {}
    node = Gio.DBusNodeInfo.new_for_xml(TRANSACTION)
    connection.register_object(path, node.interfaces[0], on_transaction, None, None)
    invocation.return_value(GLib.Variant("(o)", (path,)))


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(MANAGER)
    connection.register_object("/org/freedesktop/PackageKit", node.interfaces[0], on_manager, None, None)


def on_name(connection, name):
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)


def on_input(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR) or not os.read(0, 4096):
        loop.quit()
        return False
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                  on_input)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.PackageKit", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *args: loop.quit())
loop.run()

#!/usr/bin/python3
# A Settings portal of the tests' own, of version 1 (Read alone) or 2 (ReadOne
# too), that answers every key with VALUE: it asks the session bus for the
# portal's name (queued behind an owner there is), prints "asked", and answers
# once the name is its own, as the portal of another desktop would that took
# the name; with DELAY_MS, each Read or ReadOne that much later, as a slow
# portal (its calls queued behind one another, as a busy portal's are).  It
# prints "call" at each Read or ReadOne, so that a test can count them.  A
# line "change VALUE" on its input has it answer VALUE from then on, and say
# so with the SettingChanged signal, as a portal does when the user changes a
# setting.
#
#   fake-portal.py VERSION VALUE [DELAY_MS]
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
READ_ONE = """
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>"""
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>%s
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""
version = int(sys.argv[1])
value = GLib.Variant("s", sys.argv[2])
delay_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 0
queue = []


def answer_next():
    inner, invocation = queue.pop(0)
    invocation.return_value(GLib.Variant("(v)", (inner,)))
    if queue:
        GLib.timeout_add(delay_ms, answer_next)
    return False


def method_call(connection, sender, path, interface, method, parameters, invocation):
    # Read wraps the value in a variant once more than ReadOne.
    inner = value if method == "ReadOne" else GLib.Variant("v", value)
    print("call", flush=True)
    if delay_ms == 0:
        invocation.return_value(GLib.Variant("(v)", (inner,)))
        return
    queue.append((inner, invocation))
    if len(queue) == 1:
        GLib.timeout_add(delay_ms, answer_next)


def get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", version)


def read_command(stream, condition):
    global value
    line = stream.readline()
    if not line:
        return False
    if line.startswith("change "):
        value = GLib.Variant("s", line[len("change "):].rstrip("\n"))
        bus.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                        "SettingChanged", GLib.Variant("(ssv)", ("org.gnome.desktop.interface", "icon-theme", value)))
        bus.flush_sync(None)
    return True


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(INTERFACE % (READ_ONE if version >= 2 else "")).interfaces[0]
bus.register_object("/org/freedesktop/portal/desktop", info, method_call, get_property, None)
# Flags 0: queued behind the present owner, where there is one.
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", (PORTAL, 0)), None, Gio.DBusCallFlags.NONE, -1, None)
print("asked", flush=True)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, read_command)
GLib.MainLoop().run()

#!/usr/bin/python3
"""Prints what GTK 3 itself shows for each GtkSettings property named, one
line each: NAME=VALUE, or NAME alone where the value is None.  The oracle of
the XSETTINGS tests: GTK reads the same session's display (or Wayland
compositor), XSETTINGS manager, settings.ini files and GSettings as any GTK
application would."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

if not Gtk.init_check(sys.argv)[0]:
    sys.exit("gtk-settings.py: no display")
settings = Gtk.Settings.get_default()
context = GLib.MainContext.default()
while context.pending():
    context.iteration(False)
for name in sys.argv[1:]:
    value = settings.get_property(name)
    print(name if value is None else f"{name}={value}")
